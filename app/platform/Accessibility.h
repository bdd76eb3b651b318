#pragma once

// What Quillo reads and writes in other applications' windows: the focused object, its role,
// its whole text, whether that text can be set, its children, and insertion at the caret.
// On Linux the service is AT-SPI; roles are AT-SPI role names ("entry", "text", "push button").
//
// Every call is synchronous and made on the thread that owns the backend (AccessibilityExecutor
// below). A call that reaches another application may block until that application answers or
// the backend's time limit runs out, which is why a backend that talks to other applications
// lives on a thread of its own rather than on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Why an accessibility call gave no answer. Callers log the name (toString).
enum class AxStatus {
    success,
    apiDisabled,     // the accessibility service is off or cannot be reached
    noValue,         // nothing to report: no focused object, no such application, no text
    notSupported,    // the object does not offer what was asked (it has no text, is not editable)
    invalidElement,  // the object is gone (its application quit) or is not one of this backend's
    cannotComplete,  // the application did not answer in time, or refused the call
};

inline std::string_view toString(AxStatus status) {
    switch (status) {
        case AxStatus::success:
            return "success";
        case AxStatus::apiDisabled:
            return "apiDisabled";
        case AxStatus::noValue:
            return "noValue";
        case AxStatus::notSupported:
            return "notSupported";
        case AxStatus::invalidElement:
            return "invalidElement";
        case AxStatus::cannotComplete:
            return "cannotComplete";
    }
    return "unknown";
}

// An object in some application's accessibility tree. Cheap to copy; stays usable for later
// reads until its application goes away (then calls on it give `invalidElement`).
class AxElement {
public:
    // What a backend keeps for one object; each backend derives its own.
    class Object {
    public:
        virtual ~Object() = default;
    };

    AxElement() = default;
    explicit AxElement(std::shared_ptr<Object> object) : object_(std::move(object)) {}

    bool isNull() const { return !object_; }
    explicit operator bool() const { return !isNull(); }
    Object* object() const { return object_.get(); }

private:
    std::shared_ptr<Object> object_;
};

// The answer to one call: a value, or the status that says why there is none.
template <typename T>
class AxResult {
public:
    AxResult(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
    AxResult(AxStatus status) : status_(status) {}   // NOLINT: implicit on purpose

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    AxStatus status() const { return ok() ? AxStatus::success : status_; }
    const T& value() const { return *value_; }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return &*value_; }
    // The value, or none whatever the reason.
    std::optional<T> optional() const { return value_; }

private:
    std::optional<T> value_;
    AxStatus status_ = AxStatus::cannotComplete;
};

class Accessibility {
public:
    virtual ~Accessibility() = default;

    // Whether other applications expose their objects to us (the AT-SPI bus is enabled).
    virtual bool isTrusted() = 0;
    // Switches the service on for applications started from now on (some toolkits also follow
    // the switch at once). Returns whether it is on afterwards.
    virtual bool requestTrust() = 0;

    // The object that has the keyboard focus, in whichever application is active.
    virtual AxResult<AxElement> focusedElement() = 0;
    // The top object of the application with this process id.
    virtual AxResult<AxElement> applicationElement(std::int64_t pid) = 0;
    // The focused object below an application's top object.
    virtual AxResult<AxElement> focusedElementIn(const AxElement& application) = 0;

    // The AT-SPI role name ("entry", "text", "push button", ...).
    virtual AxResult<std::string> role(const AxElement& element) = 0;
    // The object's whole current text (UTF-8). Objects without text give `notSupported`.
    virtual AxResult<std::string> value(const AxElement& element) = 0;
    // Whether the text can be changed through the service (editable text, editable state).
    virtual AxResult<bool> isValueSettable(const AxElement& element) = 0;
    virtual AxResult<std::vector<AxElement>> children(const AxElement& element) = 0;
    // Replaces the object's selection with `text`, or inserts it at the caret when nothing is
    // selected. `success` says only that the application accepted the call.
    virtual AxStatus replaceSelection(const AxElement& element, const std::string& text) = 0;

    // The process that owns the object.
    virtual AxResult<std::int64_t> processId(const AxElement& element) = 0;
    // The toolkit of the object's application ("GTK", "Qt", "Chromium", ...).
    virtual AxResult<std::string> toolkitName(const AxElement& element) = 0;
    // Whether two handles name the same object.
    virtual bool sameElement(const AxElement& a, const AxElement& b) = 0;

    // Makes a tree walk in progress, and every later one, give up early. Any thread; for
    // shutting down while another application is slow to answer.
    virtual void interrupt() {}
};

// Where a backend's calls run. Work is handed over as a job that gets the backend; jobs run
// one at a time, in the order they were posted. A caller never touches the backend itself.
class AccessibilityExecutor {
public:
    virtual ~AccessibilityExecutor() = default;

    // Runs `job` with the backend on the backend's thread. Any thread.
    virtual void post(std::function<void(Accessibility&)> job) = 0;
    // Whether post() runs the job on the caller's thread before it returns (a backend that
    // answers at once, such as a test's fake); else the job runs later on another thread.
    virtual bool synchronous() const = 0;
};
