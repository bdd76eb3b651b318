#pragma once

// In-memory stand-ins for the clipboard, key posting and child processes, for unit tests.
// Each records what was asked of it; a test plays the other application through the hooks.

#include "platform/Clipboard.h"
#include "platform/KeyPoster.h"
#include "platform/ProcessRunner.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A clipboard that holds items like the desktop one. A type listed in `unreadable` is
// declared by its item but yields no data (its owner can no longer produce it).
class MemoryClipboard : public Clipboard {
public:
    std::vector<ClipboardItem> items;
    std::vector<std::string> unreadable;
    // Text offered with no item behind it (some owners answer only the text request).
    std::optional<std::string> looseText;
    std::optional<std::string> primary;
    bool writable = true;
    int clears = 0;
    int writes = 0;

    void setPlainText(const std::string& text) override {
        if (!writable) {
            return;
        }
        clear();
        items = {{{kPlainTextType, text}}};
    }

    std::optional<std::string> plainText() override {
        if (looseText) {
            return looseText;
        }
        for (const ClipboardItem& item : items) {
            for (const auto& [type, bytes] : item) {
                if (type == kPlainTextType) {
                    return bytes;
                }
            }
        }
        return std::nullopt;
    }

    std::vector<std::vector<std::string>> itemTypes() override {
        std::vector<std::vector<std::string>> out;
        for (const ClipboardItem& item : items) {
            std::vector<std::string> types;
            for (const auto& entry : item) {
                types.push_back(entry.first);
            }
            out.push_back(types);
        }
        return out;
    }

    std::optional<std::string> data(std::size_t item, const std::string& type) override {
        if (item >= items.size()) {
            return std::nullopt;
        }
        for (const std::string& u : unreadable) {
            if (u == type) {
                return std::nullopt;
            }
        }
        for (const auto& [t, bytes] : items[item]) {
            if (t == type) {
                return bytes;
            }
        }
        return std::nullopt;
    }

    void clear() override {
        ++clears;
        items.clear();
        unreadable.clear();
        looseText.reset();
    }

    bool writeItems(const std::vector<ClipboardItem>& newItems) override {
        ++writes;
        if (!writable) {
            return false;
        }
        items = newItems;
        return true;
    }

    bool setPrimarySelection(const std::string& text) override {
        primary = text;
        return true;
    }

    // The value of `type` in the first item that has it.
    std::optional<std::string> find(const std::string& type) const {
        for (const ClipboardItem& item : items) {
            for (const auto& [t, bytes] : item) {
                if (t == type) {
                    return bytes;
                }
            }
        }
        return std::nullopt;
    }
};

// Records chords; `onChord` plays the focused application receiving one.
class RecordingKeyPoster : public KeyPoster {
public:
    bool isAvailable = true;
    bool schedules = true;
    std::vector<KeyChord> chords;
    std::function<void(KeyChord)> onChord;
    // Set: the desktop refused Quillo the keyboard, in these words.
    std::optional<std::string> refusalText;

    bool available() override { return isAvailable; }
    std::optional<std::string> refusal() override { return refusalText; }
    bool postChord(KeyChord chord, int, int) override {
        if (!schedules) {
            return false;
        }
        chords.push_back(chord);
        if (onChord) {
            onChord(chord);
        }
        return true;
    }
};

// Records runs and answers at once with `result` (or what `onRun` returns).
class RecordingProcessRunner : public ProcessRunner {
public:
    struct Run {
        std::string program;
        std::vector<std::string> arguments;
    };
    std::vector<Run> runs;
    std::map<std::string, bool> installed{{"xdotool", true}};
    ProcessResult result{
        .started = true, .timedOut = false, .exitCode = 0, .standardError = {}, .error = {}};
    std::function<ProcessResult(const Run&)> onRun;

    bool isInstalled(const std::string& program) override {
        auto it = installed.find(program);
        return it != installed.end() && it->second;
    }
    void run(const std::string& program, const std::vector<std::string>& arguments, int,
             std::function<void(ProcessResult)> done) override {
        runs.push_back({program, arguments});
        done(onRun ? onRun(runs.back()) : result);
    }
};
