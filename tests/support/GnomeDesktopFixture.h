#pragma once

// A test suite on one headless GNOME Shell, started once for all its cases (a desktop start
// is the slow part): the shell, the test's hands, a sound server fed from a WAV file, a local
// model hub with the tiny Whisper export as the model "small", and gnome-text-editor as the
// native field. Each case starts its own Quillo (startQuillo) as the user would, with a home
// of its own. Main thread.

#include "support/GnomeHands.h"
#include "support/LocalModelHub.h"
#include "support/QuilloHome.h"
#include "support/ScreenPixels.h"
#include "support/SoundServer.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"
#include "support/WavBytes.h"
#include "support/WaylandSession.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QRect>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testenv {

inline constexpr const char* kEditor = "gnome-text-editor";
// The native Qt field on KWin (tests/apps/QtTextField.cpp as a Wayland client), by the name it
// has on the accessibility bus.
inline constexpr const char* kQtField = "quillo_qt_text_field";

// Where a person finds Quillo's panels on the 1280×800 monitor: the overlay's 120 px dot 24 px
// above the bottom edge, in the middle; a result panel of 520×160 16 px from the top right
// corner.
inline const QRect kOverlayBox(640 - 60, 800 - 24 - 120, 120, 120);
inline const QRect kResultBox(1280 - 16 - 520, 16, 520, 160);

class GnomeDesktopFixture : public ::testing::Test {
protected:
    // One Quillo as the session's user starts it.
    class QuilloOnDesktop {
    public:
        QuilloOnDesktop(WaylandSession& session, std::filesystem::path home,
                        QProcessEnvironment env)
            : session_(session), home_(std::move(home)), env_(std::move(env)) {}

        void start() {
            process_ = session_.start(quilloExecutable(), {}, env_, home_ / "quillo.out");
        }
        std::string log() const {
            return readWholeFile(home_ / "state" / "Quillo" / "quillo.log") + "\n--- output ---\n" +
                   readWholeFile(home_ / "quillo.out");
        }
        bool logHas(const std::string& text) const {
            return readWholeFile(home_ / "state" / "Quillo" / "quillo.log").find(text) !=
                   std::string::npos;
        }
        bool waitForLog(const std::string& text,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
            return waitUntil([&] { return logHas(text); }, timeout);
        }
        // A `quillo` command run as the user runs it; its exit status.
        int command(const QStringList& arguments, QByteArray* err = nullptr) {
            return session_.run(quilloExecutable(), arguments, env_, nullptr, err, 15000);
        }
        bool running() const { return process_ && process_->state() != QProcess::NotRunning; }
        bool waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(15)) const {
            return waitUntil([&] { return !running(); }, timeout);
        }
        // Ends it the way a user without a tray can: `quillo quit`.
        void quit() {
            if (running()) {
                command({"quit"});
                if (!waitForExit()) {
                    process_->kill();
                    waitForExit();
                }
            }
        }
        const std::filesystem::path& home() const { return home_; }

    private:
        WaylandSession& session_;
        std::filesystem::path home_;
        QProcessEnvironment env_;
        QProcess* process_ = nullptr;
    };

    static void startDesktop(WaylandSession::Desktop desktop) { desktop_ = new Desktop(desktop); }
    static void stopDesktop() {
        delete desktop_;
        desktop_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(desktop_ != nullptr);
        ASSERT_TRUE(desktop_->error.empty()) << desktop_->error;
    }
    void TearDown() override {
        for (auto& quillo : quillos_) {
            quillo->quit();
        }
        quillos_.clear();
    }

    static WaylandSession& session() { return *desktop_->session; }
    static GnomeHands& hands() { return *desktop_->hands; }

    // A Quillo with a fresh home: Whisper "small" from the local hub, loaded at start,
    // onboarding done; the sound server's microphone.
    QuilloOnDesktop& startQuillo(const std::string& name, bool accessible = false) {
        const auto home = session().userDir("home-" + name);
        writeDictationSettings(home);
        session().giveToUser(home);
        QProcessEnvironment env = withHome(session().environment(), home);
        env.insert("PULSE_SERVER", desktop_->sound->address());
        env.insert("REGISTRY_URL", QString::fromStdString(desktop_->hub->url()));
        // Under XWayland in this headless session Qt did not join the accessibility bus by
        // itself (why was not looked into); its documented switch makes it, so that the test's
        // hands can press Quillo's buttons.
        if (accessible) {
            env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        }
        quillos_.push_back(std::make_unique<QuilloOnDesktop>(session(), home, env));
        quillos_.back()->start();
        return *quillos_.back();
    }

    // Whether the desktop's consent dialog for remote interaction is up.
    static bool consentDialogShown() {
        return hands().windows().find("\"Remote desktop\"") != std::string::npos;
    }

    // Answers the desktop's consent dialog for Quillo's remote-desktop request as the user
    // would: GNOME's dialog offers "Share" only once its "Allow remote interaction" switch is
    // on; "Cancel" refuses.
    static bool answerConsent(bool allow) {
        constexpr const char* dialog = "xdg-desktop-portal-gnome";
        if (!allow) {
            return waitUntil([&] { return hands().press(dialog, "Cancel"); },
                             std::chrono::seconds(30));
        }
        // The dialog may close before a press is answered: its leaving is what counts.
        return waitUntil(consentDialogShown, std::chrono::seconds(30)) &&
               waitUntil(
                   [&] {
                       if (hands().switchOn(dialog, "Allow remote interaction")) {
                           hands().press(dialog, "Share");
                       }
                       return !consentDialogShown();
                   },
                   std::chrono::seconds(30));
    }

    // The native field of this desktop, by its name on the accessibility bus: GNOME's text
    // editor, or on KWin the Qt one.
    static const char* field() { return desktop_->kwin ? kQtField : kEditor; }

    // Opens the field's application once (or brings it forward) and waits until its text
    // field has the focus.
    static bool focusEditor() {
        if (!desktop_->editor || desktop_->editor->state() == QProcess::NotRunning) {
            QProcessEnvironment env = session().environment();
            // Qt joins the accessibility bus only when asked on this headless session.
            env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
            desktop_->editor =
                desktop_->kwin
                    ? session().start(QString::fromStdString(
                                          (buildDir() / "tests" / "apps" / kQtField).string()),
                                      {"--mode", "textedit"}, env, desktop_->dir / "field.log")
                    : session().start(kEditor, {"--ignore-session"}, env,
                                      desktop_->dir / "editor.log");
        } else if (!hands().hasFocusedField(field())) {
            // Another window came in front of it (a new Quillo's): the person switches back.
            hands().keys("0xffe9+0xff09");  // Alt+Tab
        }
        return waitUntil([] { return hands().hasFocusedField(field()); }, std::chrono::seconds(30));
    }

    // The test sound on the microphone, from now until stopSpeech.
    static bool playSpeech() { return desktop_->sound->play(desktop_->speech); }
    static void stopSpeech() { desktop_->sound->stopPlaying(); }

    // Ends the field's application, as a person closes its window.
    static void closeEditor() {
        if (desktop_->editor && desktop_->editor->state() != QProcess::NotRunning) {
            desktop_->editor->terminate();
            desktop_->editor->waitForFinished(5000);
        }
    }

    // One dictation by `quillo start` and `quillo stop` over the test sound, as a key bound to
    // them would make it; `whileRecording` runs while the overlay shows. The text Quillo says
    // it pasted (the round-th paste of this Quillo), or empty.
    std::string dictate(QuilloOnDesktop& quillo, int round,
                        const std::function<void()>& whileRecording) {
        if (!desktop_->sound->play(desktop_->speech)) {
            ADD_FAILURE() << "the test sound did not play";
            return {};
        }
        QByteArray err;
        if (quillo.command({"start"}, &err) != 0) {
            ADD_FAILURE() << "quillo start: " << err.toStdString();
            return {};
        }
        const std::string pressed = "App: handlePress entered, state=";
        waitUntil([&] { return occurrences(quillo.log(), pressed) >= std::size_t(round); });
        // Held for as long as a person would speak the test sound's first words: the length of
        // the recording is part of what the dictation is.
        spin(std::chrono::milliseconds(1200));
        whileRecording();
        spin(std::chrono::milliseconds(1200));
        if (quillo.command({"stop"}, &err) != 0) {
            ADD_FAILURE() << "quillo stop: " << err.toStdString();
        }
        desktop_->sound->stopPlaying();
        // The pasted text as Quillo reports it once the paste is verified; a dictation that
        // did not land ends with the result panel instead, and has none.
        std::string pasted;
        waitUntil(
            [&] {
                const std::string log =
                    readWholeFile(quillo.home() / "state" / "Quillo" / "quillo.log");
                const std::size_t watches = occurrences(log, supportlines::kWatcherStarted);
                if (watches + occurrences(log, "HUD: result ") < std::size_t(round)) {
                    return false;
                }
                if (watches < std::size_t(round)) {
                    return true;
                }
                std::size_t at = 0;
                for (int seen = 0; seen < round; ++seen) {
                    at = log.find(supportlines::kWatcherStarted, seen == 0 ? 0 : at + 1);
                }
                const auto open = log.find("pasted=\"", at);
                const auto close = log.find('\n', open);
                if (open == std::string::npos || close == std::string::npos) {
                    return false;
                }
                pasted = log.substr(open + 8, close - open - 9);
                return true;
            },
            std::chrono::seconds(30));
        return pasted;
    }

    // Three dictations in a row into the focused native field, as a person makes them: each
    // lands exactly once (read back from the field), and a key typed after each comes after
    // everything the paste sent. While the first overlay shows, the field keeps the focus and
    // the compositor draws the overlay's dot at the bottom centre; screenshots are named after
    // `desktop`.
    void dictateThreeTimes(QuilloOnDesktop& quillo, const std::string& desktop) {
        std::string previous = hands().fieldText(field()).value_or("?");
        ASSERT_EQ(previous, "");
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE("dictation " + std::to_string(round));
            const std::string pasted = dictate(quillo, round, [&] {
                EXPECT_TRUE(hands().hasFocusedField(field())) << hands().windows();
                if (round == 1) {
                    const QImage shot = screenshot(desktop + "-overlay-over-field");
                    EXPECT_GT(countPixels(shot, kOverlayBox, red), 500);
                    EXPECT_EQ(countPixels(shot, kOverlayBox.translated(-300, 0), red), 0);
                }
            });
            ASSERT_FALSE(pasted.empty()) << quillo.log();
            // The words depend on the level the microphone heard; each dictation adds its own
            // once.
            const std::size_t expected = occurrences(previous, pasted) + 1;
            std::string now;
            const bool landed = waitUntil(
                [&] {
                    now = hands().fieldText(field()).value_or("?");
                    return occurrences(now, pasted) == expected;
                },
                std::chrono::seconds(20));
            EXPECT_TRUE(landed) << "field: " << now << "\n" << quillo.log();
            if (round == 1) {
                screenshot(desktop + "-pasted-into-field");
            }
            // Nothing lands later: a key typed now comes after everything the paste sent.
            ASSERT_TRUE(hands().keys("0xff57 0x21")) << hands().lastError();  // End, "!"
            const bool typedAfter = waitUntil([&] {
                now = hands().fieldText(field()).value_or("?");
                return !now.empty() && now.back() == '!';
            });
            EXPECT_TRUE(typedAfter) << now;
            EXPECT_EQ(occurrences(now, pasted), expected) << now;
            EXPECT_EQ(occurrences(now, "!"), static_cast<std::size_t>(round)) << now;
            previous = now;
        }
        const std::string log = quillo.log();
        EXPECT_EQ(occurrences(log, supportlines::kPasteStart), 3u) << log;
        EXPECT_EQ(occurrences(log, supportlines::kPasteAllTiersFailed), 0u) << log;
        // Only the three dictations pressed the key: a desktop that binds a lone Ctrl (Plasma)
        // also fires on the Ctrl of Quillo's own paste chord.
        EXPECT_EQ(occurrences(log, "App: handlePress entered"), 3u) << log;
    }

    // What the shell shows now, written into the build tree's screenshots/ to be looked at;
    // a null image when the shell took none.
    static QImage screenshot(const std::string& name) {
        const auto shot = session().userDir("shots") / (name + ".png");
        if (!hands().screenshot(shot)) {
            ADD_FAILURE() << "no screenshot: " << hands().lastError();
            return {};
        }
        std::error_code ignored;
        std::filesystem::copy_file(shot, screenshotDir() / (name + ".png"),
                                   std::filesystem::copy_options::overwrite_existing, ignored);
        return QImage(QString::fromStdString(shot.string())).convertToFormat(QImage::Format_RGB32);
    }

    // The clipboard as another application sets it: an X11 one through XWayland, or on KWin
    // (no X) a Wayland one.
    static void setClipboardText(const std::string& text) {
        QProcess* setter = desktop_->kwin
                               ? session().start("wl-copy", {}, session().environment())
                               : session().start("xclip", {"-selection", "clipboard", "-i"},
                                                 session().environment());
        setter->write(QByteArray::fromStdString(text));
        setter->closeWriteChannel();
        setter->waitForFinished(5000);
        waitUntil([&] { return clipboardText() == text; });
    }

    // The clipboard as another application reads it.
    static std::string clipboardText() {
        QByteArray out;
        if (desktop_->kwin) {
            session().run("wl-paste", {"--no-newline"}, session().environment(), &out);
        } else {
            session().run("xclip", {"-selection", "clipboard", "-o"}, session().environment(),
                          &out);
        }
        return out.toStdString();
    }

private:
    struct Desktop {
        explicit Desktop(WaylandSession::Desktop kind)
            : kwin(kind == WaylandSession::Desktop::kwin) {
            session = std::make_unique<WaylandSession>(kind);
            if (!session->ok()) {
                error = "desktop: " + session->error().toStdString();
                return;
            }
            dir = session->userDir("fixture");
            hands = std::make_unique<GnomeHands>(*session);
            if (!hands->ok()) {
                error = "hands: " + hands->error().toStdString();
                return;
            }
            // The shell starts in its overview; a person leaves it with Escape. KWin starts on
            // the desktop, and the test's keyboard there comes with the portal.
            if (!kwin) {
                hands->keys("0xff1b");
            }
            sound = std::make_unique<SoundServer>();
            if (!sound->ok()) {
                error = "sound: " + sound->error().toStdString();
                return;
            }
            openWayTo(sound->address().mid(QString("unix:").size()).toStdString());
            const auto hubRoot = hubServingWhisperSmall();
            hub = std::make_unique<LocalModelHub>(hubRoot);
            if (!hub->ok()) {
                error = "the local hub did not start";
                return;
            }
            speech = freshDir("speech") / "speech.wav";
            Wav wav;
            wav.data = pcm16(std::vector<std::int16_t>(16000 * 8, 7 * 512));
            std::ofstream(speech, std::ios::binary) << wav.bytes();
        }

        std::unique_ptr<WaylandSession> session;
        std::unique_ptr<GnomeHands> hands;
        std::unique_ptr<SoundServer> sound;
        std::unique_ptr<LocalModelHub> hub;
        std::filesystem::path dir;
        std::filesystem::path speech;
        QProcess* editor = nullptr;
        bool kwin = false;
        std::string error;
    };

    static inline Desktop* desktop_ = nullptr;
    std::vector<std::unique_ptr<QuilloOnDesktop>> quillos_;
};

}  // namespace testenv
