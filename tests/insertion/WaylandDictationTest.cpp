// A dictation on a wlroots desktop, as a sway user runs it: headless sway, a GTK field under
// Wayland, and a key bound as the README says, whose press runs `quillo start` and whose
// release runs `quillo stop`. The text must land in the field once, through the compositor's
// virtual keyboard and data-control clipboard or the accessibility insert.

#include "core/AppSettings.h"
#include "support/LocalModelHub.h"
#include "support/QuilloHome.h"
#include "support/SoundServer.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"
#include "support/WavBytes.h"
#include "support/WaylandSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <fstream>
#include <sstream>

namespace {

using testenv::occurrences;
using testenv::quilloExecutable;

using testenv::FieldReport;
using testenv::openWayTo;

// The README's lines for sway users: the key starts a dictation and its release ends it.
// Quillo's panels need no window rules: they sit on the compositor's overlay layer.
std::string swayLinesFromTheReadme() {
    const std::string quillo = quilloExecutable().toStdString();
    return "bindsym --no-repeat Menu exec " + quillo + " start\n" + "bindsym --release Menu exec " +
           quillo + " stop\n";
}

// What a person does after starting Quillo, whose window (sway has no tray) takes the focus:
// click back into the field. Through sway's own IPC, on the field's window title.
bool focusTheField(testenv::WaylandSession& session) {
    QProcessEnvironment env = session.environment();
    const QStringList sockets = QDir(env.value("XDG_RUNTIME_DIR"))
                                    .entryList({"sway-ipc.*.sock"}, QDir::System | QDir::Files);
    if (sockets.isEmpty()) {
        return false;
    }
    env.insert("SWAYSOCK", QDir(env.value("XDG_RUNTIME_DIR")).filePath(sockets.front()));
    return session.run("swaymsg", {"[title=\"Quillo test field\"] focus"}, env) == 0;
}

}  // namespace

TEST(WaylandDictation, TheKeyBoundToStartAndStopPastesOnceIntoAGtkFieldOnSway) {
    testenv::WaylandSession session(swayLinesFromTheReadme());
    ASSERT_TRUE(session.ok()) << session.error().toStdString();
    testenv::SoundServer sound;
    ASSERT_TRUE(sound.ok()) << sound.error().toStdString();
    openWayTo(sound.address().mid(QString("unix:").size()).toStdString());

    // The tiny Whisper export fixture as the repository of the model "small".
    const auto hubRoot = testenv::hubServingWhisperSmall();
    testenv::LocalModelHub hub(hubRoot);
    ASSERT_TRUE(hub.ok());

    const auto home = session.userDir("home");
    testenv::writeDictationSettings(home);
    const auto speech = testenv::freshDir("speech") / "speech.wav";
    {
        testenv::Wav wav;
        wav.data = testenv::pcm16(std::vector<std::int16_t>(16000 * 8, 7 * 512));
        std::ofstream(speech, std::ios::binary) << wav.bytes();
    }
    session.giveToUser(home);

    QProcessEnvironment env = testenv::withHome(session.environment(), home);
    env.insert("PULSE_SERVER", sound.address());
    env.insert("REGISTRY_URL", QString::fromStdString(hub.url()));
    const auto logFile = home / "state" / "Quillo" / "quillo.log";
    auto logHas = [&](const std::string& text) {
        return testenv::readWholeFile(logFile).find(text) != std::string::npos;
    };

    FieldReport field;
    std::string failure;
    ASSERT_TRUE(testenv::startWaylandGtkField(session, field, &failure))
        << "the GTK field never had the focus: " << failure;

    QProcess* quillo = session.start(quilloExecutable(), {}, env, home / "quillo.out");
    ASSERT_TRUE(quillo->waitForStarted(5000));
    namespace lines = testenv::supportlines;
    ASSERT_TRUE(
        testenv::waitUntil([&] { return logHas(lines::kWhisperReady); }, std::chrono::seconds(60)))
        << testenv::readWholeFile(logFile) << testenv::readWholeFile(home / "quillo.out");
    EXPECT_TRUE(logHas(std::string(lines::kPasteSession) +
                       "Wayland (sway, wlroots); keys through wtype (virtual keyboard)"));
    EXPECT_TRUE(logHas(std::string(lines::kClipboardPath) + "data-control (wl-copy, wl-paste)"));
    ASSERT_TRUE(focusTheField(session));

    ASSERT_TRUE(sound.play(speech));
    // The user holds the bound key for two and a half seconds: sway runs `quillo start` on the
    // press and `quillo stop` on the release.
    QByteArray err;
    ASSERT_EQ(
        session.run("wtype", {"-P", "Menu", "-s", "2500", "-p", "Menu"}, env, nullptr, &err, 15000),
        0)
        << err.toStdString();
    sound.stopPlaying();

    // The pasted text as Quillo reports it once the paste is verified (the fixture's words
    // depend on the level the microphone heard; the paste is what is tested here).
    const std::string pastedMark = lines::kWatcherStarted;
    std::string pasted;
    const bool landed = testenv::waitUntil(
        [&] {
            field.read();
            const std::string log = testenv::readWholeFile(logFile);
            const auto at = log.find(pastedMark);
            if (at == std::string::npos) {
                return false;
            }
            const auto open = log.find("pasted=\"", at);
            const auto close = log.find('\n', open);
            pasted = log.substr(open + 8, close - open - 9);
            return !pasted.empty() && field.text == pasted;
        },
        std::chrono::seconds(30));
    // Whatever tier landed it, no later one may paste it again: a key typed now arrives after
    // everything the paste sent, so a second copy would show up in front of it.
    ASSERT_EQ(session.run("wtype", {"-k", "End", "!"}, env, nullptr, &err, 15000), 0)
        << err.toStdString();
    const bool typedAfter = testenv::waitUntil([&] {
        field.read();
        return field.text == pasted + "!";
    });
    const std::string log = testenv::readWholeFile(logFile);
    EXPECT_TRUE(landed) << "field: " << field.text << "\n" << log;
    EXPECT_TRUE(typedAfter) << "field: " << field.text << "\n" << log;
    EXPECT_EQ(occurrences(log, lines::kReleaseSignal), 1u) << log;
    EXPECT_EQ(occurrences(log, lines::kPasteStart), 1u) << log;

    // The settings page, with the rows this session adds to its system section, opens on
    // Wayland without taking Quillo down.
    ASSERT_EQ(session.run(quilloExecutable(), {"show", "settings"}, env, nullptr, &err, 15000), 0)
        << err.toStdString();
    // A second request is answered only by an instance that came through building the first.
    EXPECT_EQ(session.run(quilloExecutable(), {"show", "settings"}, env, nullptr, &err, 15000), 0)
        << err.toStdString() << testenv::readWholeFile(home / "quillo.out");
    EXPECT_EQ(quillo->state(), QProcess::Running) << testenv::readWholeFile(home / "quillo.out");
}
