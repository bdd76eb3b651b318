#include "platform/linux/XTestKeyPoster.h"

#include "Common/DebugLog.h"
#include "Common/Guarded.h"
#include "platform/OwnKeyPosting.h"
#include "platform/linux/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

struct KeyStep {
    KeyCode code;
    bool press;
};

bool hasXTest(Display* display) {
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    return XTestQueryExtension(display, &event, &error, &major, &minor);
}

// The keys the user still holds that change what a chord means: Shift, Control, Alt, Super,
// AltGr. Caps Lock and Num Lock are latched states, not held keys, and are left alone.
std::vector<KeyCode> heldModifiers(Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    std::vector<KeyCode> held;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) {
        return held;
    }
    for (int modifier :
         {ShiftMapIndex, ControlMapIndex, Mod1MapIndex, Mod3MapIndex, Mod4MapIndex, Mod5MapIndex}) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) {
                held.push_back(code);
            }
        }
    }
    XFreeModifiermap(map);
    return held;
}

std::vector<KeySym> chordKeys(KeyChord chord) {
    switch (chord) {
        case KeyChord::controlV:
            return {XK_Control_L, XK_v};
        case KeyChord::controlShiftV:
            return {XK_Control_L, XK_Shift_L, XK_v};
        case KeyChord::shiftInsert:
            return {XK_Shift_L, XK_Insert};
    }
    return {};
}

// The highest key code that has no symbol in any group or level and is no modifier: no
// shortcut, layout or application can react to it. 0 when every key code is taken.
KeyCode unboundKeyCode(Display* display) {
    int min = 0;
    int max = 0;
    XDisplayKeycodes(display, &min, &max);
    if (max < min) {
        return 0;
    }
    int perCode = 0;
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &perCode);
    if (!syms) {
        return 0;
    }
    std::vector<bool> modifier(static_cast<std::size_t>(max) + 1, false);
    if (XModifierKeymap* map = XGetModifierMapping(display)) {
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            if (map->modifiermap[i] != 0 && map->modifiermap[i] <= max) {
                modifier[map->modifiermap[i]] = true;
            }
        }
        XFreeModifiermap(map);
    }
    KeyCode found = 0;
    for (int code = max; code >= min && found == 0; --code) {
        bool bound = modifier[static_cast<std::size_t>(code)];
        for (int level = 0; level < perCode && !bound; ++level) {
            bound = syms[(code - min) * perCode + level] != NoSymbol;
        }
        if (!bound) {
            found = static_cast<KeyCode>(code);
        }
    }
    XFree(syms);
    return found;
}

// X key codes are the Linux ones plus 8.
constexpr std::uint32_t kX11KeyCodeOffset = 8;

}  // namespace

XTestKeyPoster::XTestKeyPoster() : worker_([this] { run(); }) {}

XTestKeyPoster::~XTestKeyPoster() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void XTestKeyPoster::schedule(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void XTestKeyPoster::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            return;  // stopping, with nothing left to post
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        common::guarded(job, [](const std::string& what) {
            DebugLog::log("Paste: posting keys failed — " + what);
        });
        lock.lock();
    }
}

bool XTestKeyPoster::tapUnboundKey() {
    schedule([] {
        x11::DisplayHandle display = x11::openDisplay();
        if (!display || !hasXTest(display.get())) {
            return;
        }
        Display* d = display.get();
        const KeyCode code = unboundKeyCode(d);
        if (code == 0) {
            DebugLog::log("Hotkey: no free key code to tap while the key is held");
            return;
        }
        OwnKeyPosting::markOwnKey(code - kX11KeyCodeOffset);
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        XSync(d, False);
    });
    return true;
}

bool XTestKeyPoster::available() {
    x11::DisplayHandle display = x11::openDisplay();
    return display && hasXTest(display.get());
}

bool XTestKeyPoster::postChord(KeyChord chord, int delayMs, int gapMs) {
    x11::DisplayHandle display = x11::openDisplay();
    if (!display || !hasXTest(display.get())) {
        return false;
    }
    std::vector<KeyCode> chordCodes;
    for (KeySym sym : chordKeys(chord)) {
        const KeyCode code = XKeysymToKeycode(display.get(), sym);
        if (code == 0) {
            DebugLog::log("Paste: no key for " + std::string(toString(chord)) +
                          " in the keyboard layout");
            return false;
        }
        chordCodes.push_back(code);
    }

    // The connection moves to the job; nothing else uses it.
    auto shared = std::make_shared<x11::DisplayHandle>(std::move(display));
    schedule([shared, chordCodes, chord, delayMs, gapMs] {
        // Held for the whole posting, here on the thread that posts, so that the hold-to-talk
        // monitor still knows these keys are ours when they arrive.
        const OwnKeyPosting::Scope ownKeys;
        Display* d = shared->get();
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        const std::vector<KeyCode> held = heldModifiers(d);

        std::vector<KeyStep> steps;
        for (KeyCode code : held) {
            steps.push_back({code, false});
        }
        for (KeyCode code : chordCodes) {
            steps.push_back({code, true});
        }
        for (auto it = chordCodes.rbegin(); it != chordCodes.rend(); ++it) {
            steps.push_back({*it, false});
        }
        for (KeyCode code : held) {
            steps.push_back({code, true});
        }
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (i > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            }
            XTestFakeKeyEvent(d, steps[i].code, steps[i].press ? True : False, CurrentTime);
            XFlush(d);
        }
        XSync(d, False);
        DebugLog::log("Paste: " + std::string(toString(chord)) + " — " +
                      std::to_string(steps.size()) + " events posted through XTest");
    });
    return true;
}
