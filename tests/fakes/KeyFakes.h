#pragma once

// Key monitors and keyboard locks in memory: the test decides what the global monitor can
// see and sends key events through the installed monitors as the desktop would.

#include "platform/KeyEventMonitors.h"
#include "platform/KeyboardLocks.h"

#include <map>
#include <string>

class FakeKeyEventMonitors : public KeyEventMonitors {
public:
    Token addGlobalKeyDownMonitor(std::function<void(const KeyEvent&)> handler) override {
        if (access == GlobalKeyAccess::unavailable) {
            // The handler is not stored and 0 is returned; stored tokens start at 1 because next_
            // is incremented first, so 0 never names a monitor.
            return 0;
        }
        globalDown[++next_] = std::move(handler);
        return next_;
    }
    Token addLocalKeyDownMonitor(std::function<bool(const KeyEvent&)> handler) override {
        localDown[++next_] = std::move(handler);
        return next_;
    }
    Token addGlobalModifierMonitor(std::function<void(const KeyEvent&)> handler) override {
        if (access == GlobalKeyAccess::unavailable) {
            return 0;
        }
        globalFlags[++next_] = std::move(handler);
        return next_;
    }
    Token addLocalModifierMonitor(std::function<void(const KeyEvent&)> handler) override {
        localFlags[++next_] = std::move(handler);
        return next_;
    }
    // All four maps draw tokens from next_, so a token lives in at most one of them; erasing it
    // from every map removes that one entry, and an unknown token changes nothing.
    void removeMonitor(Token token) override {
        globalDown.erase(token);
        localDown.erase(token);
        globalFlags.erase(token);
        localFlags.erase(token);
    }
    GlobalKeyAccess globalAccess() override { return access; }
    bool reportsFnKey() override { return fnReported; }
    std::string globalSourceName() override { return "fake"; }

    // A modifier key going down or up, as the global (or local) monitors see it.
    void modifiersChanged(std::uint32_t keyCode, bool down, std::uint32_t flags = 0,
                          bool global = true, bool synthetic = false) {
        KeyEvent event;
        event.keyCode = keyCode;
        event.down = down;
        event.modifierFlags = flags;
        event.synthetic = synthetic;
        // Dispatching over a copy keeps the loop valid if a handler adds or removes monitors
        // meanwhile. Handlers run in ascending token order. Key-down monitors are never called
        // from here.
        auto copy = global ? globalFlags : localFlags;
        for (auto& [token, handler] : copy) {
            handler(event);
        }
    }
    std::size_t installed() const {
        return globalDown.size() + localDown.size() + globalFlags.size() + localFlags.size();
    }

    GlobalKeyAccess access = GlobalKeyAccess::full;
    bool fnReported = false;
    std::map<Token, std::function<void(const KeyEvent&)>> globalDown;
    std::map<Token, std::function<bool(const KeyEvent&)>> localDown;
    std::map<Token, std::function<void(const KeyEvent&)>> globalFlags;
    std::map<Token, std::function<void(const KeyEvent&)>> localFlags;

private:
    Token next_ = 0;
};

class FakeKeyboardLocks : public KeyboardLocks {
public:
    // Always returns a value, never an empty optional.
    std::optional<bool> capsLockOn() override { return capsLock; }
    bool releaseCapsLock() override {
        // Each call is counted, including refused ones. When the release is not allowed, capsLock
        // keeps its value.
        ++releases;
        if (!allowed) {
            return false;
        }
        capsLock = false;
        return true;
    }
    bool capsLock = false;
    bool allowed = true;
    int releases = 0;
};
