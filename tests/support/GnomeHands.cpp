/*
 * Drives a Python helper started inside the Wayland session, which types keys, takes screenshots
 * and reads the accessibility tree, over one line-based exchange on its stdin and stdout. The
 * constructor waits for the helper's first line, "ok ready", and discards it. After that, each
 * ask() writes one command and consumes exactly one newline-terminated reply, so `buffer_` only
 * ever holds unread output. A failed start leaves `error_` set, and every later ask() then fails
 * at once with that text. The remaining methods only build command strings and interpret the
 * reply.
 */
#include "support/GnomeHands.h"

#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace testenv {

GnomeHands::GnomeHands(WaylandSession& session) {
    process_ = session.start(
        "/usr/bin/python3",
        {QString::fromStdString((sourceDir() / "tests" / "support" / "gnome_hands.py").string())},
        session.environment());
    if (!process_->waitForStarted(5000)) {
        // A non-empty `error_` makes ok() false, which turns every later ask() into an immediate
        // failure.
        error_ = "the test's hands did not start";
        return;
    }
    // The first line says the keyboard session is up.
    const bool ready = waitUntil(
        [&] {
            buffer_ += process_->readAllStandardOutput();
            // Only the last 4000 bytes of stderr are kept, enough to quote in an error message
            // without growing without bound.
            errors_ = (errors_ + process_->readAllStandardError()).right(4000);
            return buffer_.contains('\n') || process_->state() == QProcess::NotRunning;
        },
        std::chrono::seconds(20));
    // The wait also ends when the helper exits, so a dead helper arrives here with no line and is
    // reported together with its stderr.
    if (!ready || !buffer_.startsWith("ok ready")) {
        error_ = "the test's hands found no keyboard: " + QString::fromUtf8(buffer_ + errors_);
        return;
    }
    // Drops the ready line and keeps anything after it, so the first ask() does not mistake that
    // line for its own answer.
    buffer_.remove(0, buffer_.indexOf('\n') + 1);
}

std::optional<std::string> GnomeHands::ask(const std::string& command,
                                           std::chrono::milliseconds timeout) {
    lastError_.clear();
    if (!ok()) {
        lastError_ = error_.toStdString();
        return std::nullopt;
    }
    process_->write(QByteArray::fromStdString(command + "\n"));
    const bool answered = waitUntil(
        [&] {
            buffer_ += process_->readAllStandardOutput();
            // Read so that the pipe never fills; shown when an answer does not come.
            errors_ = (errors_ + process_->readAllStandardError()).right(4000);
            return buffer_.contains('\n') || process_->state() == QProcess::NotRunning;
        },
        timeout);
    // `answered` can be true only because the helper stopped, with no complete line, and that case
    // is an error as well.
    if (!answered || !buffer_.contains('\n')) {
        lastError_ = "no answer to «" + command + "»: " + errors_.right(2000).toStdString();
        return std::nullopt;
    }
    const qsizetype end = buffer_.indexOf('\n');
    const std::string line = buffer_.left(end).toStdString();
    buffer_.remove(0, end + 1);
    // rfind at position 0 is a prefix test, so any reply not starting with "ok" becomes
    // `lastError_` verbatim.
    if (line.rfind("ok", 0) != 0) {
        lastError_ = line;
        return std::nullopt;
    }
    // Strips "ok " from the reply: "ok yes" gives "yes", and a bare "ok" gives an empty string.
    return line.size() > 3 ? line.substr(3) : std::string();
}

bool GnomeHands::keys(const std::string& keysyms) {
    return ask("key " + keysyms).has_value();
}

bool GnomeHands::hold(const std::string& keysym, bool down) {
    return ask((down ? "down " : "up ") + keysym).has_value();
}

bool GnomeHands::screenshot(const std::filesystem::path& path) {
    return ask("shot " + path.string()).has_value();
}

std::optional<std::string> GnomeHands::fieldText(const std::string& app) {
    const std::optional<std::string> answer = ask("text " + app);
    if (!answer) {
        return std::nullopt;
    }
    // A JSON string, or null; wrapped in an array so that Qt parses a bare value.
    const QJsonArray parsed =
        QJsonDocument::fromJson(QByteArray::fromStdString("[" + *answer + "]")).array();
    // A JSON null, or a reply that does not parse, gives no value.
    if (parsed.isEmpty() || !parsed.at(0).isString()) {
        return std::nullopt;
    }
    return parsed.at(0).toString().toStdString();
}

bool GnomeHands::hasFocusedField(const std::string& app) {
    // Any error compares unequal to "yes", so it reads as false.
    return ask("focus " + app) == std::optional<std::string>("yes");
}

bool GnomeHands::press(const std::string& app, const std::string& label) {
    return ask("press " + app + " " + label) == std::optional<std::string>("yes");
}

bool GnomeHands::switchOn(const std::string& app, const std::string& label) {
    return ask("switch-on " + app + " " + label) == std::optional<std::string>("yes");
}

std::string GnomeHands::windows() {
    return ask("windows").value_or(std::string());
}

}  // namespace testenv
