#pragma once

#include "platform/Accessibility.h"
#include "platform/FrontmostApplication.h"

#include <memory>

// The accessibility service on AT-SPI2 (libatspi). Built, used and destroyed on one thread,
// the one whose GLib context libatspi turns (in the application, AtspiThread).
//
// AT-SPI has no call that names the focused object, so the backend follows focus events and
// checks, when asked, that the object it last saw gain the focus still has it and belongs to
// the process of the active window; otherwise it walks the active application's tree to its
// focused descendant. libatspi talks over the thread's default GLib context: on a thread of
// its own, that thread's loop; on Qt's main thread, Qt's event loop, and where Qt runs
// another loop there, the backend turns the GLib context itself.
class AtspiAccessibility : public Accessibility {
public:
    // `frontmost` tells which application is active; it must outlive this object.
    explicit AtspiAccessibility(FrontmostApplication& frontmost);
    ~AtspiAccessibility() override;
    AtspiAccessibility(const AtspiAccessibility&) = delete;
    AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

    // Whether libatspi reached the accessibility bus at construction.
    bool connected() const;

    bool isTrusted() override;
    bool requestTrust() override;
    AxResult<AxElement> focusedElement() override;
    AxResult<AxElement> applicationElement(std::int64_t pid) override;
    AxResult<AxElement> focusedElementIn(const AxElement& application) override;
    AxResult<std::string> role(const AxElement& element) override;
    AxResult<std::string> value(const AxElement& element) override;
    AxResult<bool> isValueSettable(const AxElement& element) override;
    AxResult<std::vector<AxElement>> children(const AxElement& element) override;
    AxStatus replaceSelection(const AxElement& element, const std::string& text) override;
    AxResult<std::int64_t> processId(const AxElement& element) override;
    AxResult<std::string> toolkitName(const AxElement& element) override;
    bool sameElement(const AxElement& a, const AxElement& b) override;
    void interrupt() override;

    struct State;

private:
    std::unique_ptr<State> state_;
    FrontmostApplication& frontmost_;
};
