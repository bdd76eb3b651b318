// The floating panels, the recording overlay, the tray menu, the main window's opener and the
// edit-and-learn window, on a private desktop: the controller runs on fakes, the panels are
// the real widgets. Each panel state is also written as a screenshot into the build tree
// (screenshots/), to be looked at.

#include "HudRig.h"
#include "core/AppController.h"
#include "core/AudioRecorder.h"
#include "fakes/ControllerFakes.h"
#include "platform/AudioCapture.h"
#include "platform/linux/PulseAudioServer.h"
#include "support/DesktopSession.h"
#include "support/ScreenPixels.h"
#include "support/SoundServer.h"
#include "support/TestEnvironment.h"
#include "support/TextFieldApp.h"
#include "transcription/TranscriberFactory.h"
#include "ui/EditAndLearnWindow.h"
#include "ui/FloatingPanel.h"
#include "ui/HUDManager.h"
#include "ui/RecordingOverlay.h"
#include "ui/StatusItem.h"
#include "ui/Toasts.h"
#include "ui/WindowOpener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <filesystem>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using State = AppController::State;

namespace {

// Each call yields a Quillo.conf path inside the directory that testenv::freshDir("settings")
// returns, so a rig or AppSettings built on it does not start from a file written by an earlier
// test.
QString settingsFile() {
    return QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string());
}

using testenv::screenshotDir;

// Writes what the panel shows, as the screen has it, under `name`.png.
void screenshot(QWidget* panel, const std::string& name) {
    // A null panel fails this helper at once and names the shot; gtest's ASSERT only returns from
    // screenshot(), so the calling test goes on.
    ASSERT_NE(panel, nullptr) << name;
    // Layouts and repaints that are still posted land before the picture is taken.
    testenv::runQueuedEvents();
    // grab() renders the widget itself rather than reading the screen, so a window lying over the
    // panel does not spoil the picture.
    const QPixmap shot = panel->grab();
    // A failed save, for example an unwritable screenshots directory, is a non-fatal failure
    // tagged with the shot's name.
    EXPECT_TRUE(shot.save(QString::fromStdString((screenshotDir() / (name + ".png")).string())))
        << name;
}

// Every label's text inside a widget, in layout order.
bool showsText(QWidget* root, const QString& text) {
    // Walks every QLabel below root, at any depth, and answers true on the first one that would be
    // visible with root and whose text is exactly equal to text; substrings and hidden labels do
    // not count.
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root) && label->text() == text) {
            return true;
        }
    }
    return false;
}

// Whether the screen shows the recording overlay's red dot at `point` (global coordinates).
bool overlayDrawnAt(QPoint point) {
    // Reads a 5×5 square of the real screen centred on point (from x−2, y−2), so this sees what
    // the compositor actually shows, not what the widget believes it drew.
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, point.x() - 2, point.y() - 2, 5, 5)
                              .toImage();
    // One red pixel among the 25 is enough; colours that testenv::red does not match leave the
    // count at zero and the answer false.
    return testenv::countPixels(screen, screen.rect(), testenv::red) > 0;
}

// The _NET_WM_WINDOW_TYPE of a window, as xprop reports it.
std::string windowType(QWidget* window) {
    QByteArray out;
    // xprop runs against the shared test desktop's environment with the window's native id, and
    // its whole standard output is returned for substring checks.
    testenv::runProgram("xprop", {"-id", QString::number(window->winId()), "_NET_WM_WINDOW_TYPE"},
                        testenv::sharedDesktop().environment(), &out);
    return out.toStdString();
}

// The default id 41 marks a record that was stored; passing std::nullopt gives one that never was.
// finalText is empty, so the edit window opens on appliedText.
TranscriptionRecord sampleRecord(std::optional<std::int64_t> id = 41) {
    TranscriptionRecord r;
    r.id = id;
    r.rawText = "привет квило как дела";
    r.appliedText = "Привет, Квилло! Как дела?";
    r.finalText = "";
    // Read back by the edit window test as "3с · 412 мс": the 3.9 seconds shows as 3, not 4.
    r.durationSeconds = 3.9;
    r.processingMs = 412;
    return r;
}

}  // namespace

// ---- Texts of the tables ----

TEST(HudTexts, ReadyToastForEveryEngineState) {
    struct Case {
        ModelState state;
        Symbol symbol;
        QString title;
        QString subtitle;
    };
    const QString key = QStringLiteral("Caps Lock");
    // Each engine state maps to one icon, title and subtitle; the progress is cut rather than
    // rounded, so 0.427 reads as 42%.
    const Case cases[] = {
        {ModelState::downloading(0.427), Symbol::arrowDownCircle, "Загрузка модели: 42%",
         "При первом запуске ~652 МБ из хаба моделей"},
        {ModelState::error("нет сети"), Symbol::exclamationmarkTriangleFill,
         "Ошибка загрузки модели: нет сети", "Проверь интернет; модель кэшируется один раз"},
        {ModelState::notLoaded(), Symbol::arrowDownCircle, "Загрузка модели (~652 МБ)…",
         "При первом запуске ~652 МБ из хаба моделей"},
        {ModelState::loading(), Symbol::arrowDownCircle, "Чтение модели с диска…",
         "Модель загружается в память — несколько секунд. Потом мгновенно."},
        {ModelState::ready(), Symbol::checkmarkCircleFill, "Quillo готов",
         "Зажми Caps Lock в любом приложении"},
    };
    for (const Case& c : cases) {
        // 652'000'000 bytes is what makes the expected titles and subtitles read "~652 МБ".
        const ToastLook look = readyToastLook(c.state, key, 652'000'000);
        EXPECT_EQ(look.symbol, c.symbol) << describe(c.state);
        EXPECT_EQ(look.title, c.title) << describe(c.state);
        EXPECT_EQ(look.subtitle, c.subtitle) << describe(c.state);
    }
    EXPECT_EQ(resultStatusLook(PasteOutcome::pending).title, "Вставка…");
    EXPECT_EQ(resultStatusLook(PasteOutcome::pasted).title, "Вставлено");
    EXPECT_EQ(resultStatusLook(PasteOutcome::pasted).subtitle, "");
    // A desktop that refused Quillo the keys is named as the reason, not a missing field.
    const QString refused = "Рабочий стол не разрешил Quillo нажимать клавиши";
    // With a reason passed, clipboardOnly takes the refusal title and uses the reason itself as
    // the subtitle; without one it falls back to the missing-field title below.
    EXPECT_EQ(resultStatusLook(PasteOutcome::clipboardOnly, refused).title, "Вставка не разрешена");
    EXPECT_EQ(resultStatusLook(PasteOutcome::clipboardOnly, refused).subtitle, refused);
    EXPECT_EQ(resultStatusLook(PasteOutcome::clipboardOnly).title, "Поле ввода не найдено");
    // Keys sent where nobody could look are not called a paste.
    EXPECT_EQ(resultStatusLook(PasteOutcome::sentUnverified).title,
              "Ctrl+V нажат, вставка не проверена");
    // An unknown size is left out rather than guessed.
    EXPECT_EQ(readyToastLook(ModelState::notLoaded(), key, std::nullopt).title, "Загрузка модели…");
    // The size text of the ready toast uses a dot for the decimal, while the download progress
    // line below writes "1,5 ГБ" with a comma.
    EXPECT_EQ(downloadSizeText(1'500'000'000), "~1.5 ГБ");
}

TEST(HudTexts, TheSizeShownIsTheSelectedEnginesOwn) {
    AppSettings settings(settingsFile());
    // The size comes from the transcriber that makeTranscriber builds for the engine, so this
    // checks the value actually reaching the toast, not a fixed string.
    const auto parakeet = makeTranscriber(STTEngine::parakeet, settings);
    ASSERT_TRUE(parakeet->downloadBytes().has_value())
        << "the Parakeet set's size must reach the toast";
    EXPECT_EQ(
        readyToastLook(ModelState::notLoaded(), "Fn", parakeet->downloadBytes()).title,
        downloadSizeText(*parakeet->downloadBytes()).prepend("Загрузка модели (").append(")…"));
    // Guards against a size that is present but trivially small, which the title comparison alone
    // would let through.
    EXPECT_GT(*parakeet->downloadBytes(), 100'000'000);
    // The Whisper engine names the size of the chosen model, not the Parakeet set's.
    settings.setModelName(std::string(rawValue(WhisperModelChoice::small)));
    const auto whisper = makeTranscriber(STTEngine::sonabel, settings);
    ASSERT_TRUE(whisper->downloadBytes().has_value());
    EXPECT_EQ(readyToastLook(ModelState::notLoaded(), "Fn", whisper->downloadBytes()).title,
              "Загрузка модели (~480 МБ)…");
}

// 0.477 progress, 310 of 650 MB at 4.2 MB/s with 81 seconds left: the expected texts show 47% and
// "осталось 2 мин", so the leftover seconds are rounded up to whole minutes.
static ModelState downloadingWithBytes() {
    DownloadStatus status(0.477);
    status.doneBytes = 310'000'000;
    status.totalBytes = 650'000'000;
    status.bytesPerSecond = 4'200'000;
    status.secondsLeft = 81;
    return ModelState::downloading(status);
}

TEST(HudTexts, LoadingIndicatorNamesTheChosenKey) {
    struct Case {
        ModelState state;
        QString title;
        QString subtitle;
    };
    // 0.999 is shown as 99%: the percentage is cut, never rounded up to a 100% that would claim
    // the download is done.
    const Case cases[] = {
        {ModelState::downloading(0.999), "Загрузка модели — 99%", "Из хаба моделей, один раз"},
        {ModelState::error("диск полон"), "Ошибка: диск полон",
         "Нажми «Повторить» или открой меню → Настройки"},
        {downloadingWithBytes(), "Загрузка модели — 47%",
         "310 из 650 МБ · 4,2 МБ/с · осталось 2 мин"},
        {ModelState::error("x", {ModelFailure::Kind::hubUnreachable, "https_proxy=http://p:3128"}),
         "Хаб моделей недоступен", "Проверь подключение к сети. Прокси: https_proxy=http://p:3128"},
        {ModelState::error("x", {ModelFailure::Kind::hubUnreachable, ""}), "Хаб моделей недоступен",
         "Проверь подключение к сети и нажми «Повторить»"},
        {ModelState::error("x", {ModelFailure::Kind::diskFull,
                                 "/home/u/.local/share/Tessaro/Models", 1'200'000'000}),
         "Не хватает места на диске",
         "Нужно ещё 1,2 ГБ в /home/u/.local/share/Tessaro/Models. Освободи место и нажми "
         "«Повторить»"},
        {ModelState::notLoaded(), "Подготовка модели…", "Сейчас начнётся"},
        {ModelState::loading(), "Чтение модели с диска…",
         "Модель загружается в память — обычно несколько секунд. Дальше — мгновенно."},
        {ModelState::ready(), "Готово", "Зажми правый Alt (AltGr) для записи"},
    };
    for (const Case& c : cases) {
        // Every case passes the same key label, and the ready row has to repeat it word for word.
        const ToastLook look = loadingIndicatorLook(c.state, QStringLiteral("правый Alt (AltGr)"));
        EXPECT_EQ(look.title, c.title) << describe(c.state);
        EXPECT_EQ(look.subtitle, c.subtitle) << describe(c.state);
    }
    // A desktop without a tray has no menu to open: the text names what the user can do there.
    EXPECT_EQ(loadingIndicatorLook(ModelState::error("диск полон"), "F8", false).subtitle,
              "Нажми «Повторить» или открой Quillo из меню приложений → Настройки");
    // Every failure offers to try again; nothing else does.
    EXPECT_EQ(loadingIndicatorAction(ModelState::error("x")), "Повторить");
    // An active download gets an empty action, which the panel test reads as a hidden button.
    EXPECT_EQ(loadingIndicatorAction(downloadingWithBytes()), "");
}

TEST(HudTexts, DownloadProgressLineInRussianUnits) {
    struct Case {
        std::int64_t done, total;
        double speed, left;
        QString text;
    };
    // Zero totals give an empty line; speed 0 drops the speed and time parts; a left value of −1
    // drops the time. 3800 s reads as "1 ч 4 мин", 63.3 minutes rounded up, and 42 s stays in
    // seconds.
    const Case cases[] = {
        {0, 0, 0, -1, ""},
        {310'000'000, 650'000'000, 0, -1, "310 из 650 МБ"},
        {310'000'000, 650'000'000, 4'200'000, 81, "310 из 650 МБ · 4,2 МБ/с · осталось 2 мин"},
        {300'000'000, 1'500'000'000, 12'400'000, 42, "0,3 из 1,5 ГБ · 12 МБ/с · осталось 42 с"},
        {5'000'000, 650'000'000, 850'000, 3800, "5 из 650 МБ · 850 КБ/с · осталось 1 ч 4 мин"},
    };
    for (const Case& c : cases) {
        DownloadStatus status(0.5);
        status.doneBytes = c.done;
        status.totalBytes = c.total;
        status.bytesPerSecond = c.speed;
        status.secondsLeft = c.left;
        // secondsLeft and bytesPerSecond are set field by field, so each case can leave out
        // exactly the part it wants absent.
        EXPECT_EQ(downloadProgressText(status), c.text) << c.text.toStdString();
    }
}

TEST(HudTexts, LearnedToastGrowsWithTheCorrectionsUpToFourRows) {
    struct Case {
        std::size_t count;
        int height;
        QString title;
    };
    // Heights grow by 22 per row from 86 for one row and stop at 152 for four; five corrections
    // keep 152 while the title still carries the full count.
    for (const Case& c :
         {Case{1, 86, "Добавлено в словарь"}, Case{2, 108, "Добавлено в словарь — 2"},
          Case{3, 130, "Добавлено в словарь — 3"}, Case{4, 152, "Добавлено в словарь — 4"},
          Case{5, 152, "Добавлено в словарь — 5"}}) {
        EXPECT_EQ(learnedToastHeight(c.count), c.height) << c.count;
        // One correction gets the bare title; two or more add " — n".
        EXPECT_EQ(learnedTitle(c.count), c.title) << c.count;
    }
}

// ---- Panels ----

TEST(HudPanels, ResultHudForEveryOutcomeShowsItsStatusAndTheText) {
    struct Case {
        PasteOutcome outcome;
        QString title;
        QString subtitle;
    };
    // Each outcome has its own wording; sentUnverified and notDelivered deliberately avoid calling
    // the text pasted.
    const Case cases[] = {
        {PasteOutcome::pastedNoAutoLearn, "Вставлено",
         "В этом приложении автообучение недоступно. Жми Edit & Learn, чтобы добавить исправление "
         "в словарь "
         "вручную."},
        {PasteOutcome::clipboardOnly, "Поле ввода не найдено",
         "Поставь курсор в нужное поле и нажми Ctrl+V — текст в буфере"},
        {PasteOutcome::failed, "Авто-вставка не сработала",
         "Нажми Ctrl+V в активном поле — текст в буфере"},
        // Nobody saw where the keys went: not called a paste.
        {PasteOutcome::sentUnverified, "Ctrl+V нажат, вставка не проверена",
         "Поле ввода не видно службе доступности. Если текста в поле нет — нажми Ctrl+V: текст в "
         "буфере"},
        // Ctrl+V would paste something else here: the text is reached through the history.
        {PasteOutcome::notDelivered, "Текст не вставлен",
         "Буфер обмена недоступен. Текст сохранён в истории: нажми Edit & Learn, чтобы "
         "скопировать его"},
    };
    // The same rig, and so the same result panel, serves every case in turn, so each dictation has
    // to overwrite the previous title and subtitle.
    HudRig r;
    r.make();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(toString(c.outcome)));
        r.dictate("Привет, мир", c.outcome);
        FloatingPanel* panel = r.hud->resultPanel();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(panel->isVisible());
        // The result card has a fixed size whatever the text, which the long text at the end
        // relies on.
        EXPECT_EQ(panel->size(), QSize(520, 160));
        auto* hud = panel->findChild<ResultHUD*>();
        ASSERT_NE(hud, nullptr);
        EXPECT_EQ(hud->title(), c.title);
        EXPECT_EQ(hud->subtitle(), c.subtitle);
        EXPECT_EQ(hud->shownText(), "Привет, мир");
        screenshot(panel, "result-" + std::string(toString(c.outcome)));
    }

    // Auto-paste off: the text is on the clipboard and the HUD says so.
    r.rig.settings->setAutoPaste(false);
    r.dictate(
        "Очень длинный текст диктовки, который не помещается в три строки карточки результата и "
        "потому "
        "обрезается в конце многоточием, чтобы карточка не росла и не закрывала экран пользователю "
        "ещё больше, чем нужно для того, чтобы прочитать начало.");
    auto* hud = r.hud->resultPanel()->findChild<ResultHUD*>();
    ASSERT_NE(hud, nullptr);
    // The controller is idle before the panel is shown again with the new result.
    ASSERT_TRUE(testenv::waitUntil([&] {
        return r.hud->resultPanel()->isVisible() && hud->title() == "Скопировано в буфер";
    }));
    EXPECT_EQ(hud->title(), "Скопировано в буфер");
    EXPECT_EQ(hud->subtitle(), "Авто-вставка отключена в настройках");
    screenshot(r.hud->resultPanel(), "result-skipped-long-text");
}

TEST(HudPanels, ASecondResultReusesThePanelAndRestartsItsCountdown) {
    HudRig r;
    r.rig.settings->setAutoPaste(false);
    // resultMs shortens the result panel's countdown to 900 ms so the test can run past it.
    r.make({.resultMs = 900});
    r.dictate("первый");
    FloatingPanel* panel = r.hud->resultPanel();
    ASSERT_NE(panel, nullptr);
    // Kept to check that the second showing neither moves nor re-places the panel.
    const QPoint place = panel->pos();
    QElapsedTimer clock;
    clock.start();
    // Half a second into the first showing, well before its 900 ms end.
    testenv::spin(std::chrono::milliseconds(500));
    // The second result is shown no earlier than this.
    const qint64 second = clock.elapsed();
    r.dictate("второй");
    EXPECT_EQ(r.hud->resultPanel(), panel) << "one panel for every result";
    EXPECT_EQ(panel->pos(), place);
    EXPECT_EQ(panel->findChild<ResultHUD*>()->shownText(), "второй");

    // Past the first showing's end, the second is still up; it goes at its own end.
    testenv::spin(std::chrono::milliseconds(std::max<qint64>(0, 1100 - clock.elapsed())));
    EXPECT_TRUE(panel->isVisible()) << "the first showing's hide cut the second one short";
    // The hide must still come, within three seconds.
    ASSERT_TRUE(testenv::waitUntil([&] { return !panel->isVisible(); }, std::chrono::seconds(3)));
    // At least 850 ms from the second result to the hide: the full 900 ms countdown restarted for
    // the second showing, with 50 ms of slack for timers.
    EXPECT_GE(clock.elapsed() - second, 850);
}

// A press that could not record says why and what to do next, in a panel that fits its text.
TEST(HudPanels, APressThatCannotRecordShowsWhyAndTheNextStep) {
    struct Case {
        std::string name;
        AudioError error;
        bool byPermission;  // refused by the microphone check rather than by the recorder
        QString title;
    };
    const std::vector<Case> cases = {
        {"microphone-denied", AudioError::captureDenied("Access denied"), true,
         "Нет доступа к микрофону"},
        {"microphone-missing", AudioError::noActiveInputFound(), false, "Микрофон недоступен"},
        {"sound-server-gone", AudioError::soundServerMissing("Connection refused"), false,
         "Звуковой сервер недоступен"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HudRig r;
        // Shown even in quiet mode: otherwise the press would do nothing without a word.
        r.rig.settings->setQuietMode(true);
        r.make();
        if (c.byPermission) {
            // Denial through the microphone check stops the press before the recorder is asked.
            r.rig.microphone.current = MicrophoneStatus::denied;
        } else {
            // The recorder fake fails with the error's localized text, which then becomes the
            // controller's error state.
            r.rig.recorder.failure = c.error.localizedDescription;
        }
        r.rig.hotkeys.press();
        // The state must carry exactly the localized description, so the panel and the controller
        // agree on what went wrong.
        ASSERT_EQ(r.controller().state(), State::error(c.error.localizedDescription));
        FloatingPanel* panel = r.hud->problemPanel();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(panel->isVisible());
        auto* toast = panel->findChild<StatusToast*>();
        ASSERT_NE(toast, nullptr);
        EXPECT_EQ(toast->title(), c.title);
        EXPECT_THAT(toast->subtitle().toStdString(), HasSubstr("нажми клавишу снова"));
        // The hint is a sentence of its own that starts with a capital letter, not the tail of the
        // title.
        EXPECT_TRUE(toast->subtitle().at(0).isUpper());
        // Every line of the hint inside the card.
        for (QLabel* label : toast->findChildren<QLabel*>()) {
            // Empty labels and labels holding a pixmap, such as the icon, are skipped; only labels
            // with text are measured.
            if (!label->text().isEmpty() && label->pixmap().isNull()) {
                // heightForWidth at the label's real width is the height its wrapped text needs; a
                // larger value means the last lines are clipped.
                EXPECT_LE(label->heightForWidth(label->width()), label->height())
                    << label->text().toStdString();
                // The text stays at least 4 pixels above the toast's bottom edge, inside the
                // card's rounded frame.
                EXPECT_LE(label->geometry().bottom(), toast->height() - 4)
                    << label->text().toStdString();
            }
        }
        screenshot(panel, "problem-" + c.name);

        // Fixed: the next press records and the panel goes.
        r.rig.microphone.current = MicrophoneStatus::authorized;
        r.rig.recorder.failure.reset();
        r.rig.hotkeys.press();
        // recording(0) is the state right after a press that started capture, with no level
        // reported yet.
        EXPECT_EQ(r.controller().state(), State::recording(0));
        // A successful press takes the problem panel away on its own; nothing else hides it here.
        EXPECT_FALSE(panel->isVisible());
    }
}

// The real sound server dies while nothing records: the problem panel says so once, in quiet
// mode too, and goes when the server is back; the next press records.
TEST(HudPanels, ASoundServerGoneWhileIdleIsShownOnceAndItsReturnTakesThePanelAway) {
    testenv::SoundServer sound;
    // The test needs a real sound server it can kill and restart; without one there is nothing to
    // test.
    ASSERT_TRUE(sound.ok()) << sound.error().toStdString();
    // The real PulseAudioServer below connects to the server named by PULSE_SERVER, so this points
    // it at the test's own server.
    setenv("PULSE_SERVER", sound.address().toUtf8().constData(), 1);
    // The destructor clears PULSE_SERVER on every way out of the test, including a failed ASSERT
    // that returns early.
    struct Unset {
        ~Unset() { unsetenv("PULSE_SERVER"); }
    } unset;
    testenv::LogCapture log;
    // Counts the captured log lines that begin with the given text; the checks below use it to
    // make sure each event is logged exactly once.
    const auto logged = [&](const std::string& start) {
        const auto lines = log.messages();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.starts_with(start); });
    };
    // Declared before the rig: the controller goes first, the server it watched last.
    PulseAudioServer pulse;
    AppSettings recorderSettings(settingsFile());
    // A real recorder on the real server connection, in place of the fake, so the loss and return
    // of the server come from the server itself.
    AudioRecorder recorder(pulse, recorderSettings);
    HudRig r;
    r.rig.settings->setQuietMode(true);
    // realRecorder is set before make(), so the controller is built around this recorder instead
    // of the fake.
    r.rig.realRecorder = &recorder;
    r.make();
    // The error text for a lost server; the controller's soundServerProblem must equal it while
    // the server is gone.
    const std::string gone = AudioError::soundServerMissing("").localizedDescription;

    // Watched from the start, before any press.
    ASSERT_TRUE(testenv::waitUntil([&] { return logged("Audio: watching the sound server") > 0; }));
    sound.kill();
    ASSERT_TRUE(testenv::waitUntil([&] { return r.controller().soundServerProblem() == gone; }))
        << "the loss of the server while idle is not told";
    // The loss is reported beside the state: the controller stays idle rather than entering an
    // error.
    EXPECT_EQ(r.controller().state(), State::idle());
    FloatingPanel* panel = r.hud->problemPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isVisible());
    auto* toast = panel->findChild<StatusToast*>();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->title(), "Звуковой сервер недоступен");
    EXPECT_THAT(toast->subtitle().toStdString(), HasSubstr("Quillo подключится сам"));
    screenshot(panel, "problem-sound-server-gone-idle");

    // Tries to reach it again and again, with one panel for the one loss.
    ASSERT_TRUE(testenv::waitUntil([&] { return pulse.reconnectAttempts() >= 3; },
                                   std::chrono::seconds(20)));
    // Any panel requests posted by the attempts are handled before the log is counted.
    testenv::runQueuedEvents();
    EXPECT_EQ(logged("HUD: recording problem shown"), 1);

    ASSERT_TRUE(sound.restart()) << sound.error().toStdString();
    // soundServerProblem is optional-like: empty once the server is reachable again.
    ASSERT_TRUE(testenv::waitUntil([&] { return !r.controller().soundServerProblem(); },
                                   std::chrono::seconds(15)))
        << "the return of the server is not told";
    // The return of the server hides the panel without any press.
    EXPECT_FALSE(panel->isVisible());
    // Both the audio layer and the controller log the return, each exactly once.
    EXPECT_EQ(logged("Audio: the sound server is back"), 1);
    EXPECT_EQ(logged("App: the sound server is back"), 1);

    r.rig.hotkeys.press();
    EXPECT_EQ(r.controller().state(), State::recording(0));
    // More than 1600 samples shows the real recorder is actually capturing from the restarted
    // server, not merely in the recording state.
    ASSERT_TRUE(testenv::waitUntil([&] { return recorder.currentSamples().size() > 1600; }))
        << "the press after the return does not record";
    EXPECT_FALSE(panel->isVisible());
    // Cancels the capture so no transcription is started on the real samples.
    r.controller().cancelDictation();
    // Still one: neither the return nor the new press raised the problem panel again.
    EXPECT_EQ(logged("HUD: recording problem shown"), 1);
}

TEST(HudPanels, LoadingIndicatorAndReadyToastFollowTheSelectedEngine) {
    HudRig r;
    r.make();
    // Parakeet is selected: Whisper's state must not show through.
    r.rig.whisper.setState(ModelState::loading());
    struct Case {
        ModelState state;
        std::string name;
    };
    for (const Case& c :
         {Case{ModelState::notLoaded(), "not-loaded"},
          Case{ModelState::downloading(0.42), "downloading"},
          Case{downloadingWithBytes(), "downloading-speed"}, Case{ModelState::loading(), "loading"},
          Case{ModelState::error("файл повреждён"), "error"},
          Case{ModelState::error("x", {ModelFailure::Kind::hubUnreachable,
                                       "https_proxy=http://proxy.example:3128"}),
               "error-hub-unreachable"},
          Case{ModelState::error("x", {ModelFailure::Kind::diskFull,
                                       "/home/user/.local/share/Tessaro/Models", 1'200'000'000}),
               "error-disk-full"}}) {
        // Changing the fake engine's state is all it takes; the HUD follows it without being told.
        r.rig.parakeet.setState(c.state);
        ASSERT_TRUE(testenv::waitUntil(
            [&] { return r.hud->loadingPanel() && r.hud->loadingPanel()->isVisible(); }));
        auto* toast = r.hud->loadingPanel()->findChild<StatusToast*>();
        ASSERT_NE(toast, nullptr);
        ASSERT_TRUE(testenv::waitUntil([&] {
            // The title can lag behind the state change, so the test waits for it rather than
            // reading it once.
            return toast->title() == loadingIndicatorLook(c.state, "правый Alt (AltGr)").title;
        })) << toast->title().toStdString();
        // The loading panel keeps one size for every state, long error texts included.
        EXPECT_EQ(r.hud->loadingPanel()->size(), QSize(500, 120));
        screenshot(r.hud->loadingPanel(), "loading-" + c.name);
        // A failure's "Повторить" loads the selected engine's model again.
        QPushButton* action = toast->actionButton();
        ASSERT_NE(action, nullptr);
        // The retry button always exists but is visible only for error states.
        EXPECT_EQ(action->isVisible(), c.state.kind == ModelState::Kind::error) << c.name;
        if (c.state.kind == ModelState::Kind::error) {
            EXPECT_EQ(action->text(), "Повторить");
            const std::size_t before = r.rig.journal.count("parakeet.ensureLoaded");
            action->click();
            // One click asks the selected engine, here parakeet, to load exactly once more and
            // leaves the other engine alone.
            EXPECT_EQ(r.rig.journal.count("parakeet.ensureLoaded"), before + 1) << c.name;
            EXPECT_EQ(r.rig.journal.count("whisper.ensureLoaded"), 0u) << c.name;
        }

        // showReady is called after each state, so the ready toast's text is checked against the
        // same engine state.
        r.hud->showReady();
        auto* ready = r.hud->readyPanel()->findChild<StatusToast*>();
        // r.bytes is the download size the rig hands to the HUD, so both sides of the check use
        // the same size.
        EXPECT_EQ(ready->title(), readyToastLook(c.state, "правый Alt (AltGr)", r.bytes).title);
        EXPECT_EQ(r.hud->readyPanel()->size(), QSize(500, 120));
        screenshot(r.hud->readyPanel(), "ready-" + c.name);
    }
    // A ready engine makes the loading panel go away by itself.
    r.rig.parakeet.setState(ModelState::ready());
    ASSERT_TRUE(testenv::waitUntil([&] { return !r.hud->loadingPanel()->isVisible(); }));
    r.hud->showReady();
    EXPECT_EQ(r.hud->readyPanel()->findChild<StatusToast*>()->subtitle(),
              "Зажми правый Alt (AltGr) в любом приложении");
    screenshot(r.hud->readyPanel(), "ready-ready");
    // The ready row of the indicator names the chosen key, not Fn.
    r.hud->showLoadingIndicator();
    EXPECT_EQ(r.hud->loadingPanel()->findChild<StatusToast*>()->subtitle(),
              "Зажми правый Alt (AltGr) для записи");
    screenshot(r.hud->loadingPanel(), "loading-ready");
}

TEST(HudPanels, LearnedToastShowsAtMostThreeRowsAndTheRest) {
    HudRig r;
    r.make();
    const std::vector<std::pair<std::string, std::string>> all = {{"квило", "Квилло"},
                                                                  {"гит хаб", "GitHub"},
                                                                  {"питон", "Python"},
                                                                  {"джейсон", "JSON"},
                                                                  {"эскуэль", "SQL"}};
    // 1, 2 and 3 are shown in full; 5 goes past the three-row limit.
    for (std::size_t n : {1u, 2u, 3u, 5u}) {
        SCOPED_TRACE(n);
        // Each round shows the first n pairs of all.
        r.hud->showLearned({all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)});
        FloatingPanel* panel = r.hud->learnedPanel();
        ASSERT_TRUE(panel && panel->isVisible());
        // The panel's height follows learnedToastHeight, so with 5 entries it is the four-row cap
        // of 152.
        EXPECT_EQ(panel->size(), QSize(500, learnedToastHeight(n)));
        auto* toast = panel->findChild<LearnedToast*>();
        ASSERT_NE(toast, nullptr);
        EXPECT_EQ(toast->title(), learnedTitle(n));
        if (n == 5) {
            // Three corrections are listed and the fourth row counts the remaining two.
            EXPECT_THAT(toast->rowTexts(), ElementsAre("квило → Квилло", "гит хаб → GitHub",
                                                       "питон → Python", "… и ещё 2"));
        } else {
            EXPECT_EQ(toast->rowTexts().size(), static_cast<qsizetype>(n));
        }
        screenshot(panel, "learned-" + std::to_string(n));
    }
    // Hidden by hand first, so an empty list that showed the panel would be caught by the check
    // below.
    r.hud->learnedPanel()->hide();
    r.hud->showLearned({});
    EXPECT_FALSE(r.hud->learnedPanel()->isVisible()) << "nothing learned, nothing shown";
}

// Told once at the start that moved a file: the panel names where the old file now is, in
// quiet mode too.
TEST(HudPanels, TheSetAsideNoticeNamesWhereTheOldFilesAre) {
    // The history and settings paths are built under the real home directory so the notice can
    // shorten them to "~/".
    const QString data =
        QDir::homePath() + "/.local/share/Quillo/data.db.damaged-2026-12-14-211500";
    const QString conf = QDir::homePath() + "/.config/Quillo/Quillo.conf.damaged-2026-12-14-211500";
    struct Case {
        std::string name;
        QString history;
        QString settings;
        QString title;
        QStringList lines;
    };
    const Case cases[] = {
        {"history",
         data,
         {},
         "История повреждена — начата новая",
         {"Старый файл сохранён: ~/.local/share/Quillo/data.db.damaged-2026-12-14-211500"}},
        {"settings",
         {},
         conf,
         "Настройки повреждены — восстановлены по умолчанию",
         {"Старый файл сохранён: ~/.config/Quillo/Quillo.conf.damaged-2026-12-14-211500"}},
        {"both",
         data,
         conf,
         "История и настройки повреждены — начаты заново",
         {"Старый файл сохранён: ~/.local/share/Quillo/data.db.damaged-2026-12-14-211500",
          "Старый файл сохранён: ~/.config/Quillo/Quillo.conf.damaged-2026-12-14-211500"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HudRig r;
        // Quiet mode is on in every case: the notice has to appear anyway.
        r.rig.settings->setQuietMode(true);
        r.make();
        // Started after make(), so it only sees what showSetAsideNotice logs.
        testenv::LogCapture log;
        // An empty QString for either argument means that file was not moved.
        r.hud->showSetAsideNotice(c.history, c.settings);
        FloatingPanel* panel = r.hud->noticePanel();
        ASSERT_TRUE(panel && panel->isVisible());
        auto* toast = panel->findChild<StatusToast*>();
        ASSERT_NE(toast, nullptr);
        EXPECT_EQ(toast->title(), c.title);
        // Each moved file gets its own line, history first, joined by newlines into the one
        // subtitle.
        EXPECT_EQ(toast->subtitle(), c.lines.join('\n'));
        EXPECT_TRUE(log.contains("HUD: set-aside notice shown"));
        // Every line fits the panel: nothing is cut at its right edge.
        for (QLabel* label : toast->findChildren<QLabel*>()) {
            // A label whose preferred width exceeds its actual width cuts the path at the right
            // edge, since the paths contain no spaces to wrap at.
            EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
        }
        screenshot(panel, "set-aside-notice-" + c.name);
    }
    // A fresh rig, so no panel is left over from the loop above.
    HudRig r;
    r.make();
    // With nothing moved, no notice panel is created at all; a null pointer, not just a hidden
    // panel.
    r.hud->showSetAsideNotice({}, {});
    EXPECT_EQ(r.hud->noticePanel(), nullptr) << "nothing moved, nothing told";
}

TEST(HudPanels, TheDismissRingEmptiesAndItsClickHidesTheToast) {
    HudRig r;
    // learnedMs gives the learned toast a one-second life, which the ring counts down.
    r.make({.learnedMs = 1000});
    r.hud->showLearned({{"а", "б"}});
    FloatingPanel* panel = r.hud->learnedPanel();
    auto* frame = panel->findChild<HUDFrame*>();
    ASSERT_NE(frame, nullptr);
    DismissControl* control = frame->dismissControl();
    EXPECT_EQ(control->toolTip(), "Закрыть");
    // Over the card's top-right corner, 6 points in.
    EXPECT_EQ(control->geometry().topRight(), QPoint(panel->width() - 7, 6));
    // The ring's progress falls from full toward empty as the toast's time runs out.
    ASSERT_TRUE(testenv::waitUntil([&] { return control->progress() < 0.7; }));
    // When progress is first seen below 0.7 it must still be above 0.2, so the ring drains
    // smoothly rather than jumping ahead.
    EXPECT_GT(control->progress(), 0.2) << "the ring runs ahead of the time shown";
    // The click hides the panel right away, before its time is up.
    QTest::mouseClick(control, Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
}

TEST(HudPanels, QuietModeKeepsOnlyTheRecordingOverlay) {
    HudRig r;
    r.rig.settings->setQuietMode(true);
    r.rig.settings->setAutoPaste(false);
    // Auto-paste is off so the dictation reaches a result that would otherwise show a result
    // panel.
    r.make();
    r.hud->showLoadingIndicator();
    r.hud->showReady();
    r.hud->showLearned({{"а", "б"}});
    r.dictate("текст");
    // The panels are never even created in quiet mode: null pointers, not hidden ones.
    EXPECT_EQ(r.hud->loadingPanel(), nullptr);
    EXPECT_EQ(r.hud->readyPanel(), nullptr);
    EXPECT_EQ(r.hud->learnedPanel(), nullptr);
    EXPECT_EQ(r.hud->resultPanel(), nullptr);
    ASSERT_NE(r.hud->overlayPanel(), nullptr) << "the overlay is shown whatever the quiet mode";

    // Without quiet mode but with the result HUD off, learned toasts still come.
    r.rig.settings->setQuietMode(false);
    // showResultHUD only governs the result panel; the learned toast below still appears.
    r.rig.settings->setShowResultHUD(false);
    r.dictate("текст");
    EXPECT_EQ(r.hud->resultPanel(), nullptr);
    r.hud->showLearned({{"а", "б"}});
    EXPECT_NE(r.hud->learnedPanel(), nullptr);
}

TEST(HudPanels, EditAndLearnButtonOpensTheRecordAndHidesTheHud) {
    HudRig r;
    r.make();
    r.dictate("Привет", PasteOutcome::pastedNoAutoLearn);
    FloatingPanel* panel = r.hud->resultPanel();
    ASSERT_TRUE(panel && panel->isVisible());
    // Uses the record of a dictation that could not learn on its own, where Edit & Learn is the
    // way to add a correction.
    QPushButton* edit = panel->findChild<ResultHUD*>()->editButton();
    // Shown as "Edit & Learn", not with the "&" taken for a keyboard mnemonic.
    EXPECT_TRUE(QKeySequence::mnemonic(edit->text()).isEmpty()) << edit->text().toStdString();
    QTest::mouseClick(edit, Qt::LeftButton);
    // r.opened collects every record handed to the HUD's openEditor callback.
    ASSERT_EQ(r.opened.size(), 1u);
    EXPECT_EQ(r.opened[0].appliedText, "Привет");
    // The record opened is the controller's latest result, matched by id.
    EXPECT_EQ(r.opened[0].id, r.controller().lastResult()->id);
    EXPECT_FALSE(panel->isVisible());
}

// The way to a text that reached neither the field nor the clipboard.
TEST(HudPanels, EditAndLearnCopiesTheTextAsEditedToTheClipboard) {
    TranscriptionRecord record;
    record.appliedText = "Привет";
    // The view is built on its own, without a controller, to check the copy button alone.
    EditAndLearnView view(record);
    view.show();
    view.editor()->setPlainText("Привет, мир");
    // The clipboard is first set to different text, so the wait below cannot pass on what was
    // there before.
    QGuiApplication::clipboard()->setText("старое");
    QTest::mouseClick(view.copyButton(), Qt::LeftButton);
    // The clipboard is waited for, since the desktop's clipboard can report the new text after a
    // delay.
    EXPECT_TRUE(testenv::waitUntil([] {
        return QGuiApplication::clipboard()->text() == QStringLiteral("Привет, мир");
    })) << QGuiApplication::clipboard()->text().toStdString();
}

TEST(HudPanels, PanelsArePlacedAndTypedAsNotifications) {
    HudRig r;
    r.make();
    r.hud->showReady();
    // The press brings up the recording overlay next to the ready toast, so both placements are
    // checked together.
    r.rig.hotkeys.press();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    FloatingPanel* ready = r.hud->readyPanel();
    // The ready toast sits 16 pixels in from the top-right corner of the available screen area.
    EXPECT_EQ(ready->geometry().topRight(), QPoint(screen.right() - 16, screen.top() + 16));
    FloatingPanel* overlay = r.hud->overlayPanel();
    ASSERT_NE(overlay, nullptr);
    // The overlay's bottom edge is 24 pixels above the bottom of the available area, centred
    // horizontally.
    EXPECT_EQ(overlay->geometry().bottom(), screen.bottom() - 24);
    EXPECT_EQ(overlay->geometry().center().x() - screen.center().x(), 0);
    for (QWidget* panel : {static_cast<QWidget*>(ready), static_cast<QWidget*>(overlay)}) {
        // The window manager is told these are notifications, which decides how it stacks and
        // decorates them.
        EXPECT_THAT(windowType(panel), HasSubstr("_NET_WM_WINDOW_TYPE_NOTIFICATION"));
        // WindowDoesNotAcceptFocus keeps a panel from taking keyboard focus from the app being
        // dictated into.
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    }
}

// ---- Recording overlay ----

TEST(RecordingOverlay, PulsesWithTheLevelThenSpinsThenShowsNothing) {
    HudRig r;
    r.make();
    // 1600 samples at 0.1 stand for the recorded audio; the overlay starts at the silence size
    // regardless.
    r.rig.recorder.samples = Samples(1600, 0.1f);
    r.rig.hotkeys.press();
    FloatingPanel* panel = r.hud->overlayPanel();
    ASSERT_TRUE(panel && panel->isVisible());
    EXPECT_EQ(panel->size(), QSize(120, 120));
    auto* overlay = panel->findChild<RecordingOverlay*>();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->face(), RecordingOverlay::Face::pulse);
    // The core circle is 44 at silence and 72 at level 1.0; reportLevel moves it without waiting.
    EXPECT_DOUBLE_EQ(overlay->coreDiameter(), 44);
    EXPECT_TRUE(overlay->animating());
    screenshot(panel, "overlay-recording-silence");
    r.rig.recorder.reportLevel(1.0f);
    EXPECT_DOUBLE_EQ(overlay->coreDiameter(), 72);
    screenshot(panel, "overlay-recording-loud");

    r.rig.hotkeys.release();
    // Releasing the key ends recording and the overlay switches to a spinner while the text is
    // recognised.
    EXPECT_EQ(overlay->face(), RecordingOverlay::Face::spinner);
    screenshot(panel, "overlay-transcribing");
    // Pressing again later re-places the same panel.
    r.rig.pendingRecognitions().front()("");
    ASSERT_TRUE(testenv::waitUntil([&] { return !panel->isVisible(); }));
    // A hidden overlay stops its animation, so it costs nothing while off screen.
    EXPECT_FALSE(overlay->animating()) << "animations run only while shown";
    // The next press only starts a dictation once the controller is idle again.
    ASSERT_TRUE(testenv::waitUntil([&] { return r.controller().state() == State::idle(); }));
    // The recorder fails this time, so the press leaves the controller in an error state.
    r.rig.recorder.failure = "Микрофон не найден";
    r.rig.hotkeys.press();
    // Asked for directly in the error state: the same panel comes back but draws no face.
    r.hud->showRecordingOverlay();
    EXPECT_EQ(r.hud->overlayPanel(), panel);
    EXPECT_EQ(overlay->face(), RecordingOverlay::Face::none) << "an error draws nothing";
}

namespace {

// A window below the overlay that counts the clicks it gets.
class ClickTarget : public QWidget {
public:
    int clicks = 0;

protected:
    // Every press over this window counts, whatever button or position.
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

}  // namespace

TEST(RecordingOverlay, LetsClicksThroughToTheWindowBelow) {
    HudRig r;
    r.make();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ClickTarget below;
    // The window covers the bottom 300 pixels of the available screen, where the overlay appears
    // 24 pixels above the bottom.
    below.setGeometry(screen.left(), screen.bottom() - 300, screen.width(), 300);
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
    r.rig.hotkeys.press();
    FloatingPanel* overlay = r.hud->overlayPanel();
    ASSERT_TRUE(overlay && overlay->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay));
    const QPoint centre = overlay->geometry().center();
    // The overlay's dot is on the screen over the window below: a click there that reaches
    // that window went through the overlay, not past a panel that was not there yet.
    ASSERT_TRUE(testenv::waitUntil([&] { return overlayDrawnAt(centre); }))
        << "the overlay never showed on the screen";
    const QProcessEnvironment env = testenv::sharedDesktop().environment();
    // xdotool sends a real pointer click on the shared desktop, going through the window system
    // rather than Qt's event queue.
    ASSERT_EQ(testenv::runProgram("xdotool",
                                  {"mousemove", QString::number(centre.x()),
                                   QString::number(centre.y()), "click", "1"},
                                  env),
              0);
    // Exactly one click: the window below got it, and got it once.
    EXPECT_TRUE(testenv::waitUntil([&] { return below.clicks == 1; }))
        << "the click did not reach the window below";
}

// ---- Focus ----

TEST(HudFocus, TheTypingFieldKeepsTheFocusWhilePanelsShow) {
    // A GTK text field in its own process on the shared desktop holds the keyboard focus while
    // Quillo's panels appear.
    testenv::TextFieldApp field(
        testenv::sharedDesktop(),
        {.toolkit = testenv::TextFieldApp::Toolkit::gtk, .mode = {}, .text = {}});
    ASSERT_TRUE(field.ok()) << field.error();
    HudRig r;
    // Auto-paste off, so the result only goes to the clipboard and nothing is typed into the field
    // by Quillo.
    r.rig.settings->setAutoPaste(false);
    r.make();
    r.hud->showReady();
    r.hud->showLoadingIndicator();
    r.hud->showLearned({{"а", "б"}});
    r.rig.hotkeys.press();
    ASSERT_TRUE(r.hud->overlayPanel()->isVisible());
    r.rig.hotkeys.release();
    // The pending recognition is answered and removed, so the press below starts a new one with an
    // empty queue.
    r.rig.pendingRecognitions().front()("текст");
    r.rig.pendingRecognitions().pop_front();
    ASSERT_TRUE(testenv::waitUntil(
        [&] { return r.hud->resultPanel() && r.hud->resultPanel()->isVisible(); }));
    // The overlay again, over everything: a press once the dictation has ended records again.
    ASSERT_TRUE(testenv::waitUntil([&] { return r.controller().state() == State::idle(); }));
    r.rig.hotkeys.press();
    ASSERT_EQ(r.controller().state(), State::recording(0));
    FloatingPanel* overlay = r.hud->overlayPanel();
    // Waits until the overlay is actually on screen, so the keys below are typed after every panel
    // is up.
    ASSERT_TRUE(testenv::waitUntil([&] { return overlayDrawnAt(overlay->geometry().center()); }))
        << "the overlay never showed on the screen";

    const QProcessEnvironment env = testenv::sharedDesktop().environment();
    // xdotool types into whatever window has the keyboard focus, with 20 ms between keys.
    ASSERT_EQ(testenv::runProgram("xdotool", {"type", "--delay", "20", "abc"}, env), 0);
    // The field's text is read back from its own process, so "abc" there proves the focus never
    // left it.
    EXPECT_TRUE(field.waitForText("abc")) << "typed keys went elsewhere: " << field.text();
    // The keys typed after every panel was up reached the field; had a panel been activated,
    // its focus change would have come in before them.
    testenv::runQueuedEvents();
    // Qt has no active window, so none of Quillo's panels took activation.
    EXPECT_EQ(QApplication::activeWindow(), nullptr) << "a panel activated Quillo";
    // Releases the key so the dictation started above ends.
    r.rig.hotkeys.release();
}

// The whole way from a dictation into the GTK field with auto-paste off to the edit window.
TEST(HudFocus, ClipboardResultOpensTheEditWindowForThatRecord) {
    testenv::TextFieldApp field(
        testenv::sharedDesktop(),
        {.toolkit = testenv::TextFieldApp::Toolkit::gtk, .mode = {}, .text = {}});
    ASSERT_TRUE(field.ok()) << field.error();
    ControllerRig rig(settingsFile());
    rig.settings->setAutoPaste(false);
    // The selector picks whisper or parakeet according to the settings.
    TranscriberSelector engines(*rig.settings, rig.whisper, rig.parakeet);
    std::unique_ptr<EditAndLearnController> editor;
    // The HUD is built by hand here rather than through HudRig, so the test can give it a real
    // openEditor callback.
    HUDManager hud({.settings = *rig.settings,
                    .engines = engines,
                    .hotkeyLabel = [] { return QStringLiteral("Caps Lock"); },
                    .downloadBytes = [] { return std::nullopt; },
                    .openEditor = [&](const TranscriptionRecord& r) { editor->open(r); }});
    // realHud is set before make(), so the controller reports to this HUD instead of a fake one.
    rig.realHud = &hud;
    AppController& controller = rig.make();
    // The HUD needs the controller and the controller needs the HUD, so the link is made after
    // both exist.
    hud.setController(&controller);
    editor = std::make_unique<EditAndLearnController>(controller);

    rig.recorder.samples = Samples(1600, 0.1f);
    rig.hotkeys.press();
    rig.hotkeys.release();
    rig.pendingRecognitions().front()("проверка связи");
    ASSERT_TRUE(
        testenv::waitUntil([&] { return hud.resultPanel() && hud.resultPanel()->isVisible(); }));
    auto* result = hud.resultPanel()->findChild<ResultHUD*>();
    EXPECT_EQ(result->title(), "Скопировано в буфер");
    // The journal records the clipboard write with its text, showing the result went to the
    // clipboard.
    EXPECT_TRUE(rig.journal.has("clipboard.set(проверка связи)"));

    // A real click on the panel's button, as the user would.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hud.resultPanel()));
    QPushButton* button = result->editButton();
    // mapToGlobal turns the button's centre into screen coordinates for xdotool.
    const QPoint at = button->mapToGlobal(button->rect().center());
    ASSERT_EQ(testenv::runProgram(
                  "xdotool",
                  {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"},
                  testenv::sharedDesktop().environment()),
              0);
    ASSERT_TRUE(
        testenv::waitUntil([&] { return editor->window() && editor->window()->isVisible(); }));
    EXPECT_EQ(editor->view()->record().id, controller.lastResult()->id);
    // The record has no edited text yet, so the window opens on the text the dictation produced.
    EXPECT_EQ(editor->view()->editedText(), "проверка связи");
    // Opening the editor hides the result panel.
    EXPECT_FALSE(hud.resultPanel()->isVisible());
}

// ---- Edit-and-learn window ----

class EditWindow : public ::testing::Test {
protected:
    // Every test starts with auto-paste off and a controller already built, with an edit window
    // controller on top of it.
    EditWindow() : rig(settingsFile()) {
        rig.settings->setAutoPaste(false);
        rig.make();
        editor = std::make_unique<EditAndLearnController>(*rig.controller);
    }

    // A dictation whose dictionary applied one substitution; returns its record.
    TranscriptionRecord dictateWithSubstitution() {
        // The dictionary applier reports one substitution, "квило" to "Квилло", for the next
        // dictation.
        rig.applier.result.substitutions = {{"квило", "Квилло", std::nullopt, 0, false}};
        // The fake history hands out id 9 to the next stored record, which the save test expects
        // to see.
        rig.history.nextId = 9;
        rig.recorder.samples = Samples(1600, 0.1f);
        rig.hotkeys.press();
        rig.hotkeys.release();
        // The recognised text is delivered and the callback removed, so a later press can queue a
        // new one.
        rig.pendingRecognitions().front()("Квилло пишет");
        rig.pendingRecognitions().pop_front();
        // The record gets its id once stored, after the text is handed on.
        EXPECT_TRUE(testenv::waitUntil([&] {
            return rig.controller->lastResult() && rig.controller->lastResult()->id.has_value();
        }));
        return *rig.controller->lastResult();
    }

    ControllerRig rig;
    std::unique_ptr<EditAndLearnController> editor;
};

TEST_F(EditWindow, OpensWithTheStagesOfTheText) {
    // A new window is created on the first open.
    editor->open(sampleRecord());
    QDialog* window = editor->window();
    ASSERT_TRUE(window && window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Правка распознавания");
    // The edit window has a fixed size of 640×512.
    EXPECT_EQ(window->size(), QSize(640, 512));
    EditAndLearnView* view = editor->view();
    EXPECT_EQ(view->editedText(), "Привет, Квилло! Как дела?")
        << "an unedited record opens with its applied text";
    // The duration of 3.9 s shows as "3с" alongside the processing time in milliseconds.
    EXPECT_TRUE(showsText(view, "3с · 412 мс"));
    EXPECT_TRUE(showsText(view, "привет квило как дела"));
    EXPECT_TRUE(showsText(view, "Поправь ошибки — словарь запомнит правки"));
    QStringList groups;
    for (QGroupBox* g : view->findChildren<QGroupBox*>()) {
        groups << g->title();
    }
    // The title names no engine: the record may come from either.
    EXPECT_THAT(groups, ElementsAre("Исходное распознавание", "После применения словаря"));
    screenshot(window, "edit-window");

    // Another record replaces the content of the same window; an edited one opens with its text.
    TranscriptionRecord edited = sampleRecord(42);
    edited.finalText = "Уже поправленный текст";
    // Opening a second record reuses the window and shows finalText, because it is not empty.
    editor->open(edited);
    EXPECT_EQ(editor->window(), window);
    EXPECT_EQ(editor->view()->editedText(), "Уже поправленный текст");
}

TEST_F(EditWindow, SavingTheLatestDictationPassesItsSubstitutions) {
    const TranscriptionRecord record = dictateWithSubstitution();
    // The journal is cleared so only what the save does is checked.
    rig.journal.entries.clear();
    editor->open(record);
    editor->view()->editor()->setPlainText("Квилло пишет текст");
    QTest::mouseClick(editor->view()->saveButton(), Qt::LeftButton);
    // The final text is stored first, then the dictation's substitution is confirmed, in that
    // order.
    EXPECT_THAT(rig.journal.entries, ElementsAre("history.updateFinal(9,Квилло пишет текст)",
                                                 "confirm(квило→Квилло|-)"));
    // Saving closes the window.
    EXPECT_FALSE(editor->window()->isVisible());
}

TEST_F(EditWindow, SavingAnOlderRecordPassesNoSubstitutions) {
    // The latest dictation carries a substitution that must not leak into saving another record.
    dictateWithSubstitution();
    rig.journal.entries.clear();
    TranscriptionRecord older = sampleRecord(3);
    // The older record's text also contains "Квилло", so only its id, not its text, can keep the
    // confirmation out.
    older.appliedText = "Квилло было раньше";
    editor->open(older);
    editor->view()->editor()->setPlainText("Квилло было раньше");
    QTest::mouseClick(editor->view()->saveButton(), Qt::LeftButton);
    // The latest dictation's "квило → Квилло" must not be confirmed by another record's save.
    EXPECT_THAT(rig.journal.entries, ElementsAre("history.updateFinal(3,Квилло было раньше)"));
}

TEST_F(EditWindow, KeysCancelAndSave) {
    editor->open(sampleRecord(5));
    QDialog* window = editor->window();
    // Keys go to the active window, so the test waits until the dialog has focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Return in the editor makes a new line; it saves nothing.
    QPlainTextEdit* text = editor->view()->editor();
    text->setFocus();
    // The cursor is moved to the end, so Return appends a newline after the text.
    text->moveCursor(QTextCursor::End);
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());
    // The newline is in the editor text, showing Return edited rather than triggered a save.
    EXPECT_THAT(editor->view()->editedText().toStdString(), HasSubstr("\n"));
    // No save was written with the newline either.
    EXPECT_FALSE(rig.journal.has("history.updateFinal(5,Привет, Квилло! Как дела?\n)"));

    // Escape closes without saving.
    QTest::keyClick(text, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    // After Escape, no history update of any kind is found in the journal.
    EXPECT_TRUE(
        std::none_of(rig.journal.entries.begin(), rig.journal.entries.end(),
                     [](const std::string& e) { return e.starts_with("history.updateFinal"); }));

    // Ctrl+Return in the editor saves.
    editor->open(sampleRecord(5));
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor->window()));
    // Ctrl+Return saves the text as it stands, with no newline added.
    QTest::keyClick(editor->view()->editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(rig.journal.has("history.updateFinal(5,Привет, Квилло! Как дела?)"));
    EXPECT_FALSE(editor->window()->isVisible());

    // Return outside the editor saves, even with the focus on "Отмена".
    rig.journal.entries.clear();
    editor->open(sampleRecord(6));
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor->window()));
    // The focus is on the cancel button, yet Return still saves.
    editor->view()->cancelButton()->setFocus();
    QTest::keyClick(editor->view()->cancelButton(), Qt::Key_Return);
    EXPECT_TRUE(rig.journal.has("history.updateFinal(6,Привет, Квилло! Как дела?)"));
}

TEST_F(EditWindow, ARecordThatWasNeverStoredOnlyCloses) {
    // A record with no id was never stored, so there is nothing to update and no substitution to
    // confirm.
    editor->open(sampleRecord(std::nullopt));
    QTest::mouseClick(editor->view()->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(editor->window()->isVisible());
    // Not even the history update is written; save only closes the window.
    EXPECT_TRUE(rig.journal.entries.empty());
}

// ---- Tray menu and main window ----

TEST(TrayMenu, EntriesInOrderAndWhatTheyDo) {
    ControllerRig rig(settingsFile());
    rig.settings->setAutoPaste(false);
    AppController& controller = rig.make();
    std::vector<TranscriptionRecord> opened;
    std::vector<MainTab> pages;
    // The callbacks only record what they were asked, so the test sees which record and which tab
    // each menu entry opens.
    StatusItem item(controller, *rig.engines,
                    {.openRecord = [&](const TranscriptionRecord& r) { opened.push_back(r); },
                     .openMain = [&](MainTab t) { pages.push_back(t); }});
    QStringList texts;
    for (QAction* a : item.menu()->actions()) {
        // Separators are written as "—" so the whole menu order can be compared in one list.
        texts << (a->isSeparator() ? QStringLiteral("—") : a->text());
    }
    EXPECT_THAT(texts, ElementsAre("Quillo готов", "—", "Открыть последнюю запись…", "Дашборд…",
                                   "История…", "Словарь правок…", "Настройки…", "—", "Выход"));
    // Index 2 is "Открыть последнюю запись…"; it stays disabled until a dictation exists.
    QAction* last = item.menu()->actions()[2];
    EXPECT_FALSE(last->isEnabled()) << "no dictation yet";
    // Index 8 is "Выход", with Ctrl+Q as its shortcut.
    EXPECT_EQ(item.menu()->actions()[8]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

    // Opening the menu loads the selected engine.
    rig.journal.entries.clear();
    // aboutToShow is emitted by hand, just as the menu would before it opens.
    emit item.menu()->aboutToShow();
    EXPECT_THAT(rig.journal.entries, ElementsAre("parakeet.ensureLoaded"));
    // sonabel is whisper's engine, so the next opening loads whisper instead.
    rig.settings->setSttEngine(STTEngine::sonabel);
    emit item.menu()->aboutToShow();
    EXPECT_TRUE(rig.journal.has("whisper.ensureLoaded"));

    rig.recorder.samples = Samples(1600, 0.1f);
    rig.hotkeys.press();
    rig.hotkeys.release();
    rig.pendingRecognitions().front()("текст");
    // The last result exists once the dictation has finished, which enables the menu entry.
    ASSERT_TRUE(testenv::waitUntil([&] { return controller.lastResult().has_value(); }));
    EXPECT_TRUE(last->isEnabled());
    last->trigger();
    ASSERT_EQ(opened.size(), 1u);
    // With auto-paste off, the record's final text is the recognised text.
    EXPECT_EQ(opened[0].finalText, "текст");
    // Indices 3 to 6 are the four tab entries; each triggers openMain with its own tab, in menu
    // order.
    for (int i : {3, 4, 5, 6}) {
        item.menu()->actions()[i]->trigger();
    }
    EXPECT_THAT(pages, ElementsAre(MainTab::dashboard, MainTab::history, MainTab::dictionary,
                                   MainTab::settings));
}

TEST(TrayMenu, SymbolAndStatusLineFollowTheControllerThenTheEngine) {
    struct Case {
        State controller;
        ModelState engine;
        StatusSymbol symbol;
        QString text;
    };
    // A busy controller decides the icon and line over the engine, except that an engine error is
    // shown even when the controller has its own error.
    const Case cases[] = {
        {State::idle(), ModelState::notLoaded(), StatusSymbol::micBadgePlus, "Quillo готов"},
        {State::idle(), ModelState::downloading(0.427), StatusSymbol::micBadgePlus,
         "Загрузка модели 42%"},
        {State::idle(), ModelState::loading(), StatusSymbol::micBadgePlus, "Загрузка модели…"},
        {State::idle(), ModelState::error("нет файла"), StatusSymbol::micSlash,
         "Ошибка: нет файла"},
        {State::idle(), ModelState::ready(), StatusSymbol::mic, "Quillo готов"},
        {State::recording(0.3f), ModelState::loading(), StatusSymbol::micRecording,
         "● Идёт запись"},
        {State::transcribing(), ModelState::ready(), StatusSymbol::waveform, "○ Распознавание…"},
        {State::complete(), ModelState::ready(), StatusSymbol::mic, "Quillo готов"},
        // The engine's own trouble is told before the controller's.
        {State::error("Микрофон не найден"), ModelState::ready(), StatusSymbol::micSlash,
         "Ошибка: Микрофон не найден"},
        {State::error("Микрофон не найден"), ModelState::error("сеть"), StatusSymbol::micSlash,
         "Ошибка: сеть"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusSymbol(c.controller, c.engine), c.symbol)
            << describe(c.controller) << describe(c.engine);
        EXPECT_EQ(statusText(c.controller, c.engine), c.text)
            << describe(c.controller) << describe(c.engine);
    }
}

TEST(TrayMenu, LevelReportsDoNotRedrawTheIcon) {
    ControllerRig rig(settingsFile());
    AppController& controller = rig.make();
    StatusItem item(controller, *rig.engines, {});
    // An idle controller with an engine that is not yet loaded shows micBadgePlus.
    EXPECT_EQ(item.shownSymbol(), StatusSymbol::micBadgePlus);
    // iconDraws counts how often the icon was drawn; only changes to the symbol should add to it.
    const int before = item.iconDraws();
    rig.hotkeys.press();
    EXPECT_EQ(item.shownSymbol(), StatusSymbol::micRecording);
    // Fifty level reports while recording leave the symbol at micRecording, so none of them redraw
    // the icon.
    for (int i = 0; i < 50; ++i) {
        rig.recorder.reportLevel(static_cast<float>(i) / 50);
    }
    // Loading while recording still shows the recording symbol, so the count must not rise here
    // either.
    rig.parakeet.setState(ModelState::loading());  // same symbol while recording
    // Exactly one redraw, for the press that switched to micRecording.
    EXPECT_EQ(item.iconDraws(), before + 1);
}

TEST(MainWindowOpener, OneWindowThatSwitchesToTheAskedTab) {
    WindowOpener opener;
    opener.openMain(MainTab::history);
    MainWindow* window = opener.mainWindow();
    ASSERT_TRUE(window && window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Quillo");
    EXPECT_EQ(window->size(), QSize(880, 600));
    EXPECT_EQ(window->tab(), MainTab::history);
    // The page's objectName is its tab label, so mainTabFromLabel below can map it back.
    EXPECT_EQ(window->currentPage()->objectName(), "История");
    screenshot(window, "main-window-history");
    // Closing only hides the window; the opener keeps it and brings it back on the next request.
    window->close();
    opener.openMain(MainTab::dictionary);
    // One window: openMain reuses it and switches tabs instead of opening another.
    EXPECT_EQ(opener.mainWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->tab(), MainTab::dictionary);
    window->close();
    // showMain without a tab shows the window on the tab it was last on.
    opener.showMain();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->tab(), MainTab::dictionary) << "shown again on the tab it had";
    EXPECT_EQ(mainTabFromLabel("Настройки"), MainTab::settings);
    // A label that names no tab gives std::nullopt rather than a default tab.
    EXPECT_EQ(mainTabFromLabel("Нечто"), std::nullopt);
}
