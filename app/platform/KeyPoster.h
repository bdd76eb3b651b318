#pragma once

#include <optional>
#include <string>
#include <string_view>

// The paste chords Quillo types into other applications.
enum class KeyChord {
    controlV,       // paste in most applications
    controlShiftV,  // paste in terminal emulators
    shiftInsert,    // the other paste chord that GTK, Qt and browsers honour
};

inline std::string_view toString(KeyChord chord) {
    switch (chord) {
        case KeyChord::controlV:
            return "Control-V";
        case KeyChord::controlShiftV:
            return "Control-Shift-V";
        case KeyChord::shiftInsert:
            return "Shift-Insert";
    }
    return "?";
}

// Synthetic key events sent to whichever window has the keyboard focus.
class KeyPoster {
public:
    virtual ~KeyPoster() = default;

    // Whether chords can be posted at all here (the X server has XTest, say).
    virtual bool available() = 0;

    // Schedules one chord: after `delayMs`, every modifier the user still holds is released,
    // the chord is pressed and released with `gapMs` between two events, and the held
    // modifiers are pressed again. Returns at once; true means scheduled, not delivered.
    // Main thread.
    virtual bool postChord(KeyChord chord, int delayMs, int gapMs) = 0;

    // Schedules one press and release of a key that nothing is bound to, and marks that key as
    // Quillo's own (OwnKeyPosting::isOwnKey). Sent while a modifier is held as the hold-to-talk
    // key, so that applications see a combination rather than a lone modifier: many show or
    // focus their menu bar when Alt is pressed and released with nothing in between. Returns at
    // once; true means scheduled, not delivered. Main thread.
    virtual bool tapUnboundKey() { return false; }

    // Why no chord can reach another application in this session, in Russian, or none: the
    // desktop asked the user and the user refused Quillo the keyboard. A paste then leaves the
    // text on the clipboard rather than trying its tiers. Main thread.
    virtual std::optional<std::string> refusal() { return std::nullopt; }
};
