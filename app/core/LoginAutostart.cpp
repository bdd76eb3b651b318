/*
 * Manages a login autostart desktop entry in a given folder. setEnabled(true) writes a generated
 * entry, whose Exec line quotes and escapes the executable path through desktopExecArgument().
 * setEnabled(false) deletes the entry, and enabled() reads it back. The file name is fixed in the
 * constructor from the application id. A successful change is logged and announced through
 * changed(), while a failure is logged and returned as text with no signal.
 */
#include "core/LoginAutostart.h"

#include "Common/DebugLog.h"
#include "platform/ApplicationId.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdlib>
#include <system_error>

namespace {

// Characters that make an Exec argument need quotes.
bool needsQuotes(char c) {
    return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

std::string entryText(const std::filesystem::path& executable) {
    // Icon is the application id. X-GNOME-Autostart-enabled=true is written out explicitly, the
    // counterpart of the "false" that enabled() treats as off.
    return std::string(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Quillo\n"
               "Comment=Push-to-talk dictation\n"
               "Comment[ru]=Голосовой ввод по нажатию клавиши\n"
               "Icon=") +
           kApplicationId + "\nExec=" + desktopExecArgument(executable.string()) +
           "\nTerminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace

std::string desktopExecArgument(std::string_view path) {
    // An empty path is quoted, so Exec gets an empty argument "" rather than nothing at all.
    bool quote = path.empty();
    for (char c : path) {
        quote = quote || needsQuotes(c);
    }
    std::string out;
    if (quote) {
        out += '"';
    }
    for (char c : path) {
        if (c == '%') {
            // Percent signs are doubled whether quoted or not. Example: a%b becomes a%%b.
            out += "%%";
            continue;
        }
        // Example: for the path /a b/$x, this writes "/a b/\\$x", with two backslash characters in
        // the file before the $.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            // The Exec rule's escape, whose backslash the string rule then escapes again; an
            // escaped backslash thus takes four.
            out += "\\\\";
            if (c == '\\') {
                out += "\\\\";
                continue;
            }
        }
        // A newline always forces quotes, because needsQuotes() lists it, so this escape only
        // appears inside a quoted argument.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    if (quote) {
        out += '"';
    }
    return out;
}

LoginAutostart::LoginAutostart(std::filesystem::path folder, std::filesystem::path executable,
                               QObject* parent)
    : QObject(parent),
      folder_(std::move(folder)),
      executable_(std::move(executable)),
      entryFile_(folder_ / (std::string(kApplicationId) + ".desktop")) {}

std::filesystem::path LoginAutostart::userFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME is used; an empty or relative one falls back to HOME. With
    // HOME unset, the result is the relative path .config/autostart.
    if (config && *config == '/') {
        return std::filesystem::path(config) / "autostart";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".config" / "autostart";
}

std::filesystem::path LoginAutostart::runningExecutable() {
    return QCoreApplication::applicationFilePath().toStdString();
}

bool LoginAutostart::enabled() const {
    QFile file(QString::fromStdString(entryFile_.string()));
    // A missing or unreadable entry counts as disabled.
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Keys are read only inside the [Desktop Entry] group; any other group header switches
        // reading off until that group starts again.
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        const int equals = line.indexOf('=');
        if (equals < 0) {
            continue;
        }
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return false;
        }
    }
    // A readable entry without Hidden=true or X-GNOME-Autostart-enabled=false counts as enabled,
    // even when it is empty.
    return true;
}

std::optional<std::string> LoginAutostart::setEnabled(bool on) {
    std::optional<std::string> failure;
    std::error_code error;
    if (on) {
        // The error_code overload reports failure instead of throwing, and a folder that already
        // exists is not an error.
        std::filesystem::create_directories(folder_, error);
        if (error) {
            failure = "cannot create " + folder_.string() + ": " + error.message();
        } else {
            // QSaveFile replaces the entry only on commit(), so a failed write leaves any previous
            // entry as it was.
            QSaveFile file(QString::fromStdString(entryFile_.string()));
            const std::string text = entryText(executable_);
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(text.data(), static_cast<qint64>(text.size())) !=
                    static_cast<qint64>(text.size()) ||
                !file.commit()) {
                failure =
                    "cannot write " + entryFile_.string() + ": " + file.errorString().toStdString();
            }
        }
    } else {
        // Removing a file that does not exist sets no error, so disabling twice succeeds both
        // times.
        std::filesystem::remove(entryFile_, error);
        if (error) {
            failure = "cannot remove " + entryFile_.string() + ": " + error.message();
        }
    }
    if (failure) {
        DebugLog::log("App: autostart entry unchanged: " + *failure);
        return failure;
    }
    DebugLog::log(on ? "App: autostart entry written to " + entryFile_.string()
                     : "App: autostart entry removed");
    // Emitted only on success, carrying the state that was asked for.
    emit changed(on);
    return std::nullopt;
}
