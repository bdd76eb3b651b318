#pragma once

// Global keys straight from the kernel's input devices (/dev/input/event*), where this user
// may read them. They see every key whatever the display server, the Fn key of keyboards
// that report it included, and never the keys a program posts through X11.

#include "platform/linux/GlobalKeySource.h"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

class QSocketNotifier;

// Splits a byte stream of kernel input events into key events: presses, auto-repeats
// (as presses) and releases. Other event types are skipped; a record split across reads
// is put together again.
class EvdevEventParser {
public:
    struct Key {
        std::uint32_t code = 0;
        bool down = false;
        bool repeat = false;
    };

    std::vector<Key> feed(const char* bytes, std::size_t count);

private:
    std::vector<char> partial_;
};

class EvdevKeySource : public QObject, public GlobalKeySource {
    Q_OBJECT

public:
    struct Device {
        int fd = -1;  // owned from here on; read without blocking
        std::string name;
        bool reportsFn = false;
    };

    // The keyboards in `dir` this user can read; null when there are none.
    static std::unique_ptr<EvdevKeySource> open(const std::filesystem::path& dir = "/dev/input");

    explicit EvdevKeySource(std::vector<Device> devices);
    ~EvdevKeySource() override;

    bool start(Sink sink) override;
    void stop() override;
    GlobalKeyAccess access() const override { return GlobalKeyAccess::full; }
    bool reportsFnKey() const override;
    std::string name() const override;
    // Devices still open (a device that ends, unplugged or closed, is dropped).
    std::size_t deviceCount() const;

private:
    struct Reader;
    void read(Reader& reader);

    std::vector<std::unique_ptr<Reader>> readers_;
    Sink sink_;
    ModifierTracker modifiers_;
};
