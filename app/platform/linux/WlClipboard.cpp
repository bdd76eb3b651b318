/*
 * Implements the Clipboard interface on Wayland by running wl-copy and wl-paste as child processes
 * through runTool, which waits for each one for at most kToolTimeoutMs. Writes go through copy,
 * which hands the bytes to wl-copy and then reads them back with wl-paste under the same type,
 * failing unless they match. Reads first list the offered types with itemTypes and then fetch one
 * type. Only item 0 exists, since wl-paste exposes a single offer.
 */
#include "platform/linux/WlClipboard.h"

#include "Common/DebugLog.h"

#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

namespace {

// The type wl-copy is given for text, so that every text-asking client finds it.
constexpr const char* kUtf8TextType = "text/plain;charset=utf-8";

// Outcome of one tool run: ok only for a normal exit with code 0; output and errors stay empty for
// detached runs.
struct ToolRun {
    bool ok = false;
    QByteArray output;
    QByteArray errors;
};

// Blocking run of one tool. An empty ToolRun (ok false) comes back when the program cannot start
// or does not finish in time; a hung tool is killed and given 500 ms to be reaped.
ToolRun runTool(const QString& program, const QStringList& arguments, const QByteArray* input,
                bool detaches) {
    QProcess process;
    if (detaches) {
        // wl-copy leaves a process behind that serves the clipboard; it must not hold our pipes.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    // Without input, stdin is the null device, so a tool that reads it sees end of file at once
    // instead of waiting.
    if (!input) {
        process.setStandardInputFile(QProcess::nullDevice());
    }
    process.start(program, arguments);
    if (!process.waitForStarted(WlClipboard::kToolTimeoutMs)) {
        return {};
    }
    if (input) {
        process.write(*input);
        // Closing the write channel gives the tool end of input right after the bytes.
        process.closeWriteChannel();
    }
    if (!process.waitForFinished(WlClipboard::kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished(500);
        DebugLog::log("Clipboard: " + program.toStdString() + " did not answer within " +
                      std::to_string(WlClipboard::kToolTimeoutMs) + " ms");
        return {};
    }
    ToolRun run;
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!detaches) {
        run.output = process.readAllStandardOutput();
        run.errors = process.readAllStandardError();
    }
    return run;
}

// Plain text is kPlainTextType itself or any text/plain with parameters, such as
// "text/plain;charset=utf-8"; rfind at position 0 is a prefix test.
bool isPlainText(const std::string& type) {
    return type == kPlainTextType || type.rfind("text/plain;", 0) == 0;
}

}  // namespace

bool WlClipboard::toolsInstalled() {
    return !QStandardPaths::findExecutable("wl-copy").isEmpty() &&
           !QStandardPaths::findExecutable("wl-paste").isEmpty();
}

bool WlClipboard::copy(const std::string& type, const std::string& bytes, bool primary) {
    QStringList arguments;
    if (primary) {
        arguments << "--primary";
    }
    // Every plain-text flavour is offered as the UTF-8 type, so a write of kPlainTextType is
    // served, and read back, as text/plain;charset=utf-8.
    const std::string offered = isPlainText(type) ? kUtf8TextType : type;
    arguments << "--type" << QString::fromStdString(offered);
    const QByteArray input = QByteArray::fromStdString(bytes);
    if (!runTool("wl-copy", arguments, &input, true).ok) {
        DebugLog::log(std::string("Clipboard: wl-copy failed") +
                      (primary ? " (primary selection)" : ""));
        return false;
    }
    // What the compositor now hands out, as another application would ask for it.
    QStringList readBack{"--no-newline", "--type", QString::fromStdString(offered)};
    if (primary) {
        readBack.prepend("--primary");
    }
    const ToolRun back = runTool("wl-paste", readBack, nullptr, false);
    // --no-newline stops wl-paste from appending a newline, so the comparison is byte for byte;
    // any difference, including a failed read, makes the write count as failed.
    if (!back.ok || back.output != input) {
        DebugLog::log(std::string("Clipboard: wl-copy write not confirmed by read-back") +
                      (primary ? " (primary selection)" : ""));
        return false;
    }
    return true;
}

// The result of copy is dropped: setPlainText returns nothing, and failures are only logged.
void WlClipboard::setPlainText(const std::string& text) {
    copy(kPlainTextType, text, false);
}

std::optional<std::string> WlClipboard::plainText() {
    // Only plain text counts: asked for "text", wl-paste would hand out HTML or any other
    // text type as well.
    const std::vector<std::vector<std::string>> items = itemTypes();
    if (items.empty()) {
        return std::nullopt;
    }
    // Preference order: the UTF-8 type, then the bare plain type, then the X11 name. Only types
    // listed for the single item are asked for, and a failed fetch moves on to the next.
    for (const char* wanted : {kUtf8TextType, kPlainTextType, "UTF8_STRING"}) {
        if (std::find(items.front().begin(), items.front().end(), wanted) != items.front().end()) {
            const ToolRun run =
                runTool("wl-paste", {"--no-newline", "--type", wanted}, nullptr, false);
            if (run.ok) {
                return run.output.toStdString();
            }
        }
    }
    return std::nullopt;
}

// wl-paste --list-types prints one type per line. The result is one item holding every content
// type, or no item when the tool fails or lists nothing but empty lines and X11 protocol targets.
std::vector<std::vector<std::string>> WlClipboard::itemTypes() {
    const ToolRun run = runTool("wl-paste", {"--list-types"}, nullptr, false);
    if (!run.ok) {
        return {};
    }
    std::vector<std::string> types;
    for (const QByteArray& line : run.output.split('\n')) {
        const QByteArray type = line.trimmed();
        // X11 protocol targets, offered by XWayland owners, are not content.
        if (type.isEmpty() || type == "TARGETS" || type == "MULTIPLE" || type == "TIMESTAMP" ||
            type == "SAVE_TARGETS") {
            continue;
        }
        types.push_back(type.toStdString());
    }
    if (types.empty()) {
        return {};
    }
    return {types};
}

std::optional<std::string> WlClipboard::data(std::size_t item, const std::string& type) {
    // wl-paste exposes a single offer, so only item 0 exists.
    if (item != 0) {
        return std::nullopt;
    }
    const ToolRun run = runTool(
        "wl-paste", {"--no-newline", "--type", QString::fromStdString(type)}, nullptr, false);
    // Empty output counts as no data, so a type that serves zero bytes is reported as absent.
    if (!run.ok || run.output.isEmpty()) {
        return std::nullopt;
    }
    return run.output.toStdString();
}

// Run detached like every wl-copy run, so its output is not read; the result is not checked.
void WlClipboard::clear() {
    runTool("wl-copy", {"--clear"}, nullptr, true);
}

bool WlClipboard::writeItems(const std::vector<ClipboardItem>& items) {
    // An empty list clears and reports false; an empty first item clears and reports true.
    if (items.empty() || items.front().empty()) {
        clear();
        return !items.empty();
    }
    const ClipboardItem& item = items.front();
    auto chosen = std::find_if(item.begin(), item.end(),
                               [](const auto& entry) { return isPlainText(entry.first); });
    if (chosen == item.end()) {
        chosen = item.begin();
    }
    // Count of what is left out: the other types of the first item plus every further item. For
    // example, two items with three types in the first give 2 + 1 = 3.
    const std::size_t dropped = item.size() - 1 + (items.size() - 1);
    if (dropped > 0) {
        DebugLog::log("Clipboard: wl-copy offers one type; writing " + chosen->first +
                      " and leaving out " + std::to_string(dropped) + " other type(s)");
    }
    return copy(chosen->first, chosen->second, false);
}

// The primary flag adds --primary to both the write and its read-back.
bool WlClipboard::setPrimarySelection(const std::string& text) {
    return copy(kPlainTextType, text, true);
}
