#pragma once

// Where global key events come from on this desktop: X11 (XInput2 raw events), the
// desktop's global-shortcuts portal, or the kernel's input devices (evdev). Each source
// delivers its events on the main thread to the sink given to start().

#include "platform/KeyEventMonitors.h"

#include <functional>
#include <memory>
#include <string>

class GlobalKeySource {
public:
    using Sink = std::function<void(const KeyEvent&)>;

    virtual ~GlobalKeySource() = default;

    // Starts listening; false when the source cannot listen now. Main thread.
    virtual bool start(Sink sink) = 0;
    virtual void stop() = 0;
    virtual GlobalKeyAccess access() const = 0;
    virtual bool reportsFnKey() const { return false; }
    // For the log: "X11 XInput2", "evdev (2 keyboards)", …
    virtual std::string name() const = 0;
    // The hold-to-talk key in the desktop's own words, where the desktop chose it (a
    // global-shortcuts portal's trigger description); empty otherwise.
    virtual std::string triggerDescription() const { return {}; }
    // Whether the desktop or the user refused the key (a declined shortcut dialog, or a
    // shortcut left without a key), as opposed to a source that cannot hear it at all.
    virtual bool refused() const { return false; }
};

// Which modifier keys are held, from the presses and releases seen so far.
class ModifierTracker {
public:
    // Records the event's key and returns the flags held after it.
    std::uint32_t update(std::uint32_t keyCode, bool down) {
        if (modifierFlagOf(keyCode) != 0 && keyCode < 64 * 8) {
            const std::uint32_t word = keyCode / 64;
            const std::uint64_t bit = std::uint64_t{1} << (keyCode % 64);
            held_[word] = down ? held_[word] | bit : held_[word] & ~bit;
        }
        return flags();
    }

    std::uint32_t flags() const {
        std::uint32_t flags = 0;
        for (std::uint32_t word = 0; word < 8; ++word) {
            for (std::uint64_t bits = held_[word]; bits != 0; bits &= bits - 1) {
                flags |=
                    modifierFlagOf(word * 64 + static_cast<std::uint32_t>(__builtin_ctzll(bits)));
            }
        }
        return flags;
    }

private:
    std::uint64_t held_[8] = {};
};

// The best source this desktop offers, or null when there is none; logs its choice.
// Order: readable input devices (they see every key, Fn included), then on Wayland the
// global-shortcuts portal, then X11 (degraded under XWayland). On Wayland without the portal at
// start, the portal is looked for again and takes over when it comes (LatePortalShortcutSource).
std::unique_ptr<GlobalKeySource> chooseGlobalKeySource();
