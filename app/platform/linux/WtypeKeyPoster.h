#pragma once

#include "platform/KeyPoster.h"
#include "platform/ProcessRunner.h"

#include <QObject>

// Paste chords on wlroots compositors (sway, Hyprland, …) through their virtual-keyboard
// protocol, which the `wtype` tool speaks: one short-lived child process per chord. Only
// chords are ever sent this way, never the dictated text: wtype types characters by switching
// the virtual keyboard's layout, and the field may lose the first one while the layout
// changes hands. Main thread.
class WtypeKeyPoster : public QObject, public KeyPoster {
    Q_OBJECT

public:
    // `processes` must outlive this object.
    explicit WtypeKeyPoster(ProcessRunner& processes, QObject* parent = nullptr);

    // Whether wtype is installed. A compositor without the virtual-keyboard protocol shows only
    // when a chord fails; that failure is logged with wtype's own words.
    bool available() override;
    bool postChord(KeyChord chord, int delayMs, int gapMs) override;

    // wtype's arguments for one chord, with `gapMs` between two key events.
    static std::vector<std::string> arguments(KeyChord chord, int gapMs);

private:
    ProcessRunner& processes_;
};
