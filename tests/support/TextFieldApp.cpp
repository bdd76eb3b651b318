/*
 * Starts a one-field helper application with a DesktopSession's environment and follows it through
 * a line protocol on its standard output: "READY <pid>" once the field has the focus, "EVENT
 * <text>" for each reported event, and "TEXT <JSON array>" whose first string is the field's
 * current text. Output is read only while the constructor waits or when a caller asks for text or
 * events, so those calls pump the event loop first. ok() stays true only when the process started
 * and sent READY.
 */
#include "support/TextFieldApp.h"

#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdlib>

namespace testenv {
namespace {

// The Qt field program lies in the build tree, found through QUILLO_BUILD_DIR or else the current
// folder.
QString qtFieldProgram() {
    const char* build = std::getenv("QUILLO_BUILD_DIR");
    return QString::fromStdString(std::string(build ? build : ".") +
                                  "/tests/apps/quillo_qt_text_field");
}

}  // namespace

TextFieldApp::TextFieldApp(const DesktopSession& desktop, Options options)
    : desktop_(desktop), process_(std::make_unique<QProcess>()) {
    QStringList arguments;
    QString program;
    if (options.toolkit == Toolkit::gtk) {
        // The GTK field is a Python script from the source tree, run by the system interpreter.
        program = "/usr/bin/python3";
        arguments << QString::fromStdString(
            (sourceDir() / "tests" / "apps" / "gtk_text_field.py").string());
        arguments << "--mode"
                  << QString::fromStdString(options.mode.empty() ? "entry" : options.mode);
    } else {
        program = qtFieldProgram();
        arguments << "--mode"
                  << QString::fromStdString(options.mode.empty() ? "lineedit" : options.mode);
    }
    arguments << "--text" << QString::fromStdString(options.text);

    process_->setProcessEnvironment(desktop.environment());
    // The application's error output goes straight to the test's own, so its complaints show in
    // the test log.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(program, arguments);
    if (!process_->waitForStarted(5000)) {
        error_ = program.toStdString() + " did not start";
        return;
    }
    // Stops waiting early if the application exits, so a crash is reported at once rather than
    // after 20 seconds.
    waitUntil(
        [this] {
            readLines();
            return ready_ || process_->state() == QProcess::NotRunning;
        },
        std::chrono::seconds(20));
    if (!ready_) {
        error_ = "the text field application did not report its focus";
    }
}

TextFieldApp::~TextFieldApp() {
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(3000)) {
            process_->kill();
            process_->waitForFinished(1000);
        }
    }
}

void TextFieldApp::readLines() {
    // Output can arrive in pieces; the part after the last newline stays in pending_ until the
    // rest of its line arrives.
    pending_ += process_->readAllStandardOutput();
    qsizetype end = 0;
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        if (line.startsWith("READY ")) {
            pid_ = line.mid(6).trimmed().toLongLong();
            ready_ = true;
        } else if (line.startsWith("EVENT ")) {
            events_.push_back(line.mid(6).toStdString());
        } else if (line.startsWith("TEXT ")) {
            // A TEXT line that is not a JSON array, or is an empty one, leaves the last text in
            // place.
            const QJsonArray values = QJsonDocument::fromJson(line.mid(5)).array();
            if (!values.isEmpty()) {
                text_ = values.first().toString().toStdString();
            }
        }
    }
}

std::string TextFieldApp::text() {
    // The process's output is taken in only while the event loop runs, so without this the text
    // could be stale.
    QCoreApplication::processEvents();
    readLines();
    return text_;
}

std::vector<std::string> TextFieldApp::events() {
    QCoreApplication::processEvents();
    readLines();
    return events_;
}

bool TextFieldApp::waitForText(const std::string& expected, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return text() == expected; }, timeout);
}

bool TextFieldApp::activate() {
    QByteArray out;
    if (runProgram("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid_)},
                   desktop_.environment(), &out) != 0) {
        return false;
    }
    // Takes the first window id the search printed.
    const QByteArray window = out.split('\n').first().trimmed();
    return runProgram("xdotool", {"windowactivate", "--sync", QString::fromLatin1(window)},
                      desktop_.environment()) == 0;
}

}  // namespace testenv
