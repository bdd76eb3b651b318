#pragma once

// A home of its own for a Quillo that a desktop test starts as its user would: settings for a
// dictation with the tiny Whisper export ("small", loaded at start, onboarding done), the
// environment that points Quillo at that home, and the GTK test field's reports. Header only;
// main thread.

#include "core/AppSettings.h"
#include "support/TestEnvironment.h"
#include "support/WaylandSession.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace testenv {

// Writes the settings of a dictation with the Whisper model "small", in a Russian interface,
// into `home`.
inline void writeDictationSettings(const std::filesystem::path& home) {
    AppSettings settings(
        QString::fromStdString((home / "config" / "Quillo" / "Quillo.conf").string()));
    settings.setSttEngineRaw("sonabel");
    settings.setModelName("small");
    settings.setEagerLoad(true);
    settings.setOnboardingDone(true);
    // The tests find the windows' texts in Russian, whatever the desktop's language.
    settings.setInterfaceLanguage("ru");
    settings.sync();
}

// `base` with HOME and the XDG folders in `home`.
inline QProcessEnvironment withHome(QProcessEnvironment base, const std::filesystem::path& home) {
    base.insert("HOME", QString::fromStdString(home.string()));
    base.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    base.insert("XDG_STATE_HOME", QString::fromStdString((home / "state").string()));
    base.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    return base;
}

// `base` with HOME and the XDG folders in `home`, whose settings hold only the Russian
// interface: the tests find the windows' texts in Russian, whatever the desktop's language.
inline QProcessEnvironment withRussianHome(QProcessEnvironment base,
                                           const std::filesystem::path& home) {
    AppSettings settings(
        QString::fromStdString((home / "config" / "Quillo" / "Quillo.conf").string()));
    settings.setInterfaceLanguage("ru");
    settings.sync();
    return withHome(std::move(base), home);
}

// The test's sound server runs as the caller; a session's user must reach its socket.
inline void openWayTo(const std::filesystem::path& socket) {
    for (std::filesystem::path dir = socket.parent_path(); dir != dir.root_path();
         dir = dir.parent_path()) {
        std::error_code ignored;
        std::filesystem::permissions(dir, std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add, ignored);
        if (dir == std::filesystem::temp_directory_path()) {
            break;
        }
    }
}

// The GTK field's reports ("READY", "TEXT [json]" lines on its standard output).
struct FieldReport {
    QProcess* process = nullptr;
    QByteArray buffer;
    std::string text;
    bool ready = false;

    void read() {
        buffer += process->readAllStandardOutput();
        for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
            const QByteArray line = buffer.left(end);
            buffer.remove(0, end + 1);
            if (line.startsWith("READY")) {
                ready = true;
            } else if (line.startsWith("TEXT ")) {
                text = QJsonDocument::fromJson(line.mid(5)).array().at(0).toString().toStdString();
            }
        }
    }
};

// Starts the GTK test field (a single-line entry) as a native Wayland window of `session`
// and waits until it has the keyboard focus; false (with what it said) when it never had.
inline bool startWaylandGtkField(WaylandSession& session, FieldReport& field,
                                 std::string* failure = nullptr) {
    QProcessEnvironment env = session.environment();
    env.insert("GDK_BACKEND", "wayland");
    field.process = session.start(
        "/usr/bin/python3",
        {QString::fromStdString((sourceDir() / "tests" / "apps" / "gtk_text_field.py").string()),
         "--mode", "entry"},
        env);
    const bool ready = waitUntil(
        [&] {
            field.read();
            return field.ready;
        },
        std::chrono::seconds(20));
    if (!ready && failure) {
        *failure = field.process->readAllStandardError().toStdString();
    }
    return ready;
}

}  // namespace testenv
