#pragma once

// An accessibility service over a hand-built tree of objects, for unit tests. Each object
// answers as its fields say; a test changes them between calls to play the other application.
// It is its own executor and runs each job at once, on the caller's thread.

#include "platform/Accessibility.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct FakeAxNode : AxElement::Object {
    enum class OnInsert {
        insert,  // the text lands at the caret, replacing the selection
        ignore,  // the call reports success and nothing changes
        refuse,  // the call fails with `insertStatus`
    };

    std::string role;
    AxStatus roleStatus = AxStatus::success;   // anything but success: the role cannot be read
    std::optional<std::string> value;          // none: the object has no text
    AxStatus valueStatus = AxStatus::success;  // anything but success: the read fails so
    bool settable = false;
    std::vector<std::shared_ptr<FakeAxNode>> children;
    std::int64_t pid = 0;
    std::string toolkit = "GTK";
    // For an application object: its focused descendant.
    std::shared_ptr<FakeAxNode> focusedChild;

    OnInsert onInsert = OnInsert::insert;
    AxStatus insertStatus = AxStatus::cannotComplete;
    // Caret and selection as byte offsets into `value`; none means the end of the text.
    std::optional<std::size_t> caret;
    std::optional<std::pair<std::size_t, std::size_t>> selection;
    // Runs after every accepted insertion (a field that rewrites what it gets, say).
    std::function<void(FakeAxNode&)> afterInsert;

    // The application quit: every call on the object fails.
    bool gone = false;

    static std::shared_ptr<FakeAxNode> make(std::string role, std::optional<std::string> value = {},
                                            bool settable = false, std::int64_t pid = 4242) {
        auto node = std::make_shared<FakeAxNode>();
        node->role = std::move(role);
        node->value = std::move(value);
        node->settable = settable;
        node->pid = pid;
        return node;
    }
};

class FakeAccessibility : public Accessibility, public AccessibilityExecutor {
public:
    void post(std::function<void(Accessibility&)> job) override { job(*this); }
    bool synchronous() const override { return true; }

    bool trusted = true;
    bool trustOnRequest = true;
    int trustRequests = 0;

    // The system-wide focus; when null, focusedElement() fails with `focusStatus`.
    std::shared_ptr<FakeAxNode> focused;
    AxStatus focusStatus = AxStatus::noValue;
    std::map<std::int64_t, std::shared_ptr<FakeAxNode>> applications;

    // Every text handed to replaceSelection, accepted or not.
    std::vector<std::string> insertions;
    // How often the focused object was asked for (focusedElement).
    int focusQueries = 0;

    static AxElement element(const std::shared_ptr<FakeAxNode>& node) { return AxElement(node); }

    bool isTrusted() override { return trusted; }
    bool requestTrust() override {
        ++trustRequests;
        if (trustOnRequest) {
            trusted = true;
        }
        return trusted;
    }

    AxResult<AxElement> focusedElement() override {
        ++focusQueries;
        if (!trusted) {
            return AxStatus::apiDisabled;
        }
        if (!focused) {
            return focusStatus;
        }
        return element(focused);
    }

    AxResult<AxElement> applicationElement(std::int64_t pid) override {
        if (!trusted) {
            return AxStatus::apiDisabled;
        }
        auto it = applications.find(pid);
        if (it == applications.end()) {
            return AxStatus::noValue;
        }
        return element(it->second);
    }

    AxResult<AxElement> focusedElementIn(const AxElement& application) override {
        auto appFound = lookup(application);
        if (!appFound) {
            return appFound.status();
        }
        FakeAxNode* app = *appFound;
        if (!app->focusedChild) {
            return AxStatus::noValue;
        }
        return element(app->focusedChild);
    }

    AxResult<std::string> role(const AxElement& e) override {
        auto nFound = lookup(e);
        if (!nFound) {
            return nFound.status();
        }
        FakeAxNode* n = *nFound;
        if (n->roleStatus != AxStatus::success) {
            return n->roleStatus;
        }
        return n->role;
    }

    AxResult<std::string> value(const AxElement& e) override {
        auto nFound = lookup(e);
        if (!nFound) {
            return nFound.status();
        }
        FakeAxNode* n = *nFound;
        if (n->valueStatus != AxStatus::success) {
            return n->valueStatus;
        }
        if (!n->value) {
            return AxStatus::notSupported;
        }
        return *n->value;
    }

    AxResult<bool> isValueSettable(const AxElement& e) override {
        auto nFound = lookup(e);
        if (!nFound) {
            return nFound.status();
        }
        FakeAxNode* n = *nFound;
        return n->settable;
    }

    AxResult<std::vector<AxElement>> children(const AxElement& e) override {
        auto nFound = lookup(e);
        if (!nFound) {
            return nFound.status();
        }
        FakeAxNode* n = *nFound;
        std::vector<AxElement> out;
        for (const auto& child : n->children) {
            out.push_back(element(child));
        }
        return out;
    }

    AxStatus replaceSelection(const AxElement& e, const std::string& text) override {
        insertions.push_back(text);
        auto nFound = lookup(e);
        if (!nFound) {
            return nFound.status();
        }
        FakeAxNode* n = *nFound;
        if (!n->value || !n->settable) {
            return AxStatus::notSupported;
        }
        switch (n->onInsert) {
            case FakeAxNode::OnInsert::refuse:
                return n->insertStatus;
            case FakeAxNode::OnInsert::ignore:
                return AxStatus::success;
            case FakeAxNode::OnInsert::insert:
                break;
        }
        std::string& v = *n->value;
        std::size_t from = std::min(n->caret.value_or(v.size()), v.size());
        std::size_t to = from;
        if (n->selection) {
            from = std::min(n->selection->first, v.size());
            to = std::min(std::max(n->selection->second, from), v.size());
        }
        v.replace(from, to - from, text);
        n->caret = from + text.size();
        n->selection.reset();
        if (n->afterInsert) {
            n->afterInsert(*n);
        }
        return AxStatus::success;
    }

    AxResult<std::int64_t> processId(const AxElement& e) override {
        auto nFound = lookup(e);
        if (!nFound) {
            return nFound.status();
        }
        FakeAxNode* n = *nFound;
        return n->pid;
    }

    AxResult<std::string> toolkitName(const AxElement& e) override {
        auto nFound = lookup(e);
        if (!nFound) {
            return nFound.status();
        }
        FakeAxNode* n = *nFound;
        return n->toolkit;
    }

    bool sameElement(const AxElement& a, const AxElement& b) override {
        return a.object() != nullptr && a.object() == b.object();
    }

private:
    AxResult<FakeAxNode*> lookup(const AxElement& e) const {
        if (!trusted) {
            return AxStatus::apiDisabled;
        }
        auto* n = dynamic_cast<FakeAxNode*>(e.object());
        if (!n || n->gone) {
            return AxStatus::invalidElement;
        }
        return n;
    }
};
