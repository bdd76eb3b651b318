#pragma once

// The person at a headless GNOME Shell or KWin (a WaylandSession of Desktop::gnome… or kwin),
// for desktop tests: a keyboard of the test's own (on GNOME through Mutter's RemoteDesktop
// interface, not the portal Quillo goes through; on KWin a RemoteDesktop session of its own
// through the desktop portal, once the test has started it), screenshots taken by the
// compositor itself, and eyes on the accessibility tree. Runs tests/support/gnome_hands.py as the
// session's user; one command at a time, each answered before the next. Main thread.

#include "support/WaylandSession.h"

#include <QProcess>
#include <QString>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace testenv {

class GnomeHands {
public:
    explicit GnomeHands(WaylandSession& session);

    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }

    // Presses and releases each key of `keysyms` ("0xff1b", or a chord "0xffe3+0x76").
    bool keys(const std::string& keysyms);
    // Presses the key `keysym` and keeps it down (`down`), or releases it.
    bool hold(const std::string& keysym, bool down);
    // The whole screen as the shell draws it, into `path` (a folder the session's user may
    // write: WaylandSession::userDir).
    bool screenshot(const std::filesystem::path& path);
    // The text of the focused editable field of the application named `app` on the
    // accessibility bus; none when it has no focused field.
    std::optional<std::string> fieldText(const std::string& app);
    bool hasFocusedField(const std::string& app);
    // Does the action of the showing push button labelled `label` in `app`, as a click would.
    bool press(const std::string& app, const std::string& label);
    // Turns the switch labelled `label` in `app` on, unless it is on already.
    bool switchOn(const std::string& app, const std::string& label);
    // The showing top-level windows of every application, as JSON [[app, role, name], …].
    std::string windows();

    // One command line; the answer after "ok ", or none on an error or a time-out (`lastError`
    // says which).
    std::optional<std::string> ask(const std::string& command,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(15));
    const std::string& lastError() const { return lastError_; }

private:
    QProcess* process_ = nullptr;
    QByteArray buffer_;
    QByteArray errors_;
    QString error_;
    std::string lastError_;
};

}  // namespace testenv
