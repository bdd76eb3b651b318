#pragma once

// Paste chords through a virtual keyboard of Quillo's own, made with the kernel's uinput
// device (/dev/uinput): no daemon, no portal, no compositor protocol. The kernel hands the
// device's key events to the compositor (or the X server) like those of any other keyboard,
// so it serves on X11 and every Wayland desktop alike, given write access to /dev/uinput
// (the package's udev rule tags the node `uaccess`: the logged-in user may write it).
//
// The device is made when the poster is constructed and removed when it is destroyed. A
// chord is sent as evdev key codes (never key symbols: the layout in use decides what they
// mean, exactly as for a real keyboard), one key event and one SYN_REPORT per step.
//
// Unlike XTest, a uinput device cannot lift keys that the user still holds on another
// keyboard: most compositors count a key down while any device holds it. The chord's own
// modifiers are pressed and released by the device; a modifier still held on the real
// keyboard adds to the chord. Main thread.

#include "platform/KeyPoster.h"

#include <QObject>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace OwnKeyPosting {
class Scope;
}

// What the device says of itself to the kernel (UI_DEV_SETUP).
struct UinputIdentity {
    std::string name;
    std::uint16_t bus = 0;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint16_t version = 0;
};

// The uinput requests without an argument structure.
enum class UinputRequest {
    setEventBit,  // UI_SET_EVBIT
    setKeyBit,    // UI_SET_KEYBIT
    create,       // UI_DEV_CREATE
    destroy,      // UI_DEV_DESTROY
};

// The kernel calls the virtual keyboard makes, as a seam: kernel() makes the real ones, and a
// test hands in a pipe or a file for the events and records the set-up. Each call answers 0
// (or a descriptor, or a byte count) on success and -errno on failure.
struct UinputCalls {
    // The device node, for log lines.
    std::string path;
    std::function<int()> open;
    // `value` is the event type or key code for the two set-bit requests, unused otherwise.
    std::function<int(int fd, UinputRequest request, int value)> control;
    std::function<int(int fd, const UinputIdentity& identity)> setup;
    std::function<long(int fd, const void* data, std::size_t size)> write;
    std::function<void(int fd)> close;

    // open(2) with O_WRONLY|O_NONBLOCK|O_CLOEXEC, ioctl(2), write(2), close(2) on `path`.
    static UinputCalls kernel(std::string path = "/dev/uinput");
};

class UinputKeyPoster : public QObject, public KeyPoster {
    Q_OBJECT

public:
    static constexpr const char* kDeviceName = "Quillo virtual keyboard";
    // The key tapped while a modifier is held as the hold-to-talk key: KEY_MACRO, which the
    // standard keyboard layouts leave without a symbol on purpose, and which is low enough
    // (below 248) for the X server to pass on too.
    static constexpr int kUnboundKey = 112;

    // Makes the device now, not at the first paste: the compositor sees a new device only once
    // udev and its input library have taken it in, which takes a moment, and a chord sent
    // before then is lost. Logs why when it cannot be made.
    explicit UinputKeyPoster(UinputCalls calls = UinputCalls::kernel(), QObject* parent = nullptr);
    // Drops what is still queued, releases any key the device holds, removes the device.
    ~UinputKeyPoster() override;
    UinputKeyPoster(const UinputKeyPoster&) = delete;
    UinputKeyPoster& operator=(const UinputKeyPoster&) = delete;

    // Whether the device exists.
    bool available() override { return created_; }
    // Chords are sent one after another in the order asked: a chord asked while another is
    // still being sent waits for it, then for its own `delayMs`.
    bool postChord(KeyChord chord, int delayMs, int gapMs) override;
    bool tapUnboundKey() override;

    // Why the device could not be made, in English for the log; empty while available.
    const std::string& failure() const { return failure_; }

    // The evdev key codes of one chord, in the order they are pressed.
    static std::vector<int> keyCodes(KeyChord chord);

private:
    struct Step {
        int waitMs = 0;
        int code = 0;
        bool down = false;
        std::uint64_t job = 0;
        // Named in the log when the job ends or fails.
        std::string what;
        bool last = false;
        // Held until the job's last step is sent, so the hold-to-talk monitor knows the keys.
        std::shared_ptr<OwnKeyPosting::Scope> ownKeys;
    };

    void create();
    void schedule(std::vector<Step> steps);
    void sendNext();
    // One key event and its SYN_REPORT; on failure, why.
    bool sendKey(int code, bool down, std::string& why);
    // After a failed step: the job's other steps are dropped, and every key still down is
    // released, so that no key stays stuck in the applications.
    void abandon(const Step& failed, const std::string& why);
    void releaseAll();

    UinputCalls calls_;
    int fd_ = -1;
    bool created_ = false;
    std::string failure_;
    std::deque<Step> steps_;
    QTimer timer_;
    // The keys the device holds down, in the order they were pressed.
    std::vector<int> down_;
    std::uint64_t nextJob_ = 0;
};
