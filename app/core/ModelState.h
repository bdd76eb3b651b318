#pragma once

#include <QMetaType>

#include <string>

// The model state that both transcribers publish.
struct ModelState {
    enum class Kind { notLoaded, loading, downloading, ready, error };

    Kind kind = Kind::notLoaded;
    double progress = 0;  // downloading: fraction 0...1
    std::string message;  // error: the failure's description

    static ModelState notLoaded() { return {}; }
    static ModelState loading() { return {Kind::loading, 0, {}}; }
    static ModelState downloading(double progress) { return {Kind::downloading, progress, {}}; }
    static ModelState ready() { return {Kind::ready, 0, {}}; }
    static ModelState error(std::string message) { return {Kind::error, 0, std::move(message)}; }

    // Equal when the cases are equal and so are their payloads.
    bool operator==(const ModelState& other) const {
        if (kind != other.kind) {
            return false;
        }
        switch (kind) {
            case Kind::downloading:
                return progress == other.progress;
            case Kind::error:
                return message == other.message;
            default:
                return true;
        }
    }
};

// "notLoaded", "loading", "downloading(0.42)", "ready", "error(text)".
std::string describe(const ModelState& state);

Q_DECLARE_METATYPE(ModelState)
