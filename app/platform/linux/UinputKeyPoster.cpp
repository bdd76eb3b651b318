/*
 * Makes a virtual keyboard through uinput when constructed and sends key steps through it one at a
 * time, paced by a single-shot timer. postChord and tapUnboundKey turn a request into a job of
 * press and release steps and append it to a queue. sendNext sends the front step, then restarts
 * the timer with the next step's wait. Keys pressed are tracked in down_, so a failed step drops
 * the rest of its job and releases what is held, and the destructor does the same before removing
 * the device.
 */
#include "platform/linux/UinputKeyPoster.h"

#include "Common/DebugLog.h"
#include "platform/OwnKeyPosting.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Takes the negative value the calls return, as in -ENOENT, and turns it back into errno's text.
std::string errorText(int negativeErrno) {
    return std::strerror(-negativeErrno);
}

// Turns the libc convention of -1 plus errno into the seam's single -errno return.
int orErrno(int result) {
    return result < 0 ? -errno : result;
}

}  // namespace

UinputCalls UinputCalls::kernel(std::string path) {
    UinputCalls calls;
    calls.path = path;
    calls.open = [path] {
        return orErrno(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    };
    calls.control = [](int fd, UinputRequest request, int value) {
        switch (request) {
            case UinputRequest::setEventBit:
                return orErrno(::ioctl(fd, UI_SET_EVBIT, value));
            case UinputRequest::setKeyBit:
                return orErrno(::ioctl(fd, UI_SET_KEYBIT, value));
            case UinputRequest::create:
                return orErrno(::ioctl(fd, UI_DEV_CREATE));
            case UinputRequest::destroy:
                return orErrno(::ioctl(fd, UI_DEV_DESTROY));
        }
        // Reached only for a value outside the enum.
        return -EINVAL;
    };
    calls.setup = [](int fd, const UinputIdentity& identity) {
        uinput_setup setup{};
        setup.id.bustype = identity.bus;
        setup.id.vendor = identity.vendor;
        setup.id.product = identity.product;
        setup.id.version = identity.version;
        // Copies at most one byte less than the field, so the zeroed struct keeps a terminating
        // null for any name length.
        std::strncpy(setup.name, identity.name.c_str(), UINPUT_MAX_NAME_SIZE - 1);
        return orErrno(::ioctl(fd, UI_DEV_SETUP, &setup));
    };
    calls.write = [](int fd, const void* data, std::size_t size) -> long {
        const ssize_t written = ::write(fd, data, size);
        return written < 0 ? -errno : written;
    };
    calls.close = [](int fd) { ::close(fd); };
    return calls;
}

// Modifiers come first, so pressing in this order and releasing in reverse gives a normal chord.
std::vector<int> UinputKeyPoster::keyCodes(KeyChord chord) {
    switch (chord) {
        case KeyChord::controlV:
            return {KEY_LEFTCTRL, KEY_V};
        case KeyChord::controlShiftV:
            return {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_V};
        case KeyChord::shiftInsert:
            return {KEY_LEFTSHIFT, KEY_INSERT};
    }
    return {};
}

UinputKeyPoster::UinputKeyPoster(UinputCalls calls, QObject* parent)
    : QObject(parent), calls_(std::move(calls)) {
    // The header spells the key as a bare number; this keeps it tied to KEY_MACRO.
    static_assert(kUnboundKey == KEY_MACRO);
    timer_.setSingleShot(true);
    // A coarse timer may fire a twentieth early: the gaps are promised as minimums.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &UinputKeyPoster::sendNext);
    create();
}

void UinputKeyPoster::create() {
    const int fd = calls_.open();
    // The open error picks the advice in the log: a missing node, a missing permission, or
    // anything else.
    if (fd < 0) {
        switch (-fd) {
            case ENOENT:
            case ENODEV:
            case ENXIO:
                failure_ = "no " + calls_.path + " (" + errorText(fd) +
                           "): the kernel's uinput module is not loaded (modprobe uinput)";
                break;
            case EACCES:
            case EPERM:
                failure_ = "no write access to " + calls_.path + " (" + errorText(fd) +
                           "): the package's udev rule gives it to the logged-in user from the "
                           "next login";
                break;
            default:
                failure_ = "cannot open " + calls_.path + ": " + errorText(fd);
        }
        DebugLog::log("Paste: no virtual keyboard of Quillo's own: " + failure_);
        return;
    }
    // Stored before set-up, so every failure below can close it.
    fd_ = fd;
    // Only the keys the chords and the tap use: a device that declares a full keyboard is
    // taken for the user's own by some desktops (layout switchers, on-screen keyboards).
    std::vector<int> keys = {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_V, KEY_INSERT, kUnboundKey};
    // Names the request that was refused, for the log; the loop stops at the first non-zero
    // answer.
    std::string step = "UI_SET_EVBIT";
    int rc = calls_.control(fd_, UinputRequest::setEventBit, EV_KEY);
    for (std::size_t i = 0; rc == 0 && i < keys.size(); ++i) {
        step = "UI_SET_KEYBIT";
        rc = calls_.control(fd_, UinputRequest::setKeyBit, keys[i]);
    }
    if (rc == 0) {
        step = "UI_DEV_SETUP";
        rc = calls_.setup(
            fd_,
            UinputIdentity{
                .name = kDeviceName, .bus = BUS_VIRTUAL, .vendor = 0, .product = 0, .version = 1});
    }
    if (rc == 0) {
        step = "UI_DEV_CREATE";
        rc = calls_.control(fd_, UinputRequest::create, 0);
    }
    // fd_ goes back to -1, so the destructor neither releases keys nor destroys a device that
    // never existed.
    if (rc != 0) {
        failure_ = calls_.path + " refused " + step + " (" + errorText(rc) +
                   "): not a uinput device, or too old a kernel";
        DebugLog::log("Paste: no virtual keyboard of Quillo's own: " + failure_);
        calls_.close(fd_);
        fd_ = -1;
        return;
    }
    created_ = true;
    DebugLog::log(std::string("Paste: made the virtual keyboard \"") + kDeviceName + "\" through " +
                  calls_.path);
}

UinputKeyPoster::~UinputKeyPoster() {
    // Stopping the timer and clearing the queue first keeps sendNext from running on a
    // half-torn-down object.
    timer_.stop();
    steps_.clear();
    if (fd_ < 0) {
        return;
    }
    // Keys are released before the device goes, so no application keeps one down.
    releaseAll();
    if (created_) {
        calls_.control(fd_, UinputRequest::destroy, 0);
    }
    calls_.close(fd_);
}

bool UinputKeyPoster::postChord(KeyChord chord, int delayMs, int gapMs) {
    if (!created_) {
        DebugLog::log("Paste: no virtual keyboard to post " + std::string(toString(chord)) + ": " +
                      failure_);
        return false;
    }
    const std::vector<int> codes = keyCodes(chord);
    std::vector<Step> steps;
    const std::uint64_t job = ++nextJob_;
    auto ownKeys = std::make_shared<OwnKeyPosting::Scope>();
    auto add = [&](int code, bool down) {
        // The first step waits `delayMs` and each later one waits `gapMs`, with negatives clamped
        // to 0. For controlV with delay 50 and gap 10: Ctrl down after 50 ms, V down after 10, V
        // up after 10, Ctrl up after 10. Every step shares one Scope, which a dropped job releases
        // too.
        steps.push_back({.waitMs = steps.empty() ? std::max(delayMs, 0) : std::max(gapMs, 0),
                         .code = code,
                         .down = down,
                         .job = job,
                         .what = std::string(toString(chord)),
                         .last = false,
                         .ownKeys = ownKeys});
    };
    for (int code : codes) {
        add(code, true);
    }
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
        add(*it, false);
    }
    // Marks the step whose success is logged as the chord posted.
    steps.back().last = true;
    schedule(std::move(steps));
    return true;
}

bool UinputKeyPoster::tapUnboundKey() {
    if (!created_) {
        return false;
    }
    // The key is marked before it is queued, so the hold-to-talk monitor already knows it when the
    // press arrives.
    OwnKeyPosting::markOwnKey(kUnboundKey);
    const std::uint64_t job = ++nextJob_;
    // No Scope: the tap is marked by its key, and a time window could swallow the user's own
    // release of the hold key.
    std::vector<Step> steps(2);
    for (Step& step : steps) {
        step.code = kUnboundKey;
        step.job = job;
        step.what = "the unbound key";
    }
    // Both steps wait 0 ms; the second keeps `down` false, so it is the release.
    steps[0].down = true;
    steps[1].last = true;
    schedule(std::move(steps));
    return true;
}

void UinputKeyPoster::schedule(std::vector<Step> steps) {
    // The timer is started only when the queue was empty. Otherwise the running sendNext chain
    // reaches the new steps, so a chord asked mid-chord starts after the earlier one's last step
    // plus its own delay.
    const bool idle = steps_.empty();
    steps_.insert(steps_.end(), std::make_move_iterator(steps.begin()),
                  std::make_move_iterator(steps.end()));
    if (idle) {
        timer_.start(steps_.front().waitMs);
    }
}

void UinputKeyPoster::sendNext() {
    if (steps_.empty()) {
        return;
    }
    // The step is taken off the queue before it is sent, so abandon removes only the steps still
    // waiting.
    const Step step = std::move(steps_.front());
    steps_.pop_front();
    std::string why;
    if (!sendKey(step.code, step.down, why)) {
        abandon(step, why);
    } else if (step.last && step.code != kUnboundKey) {
        DebugLog::log("Paste: " + step.what + " posted through uinput");
    }
    // The timer is restarted even after a failure: other jobs still queued go on.
    if (!steps_.empty()) {
        timer_.start(steps_.front().waitMs);
    }
}

bool UinputKeyPoster::sendKey(int code, bool down, std::string& why) {
    input_event events[2] = {};
    events[0].type = EV_KEY;
    events[0].code = static_cast<std::uint16_t>(code);
    events[0].value = down ? 1 : 0;
    events[1].type = EV_SYN;
    events[1].code = SYN_REPORT;
    events[1].value = 0;
    // Counted as down before the write: a write that fails part way may still have pressed it,
    // and a release of a key that is up is dropped by the kernel.
    std::erase(down_, code);
    if (down) {
        down_.push_back(code);
    }
    const long written = calls_.write(fd_, events, sizeof events);
    // Only a full write of both events counts: a partial one may have sent the key without its
    // SYN_REPORT.
    if (written == static_cast<long>(sizeof events)) {
        return true;
    }
    why = written < 0 ? errorText(static_cast<int>(written))
                      : "short write (" + std::to_string(written) + " bytes)";
    return false;
}

void UinputKeyPoster::abandon(const Step& failed, const std::string& why) {
    // Every queued step of the failed job goes, whatever its position; other jobs' steps stay.
    std::erase_if(steps_, [&](const Step& s) { return s.job == failed.job; });
    DebugLog::log("Paste: uinput could not post " + failed.what + " (key " +
                  std::to_string(failed.code) + (failed.down ? " down" : " up") + ": " + why +
                  "); releasing the keys it holds");
    releaseAll();
}

void UinputKeyPoster::releaseAll() {
    // Last pressed first, as a chord releases.
    const std::vector<int> held(down_.rbegin(), down_.rend());
    for (int code : held) {
        std::string why;
        if (!sendKey(code, false, why)) {
            DebugLog::log("Paste: uinput could not release key " + std::to_string(code) + ": " +
                          why);
        }
    }
}
