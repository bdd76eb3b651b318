/*
 * Finds the keyboards among the kernel's event device files and turns their raw input records into
 * key events for a sink. open() scans the directory and keeps each descriptor whose key bitmap has
 * both A and Space. The constructor wraps each kept descriptor in a Reader, which also holds its
 * own parser and, once start() runs, a socket notifier. Each notifier calls read() for its reader,
 * which feeds the bytes to that reader's parser, stamps each key with the modifier flags from the
 * shared tracker and passes it to the sink. A device whose read ends or fails for good is dropped
 * from readers_.
 */
#include "platform/linux/EvdevKeySource.h"

#include "Common/DebugLog.h"

#include <QSocketNotifier>

#include <linux/input.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// read() gives this keysym to KEY_ESC events alone; every other key event carries keysym 0.
constexpr std::uint32_t kEscapeKeysym = 0xff1b;

// Reads one bit of the long-array bitmap that EVIOCGBIT fills: the bit's long is bit /
// bits-per-long and its place in it is bit % bits-per-long. With 64-bit longs, KEY_A (30) is bit
// 30 of long 0 and KEY_SPACE (57) is bit 57 of long 0.
bool testBit(const unsigned long* bits, unsigned bit) {
    constexpr unsigned kBitsPerLong = sizeof(unsigned long) * 8;
    return (bits[bit / kBitsPerLong] >> (bit % kBitsPerLong)) & 1UL;
}

}  // namespace

// Appends the new bytes to any fragment left from before, decodes every whole record from the
// front and keeps the rest for the next call. With 24-byte records, 30 buffered bytes give one
// record and leave 6 bytes waiting.
std::vector<EvdevEventParser::Key> EvdevEventParser::feed(const char* bytes, std::size_t count) {
    partial_.insert(partial_.end(), bytes, bytes + count);
    std::vector<Key> keys;
    // Rounds the buffered size down to a multiple of the record size, so only complete records are
    // decoded.
    const std::size_t whole = partial_.size() / sizeof(input_event) * sizeof(input_event);
    for (std::size_t offset = 0; offset < whole; offset += sizeof(input_event)) {
        input_event event;
        // Copies the record out rather than casting, since a char buffer promises no alignment for
        // input_event.
        std::memcpy(&event, partial_.data() + offset, sizeof event);
        // For EV_KEY, 0 is a release, 1 a press and 2 an auto-repeat; other values are skipped,
        // along with non-key records such as EV_SYN.
        if (event.type != EV_KEY || event.value < 0 || event.value > 2) {
            continue;
        }
        // A repeat counts as down and is also flagged, so it can be told from a fresh press.
        keys.push_back({event.code, event.value != 0, event.value == 2});
    }
    // Removes only the decoded bytes, so a trailing fragment stays to be completed by the next
    // feed.
    partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(whole));
    return keys;
}

// Per-device state. Each device has its own parser, so a fragment from one device never mixes with
// another device's bytes.
struct EvdevKeySource::Reader {
    Device device;
    EvdevEventParser parser;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Reader() {
        // The notifier goes first, so that nothing still watches the descriptor when it is closed.
        notifier.reset();
        if (device.fd >= 0) {
            ::close(device.fd);
        }
    }
};

// If the directory cannot be read, the error lands in ec and the loop sees no entries, so the
// result is null.
std::unique_ptr<EvdevKeySource> EvdevKeySource::open(const std::filesystem::path& dir) {
    std::vector<Device> devices;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string file = entry.path().filename().string();
        // rfind at position 0 tests for the prefix: only names that begin with "event" are tried.
        if (file.rfind("event", 0) != 0) {
            continue;
        }
        // Opened non-blocking, so read() returns EAGAIN instead of stalling the event loop;
        // O_CLOEXEC keeps the descriptor out of child processes.
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Holds bits 0 through KEY_MAX. It is zeroed so that bits the ioctl leaves unfilled read
        // as absent.
        unsigned long keys[KEY_MAX / (sizeof(unsigned long) * 8) + 1] = {};
        const bool readable = ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) >= 0;
        // A keyboard has letters; mice, power buttons and lid switches do not.
        if (!readable || !testBit(keys, KEY_A) || !testBit(keys, KEY_SPACE)) {
            ::close(fd);
            continue;
        }
        char name[256] = {};
        // The name is used only in the log. The length passed leaves the last byte as a
        // terminator, and a failed ioctl leaves the name empty.
        ioctl(fd, EVIOCGNAME(sizeof name - 1), name);
        // reportsFnKey() later combines this per-device flag across all readers.
        devices.push_back({fd, name, testBit(keys, KEY_FN)});
    }
    if (devices.empty()) {
        return nullptr;
    }
    // From here the source owns each kept descriptor; every rejected one was closed above.
    return std::make_unique<EvdevKeySource>(std::move(devices));
}

EvdevKeySource::EvdevKeySource(std::vector<Device> devices) {
    for (Device& device : devices) {
        auto reader = std::make_unique<Reader>();
        reader->device = std::move(device);
        readers_.push_back(std::move(reader));
    }
}

EvdevKeySource::~EvdevKeySource() = default;

// True when any keyboard still open reports Fn; a dropped device no longer counts.
bool EvdevKeySource::reportsFnKey() const {
    return std::any_of(readers_.begin(), readers_.end(),
                       [](const auto& r) { return r->device.reportsFn; });
}

std::string EvdevKeySource::name() const {
    return "evdev (" + std::to_string(readers_.size()) + " keyboards)";
}

std::size_t EvdevKeySource::deviceCount() const {
    return readers_.size();
}

// Returns false once every device has gone. The lambda captures the raw Reader pointer, which
// stays valid because the notifier lives inside that reader and is deleted before it or with it.
bool EvdevKeySource::start(Sink sink) {
    if (readers_.empty()) {
        return false;
    }
    sink_ = std::move(sink);
    for (auto& reader : readers_) {
        Reader* r = reader.get();
        r->notifier = std::make_unique<QSocketNotifier>(r->device.fd, QSocketNotifier::Read);
        connect(r->notifier.get(), &QSocketNotifier::activated, this, [this, r] { read(*r); });
    }
    return true;
}

// Deleting the notifiers stops the reads, while the descriptors stay open so that start() can run
// again.
void EvdevKeySource::stop() {
    for (auto& reader : readers_) {
        reader->notifier.reset();
    }
    sink_ = nullptr;
}

void EvdevKeySource::read(Reader& reader) {
    // Room for 64 records per read; the parser keeps any part-record until the next read completes
    // it.
    char buffer[64 * sizeof(input_event)];
    const ssize_t got = ::read(reader.device.fd, buffer, sizeof buffer);
    // EAGAIN (nothing ready on the non-blocking descriptor) and EINTR pass; the next notification
    // tries again.
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (got <= 0) {
        // Unplugged (ENODEV) or closed: nothing more will come from it.
        DebugLog::log("Hotkey: input device " + reader.device.name + " went away");
        // Finds the unique_ptr in readers_ that owns this reader, by its address.
        auto it = std::find_if(readers_.begin(), readers_.end(),
                               [&](const auto& r) { return r.get() == &reader; });
        // The notifier that called us dies with the reader; let it finish first.
        std::unique_ptr<Reader> gone = std::move(*it);
        readers_.erase(it);
        // The notifier is disabled and handed to Qt's deferred delete, because its activated
        // signal is running now. When gone leaves scope at return, ~Reader finds the notifier
        // pointer empty and closes the descriptor.
        gone->notifier->setEnabled(false);
        gone->notifier.release()->deleteLater();
        return;
    }
    for (const EvdevEventParser::Key& key :
         reader.parser.feed(buffer, static_cast<std::size_t>(got))) {
        KeyEvent event;
        event.keyCode = key.code;
        event.down = key.down;
        event.repeat = key.repeat;
        event.keysym = key.code == KEY_ESC ? kEscapeKeysym : 0;
        // A repeat leaves the held set unchanged and only reports it. A press or release updates
        // the tracker first, so a key pressed while a modifier is held carries that modifier's
        // flag.
        event.modifierFlags =
            key.repeat ? modifiers_.flags() : modifiers_.update(key.code, key.down);
        // Copies the sink before calling it. A sink that calls stop() then clears sink_ without
        // destroying the function that is running, and the rest of the batch is dropped.
        if (Sink sink = sink_) {
            sink(event);
        }
    }
}
