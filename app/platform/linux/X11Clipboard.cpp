/*
 * Implements the Clipboard interface on X11 with two display connections. Owner has its own thread
 * that takes and gives up selections and answers other clients' requests for TARGETS, TIMESTAMP
 * and content, using INCR parts for large content. The caller sends it commands through a
 * mutex-guarded queue and a wake pipe. Reader runs on the caller's thread and converts CLIPBOARD
 * as any other client would, both to read foreign content and to check each clipboard write. open
 * builds both sides before the thread starts. Owner's destructor joins the thread before releasing
 * the pipe and window.
 */
#include "platform/linux/X11Clipboard.h"

#include "Common/DebugLog.h"
#include "Common/Guarded.h"
#include "platform/linux/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Content by target, in the order TARGETS lists it.
using Content = std::vector<std::pair<Atom, std::string>>;

// On X11, plain text also includes UTF8_STRING, on top of the base type and text/plain with
// parameters.
bool isPlainText(const std::string& type) {
    return type == kPlainTextType || type.rfind("text/plain;", 0) == 0 || type == "UTF8_STRING";
}

// X11's own names of text, reported together as plain text.
bool isX11Text(const std::string& type) {
    return isPlainText(type) || type == "STRING" || type == "TEXT" || type == "COMPOUND_TEXT";
}

// Targets the selection protocol itself uses; these are never stored or reported as content.
bool isProtocolTarget(const std::string& type) {
    return type == "TARGETS" || type == "MULTIPLE" || type == "TIMESTAMP" ||
           type == "SAVE_TARGETS" || type == "DELETE" || type == "INCR";
}

// The bytes served in one property: what one request may carry, with room for the request
// itself, and no more than toolkits put in one (larger ones they send in parts too, and a
// requestor need not hold megabytes at once).
long maxPropertyBytes(Display* display) {
    // Sizes are in 4-byte units, and the extended size is zero without the BIG-REQUESTS extension.
    // Example: 65535 units give 262140 - 256 = 261884 bytes, under the cap of 262144.
    long units = XExtendedMaxRequestSize(display);
    if (units == 0) {
        units = XMaxRequestSize(display);
    }
    return std::min(units * 4 - 256, 256L * 1024);
}

// The size of each part of an incremental transfer.
constexpr long kIncrementalPart = 64 * 1024;

// Milliseconds until deadline, clamped at 0 so a passed deadline reads as none left, never
// negative.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return std::max(0, static_cast<int>(left.count()));
}

}  // namespace

// The connection that owns the selections, and its thread.
struct X11Clipboard::Owner {
    // One request to the owner thread, shared between caller and thread; done, ok and abandoned
    // are read and written only under mutex.
    struct Command {
        Atom selection = None;
        std::optional<Content> content;  // none: give the selection up
        bool done = false;
        bool ok = false;
        bool abandoned = false;  // the caller stopped waiting: not to be run any more
    };

    x11::DisplayHandle display;
    // Unmapped window on the owner connection that holds the selections and is named as their
    // owner.
    Window window = None;
    Atom targets = None;
    Atom timestamp = None;
    // A property on the owner's own window, appended to with zero length only to get a
    // PropertyNotify carrying the server time.
    Atom stamp = None;
    Atom incr = None;
    // Self-pipe: a byte written to [1] wakes the thread's poll on [0]; both ends are non-blocking.
    int wake[2] = {-1, -1};
    std::thread thread;

    std::mutex mutex;
    std::condition_variable answered;
    std::deque<std::shared_ptr<Command>> queue;
    // Set under mutex by the destructor; the loop returns when it sees it, once per pass.
    bool stopping = false;

    // Thread only: what each owned selection serves, and since when it is owned.
    std::map<Atom, Content> served;
    // The server time each selection was taken at, answered for TIMESTAMP requests.
    std::map<Atom, Time> since;

    // A content too large for one property, handed over in parts (ICCCM's INCR): each time the
    // requestor deletes the property, the next part is put there; an empty part ends it.
    struct Incremental {
        Window requestor = None;
        Atom property = None;
        Atom target = None;
        std::string bytes;
        std::size_t offset = 0;
        bool ended = false;
        // When a part was last put, used to drop transfers whose requestor stopped deleting.
        std::chrono::steady_clock::time_point touched;
    };
    std::vector<Incremental> incremental;

    // Stops the thread before anything it uses is released: stopping is set under the lock, a byte
    // wakes the poll, and join waits. Only then are the pipe closed and the window destroyed.
    ~Owner() {
        if (thread.joinable()) {
            {
                std::lock_guard lock(mutex);
                stopping = true;
            }
            poke();
            thread.join();
        }
        for (int fd : wake) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        if (display && window != None) {
            XDestroyWindow(display.get(), window);
        }
    }

    // Both pipe ends are non-blocking, so a full pipe drops the byte instead of blocking; a full
    // pipe already holds bytes that will wake the thread.
    void poke() {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake[1], &byte, 1);
    }

    // Runs on the thread; false when the selection could not be taken, or when the thread did
    // not get to it within kTimeoutMs (it is then dropped, not run late).
    bool run(Atom selection, std::optional<Content> content) {
        // Shared ownership: an abandoned command can still sit in the thread's swapped-out deque
        // after run has returned.
        auto command = std::make_shared<Command>(Command{selection, std::move(content)});
        std::unique_lock lock(mutex);
        queue.push_back(command);
        lock.unlock();
        // The lock is released around poke so the thread can take the queue at once.
        poke();
        lock.lock();
        // The predicate makes the wait ignore spurious wakeups and notifications meant for other
        // commands.
        if (!answered.wait_for(lock, std::chrono::milliseconds(kTimeoutMs),
                               [&] { return command->done; })) {
            // Set under the lock: a command the thread has not reached is skipped. One it already
            // began still runs, and only its result goes unread.
            command->abandoned = true;
            lock.unlock();
            DebugLog::log("Clipboard: the X11 selection owner thread did not answer within " +
                          std::to_string(kTimeoutMs) + " ms");
            return false;
        }
        return command->ok;
    }

    // A server time stamp: ICCCM asks owners not to claim a selection at CurrentTime. None
    // when the server does not answer in time.
    std::optional<Time> serverTime() {
        // A zero-length append changes nothing but still makes the server send a PropertyNotify
        // with its current time to this window, which selected PropertyChangeMask in open.
        Display* d = display.get();
        XChangeProperty(d, window, stamp, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
        XFlush(d);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        XEvent event;
        // Picks out only this window's PropertyNotify; other events stay queued for loop to handle
        // later.
        while (!XCheckTypedWindowEvent(d, window, PropertyNotify, &event)) {
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            const int left = remainingMs(deadline);
            if (left == 0 || ::poll(&fd, 1, left) <= 0) {
                return std::nullopt;
            }
            // Reads what arrived into the queue the check looks at.
            XEventsQueued(d, QueuedAfterReading);
        }
        return event.xproperty.time;
    }

    // Both taking and giving up a selection are stamped with the server time. Giving up drops the
    // content first and releases ownership only if this window still holds it, so a selection
    // another client took meanwhile is left alone.
    bool execute(Command& command) {
        Display* d = display.get();
        const std::optional<Time> stamped = serverTime();
        if (!stamped) {
            DebugLog::log("Clipboard: the X server gave no time stamp within " +
                          std::to_string(kTimeoutMs) + " ms");
            return false;
        }
        const Time now = *stamped;
        if (!command.content) {
            served.erase(command.selection);
            if (XGetSelectionOwner(d, command.selection) == window) {
                XSetSelectionOwner(d, command.selection, None, now);
            }
            XFlush(d);
            return true;
        }
        // Content is stored before ownership is claimed, so a request that arrives right after is
        // served. Success is confirmed by asking the server who owns the selection.
        served[command.selection] = std::move(*command.content);
        since[command.selection] = now;
        XSetSelectionOwner(d, command.selection, window, now);
        return XGetSelectionOwner(d, command.selection) == window;
    }

    // Sends a SelectionNotify for every request. Its property stays None, a refusal, unless this
    // window owns the selection, has content for it and the target is TARGETS, TIMESTAMP or a
    // stored target. With no event mask, the event goes to the client that created the requestor
    // window.
    void answer(const XSelectionRequestEvent& request) {
        Display* d = display.get();
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = d;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        // Clients of before ICCCM name no property: the target serves as one.
        const Atom property = request.property == None ? request.target : request.property;
        const auto content = served.find(request.selection);
        if (content != served.end() && request.owner == window) {
            if (request.target == targets) {
                // TARGETS lists itself and TIMESTAMP before the content targets, in stored order;
                // format-32 data is passed as an array of C long, as Xlib expects.
                std::vector<unsigned long> atoms{targets, timestamp};
                for (const auto& [target, bytes] : content->second) {
                    atoms.push_back(target);
                }
                XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(atoms.data()),
                                static_cast<int>(atoms.size()));
                reply.property = property;
            } else if (request.target == timestamp) {
                // since is set together with served in execute, so a selection with content has a
                // time here.
                unsigned long time = since[request.selection];
                XChangeProperty(d, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(&time), 1);
                reply.property = property;
            } else {
                for (const auto& [target, bytes] : content->second) {
                    if (target != request.target) {
                        continue;
                    }
                    // Content larger than one property starts an INCR transfer. The reply names
                    // the property, which now holds the INCR type and the total size, and the
                    // parts follow as the requestor deletes it.
                    if (static_cast<long>(bytes.size()) > maxPropertyBytes(d)) {
                        beginIncremental(request.requestor, property, target, bytes);
                        reply.property = property;
                        break;
                    }
                    XChangeProperty(d, request.requestor, property, target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(bytes.data()),
                                    static_cast<int>(bytes.size()));
                    reply.property = property;
                    break;
                }
            }
        }
        XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
    }

    // Stale transfers are pruned at the start of a new one: any not advanced for 5 × kTimeoutMs.
    // Selecting PropertyChangeMask on the requestor's window is what lets loop see its deletions.
    void beginIncremental(Window requestor, Atom property, Atom target, const std::string& bytes) {
        Display* d = display.get();
        const auto now = std::chrono::steady_clock::now();
        // A requestor that went away mid-transfer never deletes again.
        std::erase_if(incremental, [now](const Incremental& transfer) {
            return now - transfer.touched > std::chrono::milliseconds(5 * kTimeoutMs);
        });
        XSelectInput(d, requestor, PropertyChangeMask);
        // The INCR property carries the size as one 32-bit item, and the transfer keeps its own
        // copy of the bytes.
        unsigned long size = bytes.size();
        XChangeProperty(d, requestor, property, incr, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        incremental.push_back({requestor, property, target, bytes, 0, false, now});
    }

    // Only deletions advance a transfer, matched by window and property. Each sends up to
    // kIncrementalPart bytes; once the offset reaches the end the next part is empty and marks it
    // ended, and deleting that empty part removes it. Example: 150000 bytes go as 65536, 65536,
    // 18928, then 0.
    void continueIncremental(const XPropertyEvent& event) {
        if (event.state != PropertyDelete) {
            return;
        }
        Display* d = display.get();
        for (auto it = incremental.begin(); it != incremental.end(); ++it) {
            if (it->requestor != event.window || it->property != event.atom) {
                continue;
            }
            if (it->ended) {
                // The empty part was taken: the transfer is whole.
                XSelectInput(d, it->requestor, NoEventMask);
                incremental.erase(it);
                return;
            }
            const std::size_t part = std::min<std::size_t>(
                it->bytes.size() - it->offset, static_cast<std::size_t>(kIncrementalPart));
            XChangeProperty(d, it->requestor, it->property, it->target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(it->bytes.data() + it->offset),
                            static_cast<int>(part));
            it->offset += part;
            it->ended = part == 0;
            it->touched = std::chrono::steady_clock::now();
            XFlush(d);
            return;
        }
    }

    static void logFailure(const std::string& what) {
        DebugLog::log("Clipboard: the X11 owner failed — " + what);
    }

    // Each pass drains every pending X event, then runs queued commands, then sleeps in poll on
    // the X connection and the wake pipe; stopping is checked once per pass.
    void loop() {
        Display* d = display.get();
        for (;;) {
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                // SelectionRequest is answered; PropertyNotify on other windows drives INCR
                // transfers, since this window's own ones serve only serverTime. SelectionClear
                // means another client took the selection, and its content stops being served.
                if (event.type == SelectionRequest) {
                    // A request that fails is answered by nobody; the requestor times out.
                    common::guarded([&] { answer(event.xselectionrequest); }, logFailure);
                } else if (event.type == PropertyNotify && event.xproperty.window != window) {
                    common::guarded([&] { continueIncremental(event.xproperty); }, logFailure);
                } else if (event.type == SelectionClear) {
                    // Another application copied.
                    served.erase(event.xselectionclear.selection);
                }
            }
            // Commands are taken only after the pending events.
            std::deque<std::shared_ptr<Command>> commands;
            {
                std::lock_guard lock(mutex);
                if (stopping) {
                    return;
                }
                // The swap takes the whole queue under one lock, so commands run without holding
                // mutex and run can enqueue meanwhile.
                commands.swap(queue);
            }
            if (!commands.empty()) {
                for (const std::shared_ptr<Command>& command : commands) {
                    {
                        std::lock_guard lock(mutex);
                        // Skipped: its caller has already returned false.
                        if (command->abandoned) {
                            continue;
                        }
                    }
                    // A failure inside execute is logged and counts as false through the second
                    // lambda.
                    const bool ok = common::guarded([&] { return execute(*command); },
                                                    [](const std::string& what) {
                                                        logFailure(what);
                                                        return false;
                                                    });
                    std::lock_guard lock(mutex);
                    command->ok = ok;
                    command->done = true;
                }
                // One notification for the whole batch; each waiter checks its own done flag.
                answered.notify_all();
                // Back to the top without polling: executing makes round trips that can read
                // events into Xlib's queue, where poll on the socket would not see them.
                continue;
            }
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake[0], POLLIN, 0}};
            // EINTR just repeats the pass; any other poll error ends the thread, after which run
            // calls time out.
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                return;
            }
            if (fds[1].revents & POLLIN) {
                char drain[64];
                // The pipe is non-blocking, so reading stops once it is drained; bytes from
                // several pokes collapse into one wake.
                while (::read(wake[0], drain, sizeof drain) > 0) {
                }
            }
        }
    }
};

// The connection that reads the selections, as another application would.
struct X11Clipboard::Reader {
    x11::DisplayHandle display;
    Window window = None;
    Atom clipboard = None;
    Atom targets = None;
    Atom incr = None;
    // Property on the reader's window where converted selections are put.
    Atom property = None;

    ~Reader() {
        if (display && window != None) {
            XDestroyWindow(display.get(), window);
        }
    }

    // Interns with only_if_exists False, so an unknown name still yields a usable target.
    Atom atom(const std::string& name) const {
        return XInternAtom(display.get(), name.c_str(), False);
    }

    // Empty when the server gives back no name.
    std::string name(Atom atom) const {
        char* text = XGetAtomName(display.get(), atom);
        std::string out = text ? text : "";
        if (text) {
            XFree(text);
        }
        return out;
    }

    // The selection converted to `target`: its type, format and bytes.
    struct Answer {
        Atom type = None;
        int format = 0;
        std::string bytes;
        // Count of format-sized items, not bytes.
        unsigned long items = 0;
    };

    // Waits for an event `wanted` accepts; others are dropped (none that matter reach this
    // window).
    template <typename Wanted>
    std::optional<XEvent> waitFor(Wanted wanted, std::chrono::steady_clock::time_point deadline) {
        // Returns the first accepted event, or none once the deadline passes; each poll waits only
        // for the time left.
        Display* d = display.get();
        for (;;) {
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                if (wanted(event)) {
                    return event;
                }
            }
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            const int left = remainingMs(deadline);
            if (left == 0 || ::poll(&fd, 1, left) == 0) {
                return std::nullopt;
            }
        }
    }

    // Takes the property off the window, as one answer.
    std::optional<Answer> take(Atom from) {
        // Reads the whole property in one call and deletes it (delete flag True). Xlib returns
        // format-32 items as longs and format 16 as shorts, so bytes hold items × that size.
        // Example: a TARGETS answer of 5 atoms where long is 8 bytes is 40 bytes.
        Answer answer;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const int status =
            XGetWindowProperty(display.get(), window, from, 0, LONG_MAX / 4, True, AnyPropertyType,
                               &answer.type, &answer.format, &answer.items, &after, &data);
        if (status != Success) {
            return std::nullopt;
        }
        if (data) {
            const std::size_t unit = answer.format == 32   ? sizeof(long)
                                     : answer.format == 16 ? sizeof(short)
                                                           : 1;
            answer.bytes.assign(reinterpret_cast<const char*>(data), answer.items * unit);
            XFree(data);
        }
        return answer;
    }

    // The parts of an incremental transfer, each put on the property after the last was taken,
    // until an empty one.
    std::optional<Answer> takeIncremental(Atom from) {
        // Each new value of the property is one part: it is taken, which deletes it and asks for
        // the next, and appended. A part of zero items ends the transfer. Each wait gets its own
        // kTimeoutMs, so only a stall between parts times out, not a long transfer.
        Answer whole;
        for (;;) {
            const std::optional<XEvent> event = waitFor(
                [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == window &&
                           e.xproperty.atom == from && e.xproperty.state == PropertyNewValue;
                },
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs));
            if (!event) {
                DebugLog::log("Clipboard: an X11 transfer in parts stopped after " +
                              std::to_string(whole.bytes.size()) + " bytes");
                return std::nullopt;
            }
            std::optional<Answer> part = take(from);
            if (!part) {
                return std::nullopt;
            }
            if (part->items == 0) {
                return whole;
            }
            whole.type = part->type;
            whole.format = part->format;
            whole.items += part->items;
            whole.bytes += part->bytes;
        }
    }
    // Asks the owner to convert selection to target into this window's property and waits for the
    // matching SelectionNotify. No owner, no answer within kTimeoutMs, or a refusal (property
    // None) all give none.
    std::optional<Answer> convert(Atom selection, Atom target) {
        Display* d = display.get();
        if (XGetSelectionOwner(d, selection) == None) {
            return std::nullopt;
        }
        XDeleteProperty(d, window, property);
        XConvertSelection(d, selection, target, property, window, CurrentTime);
        XFlush(d);
        const std::optional<XEvent> notice = waitFor(
            [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.selection == selection &&
                       e.xselection.target == target;
            },
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs));
        if (!notice) {
            DebugLog::log("Clipboard: the X11 clipboard owner did not answer within " +
                          std::to_string(kTimeoutMs) + " ms");
            return std::nullopt;
        }
        if (notice->xselection.property == None) {
            return std::nullopt;
        }
        // Taking the property off tells an owner that sends in parts to begin.
        std::optional<Answer> answer = take(notice->xselection.property);
        // An INCR answer carries only a size; the data follows in parts.
        if (answer && answer->type == incr) {
            return takeIncremental(notice->xselection.property);
        }
        return answer;
    }

    // Names of the atoms the CLIPBOARD owner lists for TARGETS, in its order. The result is empty
    // when it answers nothing or not in format 32. Each name costs one server round trip.
    std::vector<std::string> targetNames() {
        std::vector<std::string> out;
        const std::optional<Answer> answer = convert(clipboard, targets);
        if (!answer || answer->format != 32) {
            return out;
        }
        // Format-32 data is an array of unsigned long, one atom per item, matching how take sized
        // it.
        const auto* atoms = reinterpret_cast<const unsigned long*>(answer->bytes.data());
        for (unsigned long i = 0; i < answer->items; ++i) {
            out.push_back(name(atoms[i]));
        }
        return out;
    }

    std::optional<std::string> bytes(const std::string& target) {
        std::optional<Answer> answer = convert(clipboard, atom(target));
        // Only 8-bit data counts as bytes; other formats give none.
        if (!answer || answer->format != 8) {
            return std::nullopt;
        }
        return std::move(answer->bytes);
    }
};

// Both connections and windows are set up before the thread starts. Atoms are server-wide, so
// atoms interned on the reader's connection also serve as targets in the owner's content.
std::unique_ptr<X11Clipboard> X11Clipboard::open() {
    auto owner = std::make_unique<Owner>();
    auto reader = std::make_unique<Reader>();
    owner->display = x11::openDisplay();
    reader->display = x11::openDisplay();
    // A failure returns null, and the unique_ptrs release what was made.
    if (!owner->display || !reader->display) {
        return nullptr;
    }
    for (Display* d : {owner->display.get(), reader->display.get()}) {
        // Unmapped: a window only to own selections and receive their answers.
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d, w, PropertyChangeMask);
        (d == owner->display.get() ? owner->window : reader->window) = w;
    }
    Display* o = owner->display.get();
    owner->targets = XInternAtom(o, "TARGETS", False);
    owner->timestamp = XInternAtom(o, "TIMESTAMP", False);
    owner->stamp = XInternAtom(o, "QUILLO_TIMESTAMP", False);
    owner->incr = XInternAtom(o, "INCR", False);
    reader->clipboard = reader->atom("CLIPBOARD");
    reader->targets = reader->atom("TARGETS");
    reader->incr = reader->atom("INCR");
    reader->property = reader->atom("QUILLO_CLIPBOARD");
    // XSync makes sure the windows, input masks and atoms exist on the server before either side
    // uses them.
    XSync(o, False);
    XSync(reader->display.get(), False);
    // The wake pipe is non-blocking on both ends and closed on exec.
    if (::pipe2(owner->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return nullptr;
    }
    Owner* raw = owner.get();
    // The thread gets a raw pointer; Owner's destructor joins it before the Owner is freed.
    owner->thread = std::thread([raw] { raw->loop(); });
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(owner), std::move(reader)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<Owner> owner, std::unique_ptr<Reader> reader)
    : owner_(std::move(owner)), reader_(std::move(reader)) {}

X11Clipboard::~X11Clipboard() = default;

// Turns one item into owner content. Plain text goes under UTF8_STRING, text/plain;charset=utf-8
// and kPlainTextType, other types go under their own atom, protocol targets are dropped, and the
// first copy of a target wins. check holds what the read-back must find: the first plain text as
// UTF8_STRING, else the first stored target.
bool X11Clipboard::write(bool primary, const ClipboardItem& item) {
    Content content;
    auto add = [&content](Atom target, const std::string& bytes) {
        if (std::none_of(content.begin(), content.end(),
                         [target](const auto& entry) { return entry.first == target; })) {
            content.emplace_back(target, bytes);
        }
    };
    std::optional<std::pair<std::string, std::string>> check;
    for (const auto& [type, bytes] : item) {
        if (isPlainText(type)) {
            for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8", kPlainTextType}) {
                add(reader_->atom(name), bytes);
            }
            if (!check) {
                check.emplace("UTF8_STRING", bytes);
            }
        } else if (!isProtocolTarget(type)) {
            add(reader_->atom(type), bytes);
        }
    }
    // Nothing storable, such as an item of only protocol targets: no selection is taken.
    if (content.empty()) {
        return false;
    }
    if (!check) {
        check.emplace(reader_->name(content.front().first), content.front().second);
    }
    // XA_PRIMARY is predefined; CLIPBOARD was interned in open.
    const Atom selection = primary ? XA_PRIMARY : reader_->clipboard;
    // run blocks until the owner thread has taken the selection. The read-back then goes through
    // the reader's separate connection, so the owner thread answers it like any other client's
    // request.
    if (!owner_->run(selection, std::move(content))) {
        DebugLog::log(std::string("Clipboard: the X11 ") +
                      (primary ? "primary selection" : "clipboard") + " could not be taken");
        return false;
    }
    // As another application reads it; the primary selection is not read back (nothing
    // restores it, and a middle click is its only reader).
    if (!primary && reader_->bytes(check->first) != check->second) {
        DebugLog::log("Clipboard: X11 clipboard write not confirmed by read-back");
        return false;
    }
    return true;
}

void X11Clipboard::setPlainText(const std::string& text) {
    write(false, {{kPlainTextType, text}});
}

// Asks TARGETS first and converts only the UTF-8 text names it lists, in this order; a failed
// conversion tries the next. bytes interns the wanted name.
std::optional<std::string> X11Clipboard::plainText() {
    const std::vector<std::string> targets = reader_->targetNames();
    for (const char* wanted : {"UTF8_STRING", "text/plain;charset=utf-8", kPlainTextType}) {
        // An owner that lists no targets may still convert to UTF-8 text.
        if (targets.empty() ? std::string(wanted) == "UTF8_STRING"
                            : std::find(targets.begin(), targets.end(), wanted) != targets.end()) {
            if (std::optional<std::string> text = reader_->bytes(wanted)) {
                return text;
            }
        }
    }
    return std::nullopt;
}

std::vector<std::vector<std::string>> X11Clipboard::itemTypes() {
    std::vector<std::string> types;
    bool text = false;
    // X11's text names collapse into one kPlainTextType entry at the position of the first;
    // protocol targets are skipped. Example: TARGETS, UTF8_STRING, STRING, text/html gives
    // kPlainTextType, text/html.
    for (const std::string& target : reader_->targetNames()) {
        if (isProtocolTarget(target)) {
            continue;
        }
        if (isX11Text(target)) {
            // One plain-text type for all of X11's names of it, as Qt's clipboard reports it.
            if (!text) {
                types.push_back(kPlainTextType);
                text = true;
            }
            continue;
        }
        types.push_back(target);
    }
    if (types.empty()) {
        return {};
    }
    return {types};
}

std::optional<std::string> X11Clipboard::data(std::size_t item, const std::string& type) {
    if (item != 0) {
        return std::nullopt;
    }
    // The plain type goes through plainText, so any of the UTF-8 text names can serve it.
    if (type == kPlainTextType) {
        return plainText();
    }
    std::optional<std::string> bytes = reader_->bytes(type);
    // Empty bytes count as absent.
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    return bytes;
}

void X11Clipboard::clear() {
    // Gives up only CLIPBOARD; the primary selection is kept, and the result is not checked.
    owner_->run(reader_->clipboard, std::nullopt);
}

bool X11Clipboard::writeItems(const std::vector<ClipboardItem>& items) {
    // An empty list clears and reports false; an empty first item clears and reports true.
    if (items.empty() || items.front().empty()) {
        clear();
        return !items.empty();
    }
    if (items.size() > 1) {
        DebugLog::log("Clipboard: the X11 clipboard holds one item; writing the first of " +
                      std::to_string(items.size()));
    }
    return write(false, items.front());
}

bool X11Clipboard::setPrimarySelection(const std::string& text) {
    return write(true, {{kPlainTextType, text}});
}

// A string that changes when the clipboard changes hands or is copied again: the owner window's id
// and its TIMESTAMP, or "none" when nobody owns it. Example: window 4194305 with time 98765 gives
// "4194305@98765".
std::optional<std::string> X11Clipboard::changeStamp() {
    const Window owner = XGetSelectionOwner(reader_->display.get(), reader_->clipboard);
    if (owner == None) {
        return std::string("none");
    }
    const std::optional<Reader::Answer> since =
        reader_->convert(reader_->clipboard, reader_->atom("TIMESTAMP"));
    // Without the time, a second copy in the same application would look like the first.
    if (!since || since->format != 32 || since->items != 1) {
        return std::nullopt;
    }
    // The single format-32 item is read as unsigned long, matching how take sized format-32 data.
    const auto time = *reinterpret_cast<const unsigned long*>(since->bytes.data());
    return std::to_string(owner) + "@" + std::to_string(time);
}
