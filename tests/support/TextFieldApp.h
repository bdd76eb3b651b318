#pragma once

// A real application with one text field, started on a test desktop: the GTK one
// (tests/apps/gtk_text_field.py) or the Qt one (tests/apps/QtTextField.cpp). The application
// reports its field's text on its own standard output, so a test can see what landed
// without going through the accessibility service. Integration tests only.
//
//   testenv::TextFieldApp app(testenv::sharedDesktop(), {.toolkit = Toolkit::gtk});
//   ASSERT_TRUE(app.ok()) << app.error();
//   ... paste ...
//   EXPECT_TRUE(app.waitForText("Привет, мир"));

#include "support/DesktopSession.h"

#include <QProcess>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace testenv {

class TextFieldApp {
public:
    enum class Toolkit { gtk, qt };
    struct Options {
        Toolkit toolkit = Toolkit::gtk;
        // gtk: entry, textview, button, no-paste-keys, inert, strip-newlines;
        // qt: lineedit, textedit, clipboard-owner, menubar.
        std::string mode;  // empty: the toolkit's single-line field
        std::string text;  // the field's text at start
    };

    // Starts the application and waits (up to 20 s) until its field has the keyboard focus.
    TextFieldApp(const DesktopSession& desktop, Options options);
    ~TextFieldApp();
    TextFieldApp(const TextFieldApp&) = delete;
    TextFieldApp& operator=(const TextFieldApp&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    qint64 pid() const { return pid_; }

    // The field's text as the application last reported it.
    std::string text();
    // Waits until the reported text equals `expected`; false (text unchanged) on time-out.
    bool waitForText(const std::string& expected,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The events the application reported ("press 108", "focus menubar"; the menubar mode
    // only), oldest first.
    std::vector<std::string> events();
    // Gives the application's window the focus again (after another window took it).
    bool activate();

private:
    void readLines();

    const DesktopSession& desktop_;
    std::unique_ptr<QProcess> process_;
    std::string error_;
    std::string text_;
    std::vector<std::string> events_;
    QByteArray pending_;
    qint64 pid_ = 0;
    bool ready_ = false;
};

}  // namespace testenv
