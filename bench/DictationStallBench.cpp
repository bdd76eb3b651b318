// How long the main thread stops answering between a recognised text and its paste, the
// stretch in which a stall shows as a frozen overlay or a late key.
//
// The controller with everything that runs after recognition real: the correction dictionary
// (a SQLite file of 2,000 learned entries, some bound to the word before), the text steps, the
// paste chain with its X11 backends (Qt's clipboard, XTest, xdotool, AT-SPI read-back) into
// the GTK test field, the watcher of the pasted text and the history written on its thread.
// The microphone, the engine and the key are stand-ins: the text "recognised" is handed over
// from a thread of its own, as the engine does. Before every dictation a second X client (this
// program started again with --clipboard-owner) takes the clipboard with five types: plain
// text, UTF-8 text, HTML, a PNG image and a type of its own.
//
// A 1 ms timer on the main thread beats throughout each dictation; the gap between two beats
// is how long the event loop could not answer anything. Per dictation, the longest gap from
// the moment the text is handed over until the paste is done and its record stored:
//   BM_OneFrameAt60Hz    the baseline: one 16 ms timer on the same event loop (wall clock);
//   BM_WorstStall        the longest gap over all dictations (goal: at most one frame);
//   BM_LongestEvent      the longest single event delivery in those windows: the part of a
//                        stall the code causes, without the time the process waited for a
//                        core on a loaded machine;
//   BM_P99Stall          the 99th percentile of every gap in those windows;
//   BM_PressStall        the longest gap from the press to the release (the clipboard is
//                        read then), for comparison: outside the window above.
// Counters: the median per-dictation worst gap and the median window. Each dictation prints
// its worst gap and every event delivery over 3 ms in its window (receiver class, event type),
// which points at the step that stalled, each with the main thread's CPU time in it and how
// often the thread left the CPU: "waits" (it blocked: a reply of the X server, the disk, a
// lock) or "preemptions" (it was ready, but another process had the core).
//
// QUILLO_STALL_DICTATIONS sets how many dictations run (default 20).

#include "core/AppController.h"
#include "core/DictionaryService.h"
#include "core/HistoryService.h"
#include "dictionary/CorrectionStore.h"
#include "fakes/ControllerFakes.h"
#include "history/Database.h"
#include "history/HistoryStore.h"
#include "insertion/TextChangeWatcher.h"
#include "insertion/TextInserter.h"
#include "platform/linux/QtClipboard.h"
#include "platform/linux/QtProcessRunner.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/XTestKeyPoster.h"
#include "support/AtspiOnItsThread.h"
#include "support/DesktopSession.h"
#include "support/RatioMain.h"
#include "support/TestEnvironment.h"
#include "support/TextFieldApp.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

int dictationCount() {
    const char* value = std::getenv("QUILLO_STALL_DICTATIONS");
    return value ? std::max(1, std::atoi(value)) : 20;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Runs the event loop as the application does (it waits when idle) for `ms`.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds (checked every 5 ms and whenever `changed` fires on
// `sender`) or `timeoutMs` passes; whether `done` holds.
template <typename Sender, typename Signal>
bool runUntil(const std::function<bool()>& done, const Sender* sender, Signal changed,
              int timeoutMs) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    auto check = [&] {
        if (done()) {
            loop.quit();
        }
    };
    QObject::connect(sender, changed, &loop, check);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// How the main thread spent a stretch of wall time: on the CPU, or off it. Off the CPU, a
// voluntary switch means it waited for something (a reply of the X server, the disk, a lock);
// an involuntary one means it was ready but another process had the core.
struct ThreadUsage {
    double cpuMs = 0;
    long waits = 0;
    long preemptions = 0;

    static ThreadUsage now() {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return {static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3,
                usage.ru_nvcsw, usage.ru_nivcsw};
    }
    ThreadUsage since(const ThreadUsage& earlier) const {
        return {cpuMs - earlier.cpuMs, waits - earlier.waits, preemptions - earlier.preemptions};
    }
};

// The longest single event delivery while recording, as a hint to which step stalled.
struct LongestEvent {
    double ms = 0;
    std::string receiver;
    int type = 0;
    ThreadUsage usage;
};

class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!recording) {
            return QApplication::notify(receiver, event);
        }
        // Read before the delivery, which may delete the receiver.
        const int type = event->type();
        const char* receiverClass = receiver->metaObject()->className();
        ++depth_;
        const ThreadUsage before = depth_ == 1 ? ThreadUsage::now() : ThreadUsage{};
        const Clock::time_point start = Clock::now();
        const bool handled = QApplication::notify(receiver, event);
        const double ms = millisecondsBetween(start, Clock::now());
        --depth_;
        if (depth_ == 0 && (ms > 3 || ms > longest.ms)) {
            const LongestEvent e{ms, receiverClass, type, ThreadUsage::now().since(before)};
            if (ms > 3) {
                slow.push_back(e);
            }
            if (ms > longest.ms) {
                longest = e;
            }
        }
        return handled;
    }

    bool recording = false;
    LongestEvent longest;
    std::vector<LongestEvent> slow;

private:
    int depth_ = 0;
};

TimedApplication* timedApp() {
    return static_cast<TimedApplication*>(QCoreApplication::instance());
}

// Beats every millisecond on the main thread and keeps the gaps between beats.
class StallProbe : public QObject {
public:
    StallProbe() {
        beat_.setTimerType(Qt::PreciseTimer);
        beat_.setInterval(1);
        connect(&beat_, &QTimer::timeout, this, [this] { mark(); });
    }

    void start() {
        gapsMs.clear();
        worstGapCpuMs = 0;
        worstGapUsage = {};
        lastCpuMs_ = threadCpuMs();
        lastUsage_ = ThreadUsage::now();
        last_ = Clock::now();
        timedApp()->longest = {};
        timedApp()->slow.clear();
        timedApp()->recording = true;
        beat_.start();
    }

    void stop() {
        mark();
        beat_.stop();
        timedApp()->recording = false;
    }

    double worstMs() const {
        return gapsMs.empty() ? 0 : *std::max_element(gapsMs.begin(), gapsMs.end());
    }

    std::vector<double> gapsMs;
    // The main thread's own CPU time within the worst gap: near the gap, the thread was busy;
    // near zero, it waited (for a core on a loaded machine, or in a call that blocks).
    double worstGapCpuMs = 0;
    // The switches off the CPU within the worst gap (see ThreadUsage).
    ThreadUsage worstGapUsage;

private:
    static double threadCpuMs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
    }

    void mark() {
        const Clock::time_point now = Clock::now();
        const double cpu = threadCpuMs();
        const ThreadUsage usage = ThreadUsage::now();
        const double gap = millisecondsBetween(last_, now);
        if (gapsMs.empty() || gap > worstMs()) {
            worstGapCpuMs = cpu - lastCpuMs_;
            worstGapUsage = usage.since(lastUsage_);
        }
        gapsMs.push_back(gap);
        last_ = now;
        lastCpuMs_ = cpu;
        lastUsage_ = usage;
    }

    double lastCpuMs_ = 0;
    ThreadUsage lastUsage_;
    QTimer beat_;
    Clock::time_point last_;
};

// --- the platform calls on the main thread, timed ---------------------------------------

// Each call the paste chain makes into the desktop (X server round trips) while a window is
// recorded: how long it took and how the thread spent it.
struct PlatformCall {
    std::string name;
    double ms = 0;
    ThreadUsage usage;
};

std::vector<PlatformCall>& platformCalls() {
    static std::vector<PlatformCall> calls;
    return calls;
}

template <typename F>
auto timedCall(const char* name, F&& call) {
    if (!timedApp()->recording) {
        return call();
    }
    const ThreadUsage before = ThreadUsage::now();
    const Clock::time_point start = Clock::now();
    auto result = call();
    platformCalls().push_back(
        {name, millisecondsBetween(start, Clock::now()), ThreadUsage::now().since(before)});
    return result;
}

class TimedFrontmost : public FrontmostApplication {
public:
    std::optional<ApplicationInfo> current() override {
        return timedCall("frontmost.current", [&] { return real_.current(); });
    }

private:
    X11FrontmostApplication real_;
};

class TimedClipboard : public Clipboard {
public:
    void setPlainText(const std::string& text) override {
        timedCall("clipboard.setPlainText", [&] {
            real_.setPlainText(text);
            return 0;
        });
    }
    std::optional<std::string> plainText() override {
        return timedCall("clipboard.plainText", [&] { return real_.plainText(); });
    }
    std::vector<std::vector<std::string>> itemTypes() override {
        return timedCall("clipboard.itemTypes", [&] { return real_.itemTypes(); });
    }
    std::optional<std::string> data(std::size_t item, const std::string& type) override {
        return timedCall("clipboard.data", [&] { return real_.data(item, type); });
    }
    void clear() override {
        timedCall("clipboard.clear", [&] {
            real_.clear();
            return 0;
        });
    }
    bool writeItems(const std::vector<ClipboardItem>& items) override {
        return timedCall("clipboard.writeItems", [&] { return real_.writeItems(items); });
    }
    std::optional<std::string> changeStamp() override {
        return timedCall("clipboard.changeStamp", [&] { return real_.changeStamp(); });
    }
    bool setPrimarySelection(const std::string& text) override {
        return timedCall("clipboard.setPrimarySelection",
                         [&] { return real_.setPrimarySelection(text); });
    }

private:
    QtClipboard real_;
};

class TimedKeys : public KeyPoster {
public:
    bool available() override { return real_.available(); }
    bool postChord(KeyChord chord, int delayMs, int gapMs) override {
        return timedCall("keys.postChord", [&] { return real_.postChord(chord, delayMs, gapMs); });
    }
    bool tapUnboundKey() override {
        return timedCall("keys.tapUnboundKey", [&] { return real_.tapUnboundKey(); });
    }
    std::optional<std::string> refusal() override { return real_.refusal(); }

private:
    XTestKeyPoster real_;
};

// --- the other X client that owns the clipboard -------------------------------------------

QByteArray screenshotLikePng() {
    // Smooth areas with text-like noise, as a copied screenshot: a few hundred kilobytes.
    QImage image(800, 500, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const bool ink = (y / 14) % 3 == 0 && random() % 4 == 0;
            line[x] = ink ? qRgb(30, 30, 40) : qRgb(240 - y / 10, 240 - x / 20, 245);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QMimeData* fiveTypes(const QByteArray& png) {
    const QByteArray text =
        "Скопировано из таблицы: выручка за третий квартал 4 520 000 "
        "₽";
    auto* mime = new QMimeData;
    mime->setData("text/plain", text);
    mime->setData("text/plain;charset=utf-8", text);
    mime->setData("text/html",
                  "<meta charset=\"utf-8\"><table><tr><td>" + text + "</td></tr></table>");
    mime->setData("image/png", png);
    mime->setData("application/x-spreadsheet-cells", QByteArray(2048, 'c'));
    return mime;
}

// Takes the clipboard on every "own" line of its standard input and answers "owned".
int ownClipboard(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QByteArray png = screenshotLikePng();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[64];
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        QGuiApplication::clipboard()->setMimeData(fiveTypes(png), QClipboard::Clipboard);
        std::fputs("owned\n", stdout);
        std::fflush(stdout);
    });
    return QGuiApplication::exec();
}

// --- the dictionary ----------------------------------------------------------------------

// A learned dictionary: terms the recogniser spells by ear, names, and misheard Russian
// words (vowels reduced, voiced and voiceless consonants swapped), some tied to the word
// before; 2,000 entries.
std::vector<CorrectionEntry> learnedDictionary() {
    const std::vector<std::pair<std::string, std::string>> terms{
        {"кубернетес", "Kubernetes"},
        {"докер", "Docker"},
        {"гитхаб", "GitHub"},
        {"джира", "Jira"},
        {"слак", "Slack"},
        {"ворд", "Word"},
        {"эксель", "Excel"},
        {"джи пи ти", "GPT"},
        {"постгрес", "PostgreSQL"},
        {"пайтон", "Python"},
        {"линукс", "Linux"},
        {"убунту", "Ubuntu"},
        {"дебиан", "Debian"},
        {"вебинар", "вебинар"},
        {"эс кью эль", "SQL"},
        {"апи", "API"},
        {"ю ай", "UI"},
        {"фигма", "Figma"},
        {"конфлюенс", "Confluence"},
        {"гугл доке", "Google Docs"},
    };
    const std::vector<std::string> words{
        "квартал",    "отчёт",       "презентация", "совещание", "договор",      "команда",
        "разработка", "сервер",      "база",        "данных",    "интерфейс",    "требования",
        "сроки",      "задачи",      "клиент",      "поставщик", "бюджет",       "выручка",
        "прибыль",    "расходы",     "проект",      "релиз",     "тестирование", "документация",
        "менеджер",   "директор",    "бухгалтерия", "маркетинг", "продажи",      "аналитика",
        "встреча",    "календарь",   "письмо",      "рассылка",  "подписка",     "платёж",
        "счёт",       "накладная",   "склад",       "доставка",  "заказ",        "покупатель",
        "обновление", "исправление", "ошибка",      "журнал",    "настройка",    "пользователь",
        "приложение", "телефон",     "компьютер",   "ноутбук",   "монитор",      "клавиатура",
    };
    const std::vector<std::pair<std::string, std::string>> swaps{
        {"о", "а"}, {"е", "и"}, {"д", "т"}, {"б", "п"}, {"з", "с"}, {"в", "ф"}, {"г", "к"},
        {"ж", "ш"}, {"я", "е"}, {"ё", "о"}, {"т", "д"}, {"с", "з"}, {"и", "ы"}, {"а", "о"},
    };
    const std::vector<std::string> before{"наш", "этот", "новый", "первый", "годовой", "общий"};

    std::vector<CorrectionEntry> out;
    std::vector<std::string> seen;
    auto add = [&](const std::string& wrong, const std::string& right,
                   std::optional<std::string> context, std::int64_t confirmed) {
        if (wrong == right || std::find(seen.begin(), seen.end(), wrong) != seen.end()) {
            return;
        }
        seen.push_back(wrong);
        CorrectionEntry e;
        e.wrong = wrong;
        e.right = right;
        e.contextBefore = std::move(context);
        e.confirmedCount = confirmed;
        out.push_back(std::move(e));
    };
    for (const auto& [wrong, right] : terms) {
        add(wrong, right, std::nullopt, 3);
    }
    std::mt19937 random(42);
    // Every single swap of every word, then pairs of swaps, until 2,000.
    for (int round = 0; out.size() < 2000 && round < 3; ++round) {
        for (const std::string& word : words) {
            for (const auto& [from, to] : swaps) {
                std::string wrong = word;
                const std::size_t at = wrong.find(from, round == 0 ? 0 : wrong.size() / 2);
                if (at == std::string::npos) {
                    continue;
                }
                wrong.replace(at, from.size(), to);
                if (round == 2) {
                    const auto& [from2, to2] = swaps[random() % swaps.size()];
                    if (const std::size_t at2 = wrong.find(from2); at2 != std::string::npos) {
                        wrong.replace(at2, from2.size(), to2);
                    }
                }
                std::optional<std::string> context;
                if (random() % 5 == 0) {
                    context = before[random() % before.size()];
                }
                add(wrong, word, std::move(context), 1 + static_cast<std::int64_t>(random() % 4));
                if (out.size() >= 2000) {
                    break;
                }
            }
            if (out.size() >= 2000) {
                break;
            }
        }
    }
    // Made-up surnames to reach the count, as a contact list learned over a year.
    for (int i = 0; out.size() < 2000; ++i) {
        add("фамилия" + std::to_string(i), "Фамилиев-" + std::to_string(i), std::nullopt, 1);
    }
    return out;
}

// What the "engine" recognises: dictation with misheard words from the dictionary, numbers
// in words and spoken punctuation, 40 to 60 words each.
const std::vector<std::string> kRecognised{
    "коллеги добрый день напоминаю что наш годовой атчёт по выручке за третий квартал нужно "
    "сдать до пятницы в нём двадцать пять страниц и три таблицы из эксель запятая которые мы "
    "собирали вместе с бухгалтерией точка прошу всех проверить свои разделы и написать в слак "
    "если что то не сходится",
    "по проекту обновления интерфейса у нас сорок две задачи в джира из них двенадцать уже "
    "закрыты запятая остальные ждут ревью точка кубернетес кластер мы переносим на новый сервер "
    "в следующий вторник а база данных постгрес переедет через две недели",
    "встреча с клиентом перенесена на четверг в пятнадцать тридцать запятая пожалуйста обновите "
    "календарь и подготовьте презентацию в фигма точка в договоре нужно исправить сумму платежа "
    "на сто двадцать тысяч рублей и срок доставки заказа",
    "ребята я посмотрел ошибку в журнале приложения она появляется когда пользователь меняет "
    "настройку подписки запятая исправление уже на гитхаб точка после тестирования выпустим "
    "релиз и отправим рассылку всем покупателям",
};

// --- the rig -----------------------------------------------------------------------------

struct Figures {
    std::vector<double> worstPerDictationMs;
    std::vector<double> allGapsMs;
    std::vector<double> pressWorstMs;
    std::vector<double> windowMs;
    LongestEvent longestEvent;
    std::vector<PlatformCall> platformCalls;
    int pasted = 0;
    // Pasted, but the field could not be read back to verify it.
    int unverified = 0;
    int fieldMismatches = 0;
    std::string error;
};

class Rig {
public:
    explicit Rig(testenv::DesktopSession& desktop)
        : desktop_(desktop),
          home_(testenv::freshDir("stall")),
          rig_(QString::fromStdString((home_ / "Quillo.conf").string())) {
        auto db = Database::open(home_ / "data.db");
        if (!db) {
            error_ = "the database: " + db.error().message;
            return;
        }
        database_ = db.value();
        corrections_ = std::make_unique<CorrectionStore>(database_);
        if (!corrections_->importEntries(learnedDictionary(), false)) {
            error_ = "the dictionary could not be imported";
            return;
        }
        historyStore_ = std::make_unique<HistoryStore>(database_);
        history_ = std::make_unique<HistoryService>(*historyStore_);

        AppSettings& settings = *rig_.settings;
        settings.setAutoPaste(true);
        settings.setNormalizeNumbers(true);
        settings.setFixPunctuation(true);
        settings.setFuzzyMatching(true);
        settings.setOnboardingDone(true);
        dictionary_ = std::make_unique<DictionaryService>(*corrections_, settings);

        accessibility_ = testenv::atspiThreadOnX11();
        inserter_ = std::make_unique<TextInserter>(
            TextInserter::Services{*accessibility_, clipboard_, keys_, processes_, frontmost_,
                                   settings},
            TextInserter::Options{});
        watcher_ = std::make_unique<TextChangeWatcher>(TextChangeWatcher::Services{
            *accessibility_, frontmost_, *dictionary_, settings,
            [](const std::vector<TextChangeWatcher::LearnedCorrection>&) {}});

        rig_.steps = standardTextSteps();
        rig_.learn = DictionaryService::learner();
        rig_.realApplier = dictionary_.get();
        rig_.realCorrections = dictionary_.get();
        rig_.realHistory = history_.get();
        rig_.realWatcher = watcher_.get();
        controller_ = &rig_.make(inserter_.get());

        owner_.setProcessEnvironment(desktop_.environment());
        owner_.start(QCoreApplication::applicationFilePath(), {"--clipboard-owner"});
        if (!owner_.waitForStarted(5000)) {
            error_ = "the clipboard's owner did not start";
            return;
        }
        field_ = std::make_unique<testenv::TextFieldApp>(
            desktop_,
            testenv::TextFieldApp::Options{
                .toolkit = testenv::TextFieldApp::Toolkit::gtk, .mode = "entry", .text = ""});
        if (!field_->ok()) {
            error_ = "the GTK field: " + field_->error();
            return;
        }
        if (!testenv::waitUntil(
                [&] { return testenv::focusedProcess(*accessibility_) == field_->pid(); })) {
            error_ = "the accessibility service never saw the GTK field focused";
        }
    }

    ~Rig() {
        // The controller reaches the inserter and the watcher, which go before the rig's fakes.
        rig_.controller.reset();
        if (owner_.state() != QProcess::NotRunning) {
            owner_.closeWriteChannel();
            if (!owner_.waitForFinished(5000)) {
                owner_.kill();
                owner_.waitForFinished(2000);
            }
        }
    }

    const std::string& error() const { return error_; }

    Figures run(int dictations) {
        Figures f;
        for (int i = 0; i < dictations; ++i) {
            if (!dictate(kRecognised[static_cast<std::size_t>(i) % kRecognised.size()], f)) {
                f.error = error_;
                return f;
            }
        }
        return f;
    }

private:
    bool giveClipboardToOwner() {
        owner_.write("own\n");
        if (!owner_.waitForReadyRead(5000) || !owner_.readLine().startsWith("owned")) {
            error_ = "the clipboard's owner did not take the clipboard";
            return false;
        }
        // Qt hears of the new owner through the X server; until then our stamp is stale.
        runFor(150);
        if (QGuiApplication::clipboard()->ownsClipboard()) {
            error_ = "the clipboard is still ours after the owner took it";
            return false;
        }
        return true;
    }

    bool dictate(const std::string& recognised, Figures& f) {
        if (!giveClipboardToOwner()) {
            return false;
        }
        const std::string before = field_->text();
        const std::uint64_t storedBefore = storedRecords_;

        // The press: the snapshot of the clipboard is read while the user speaks.
        probe_.start();
        rig_.hotkeys.press();
        runFor(600);
        probe_.stop();
        f.pressWorstMs.push_back(probe_.worstMs());
        rig_.hotkeys.release();
        auto& pending = rig_.pendingRecognitions();
        if (pending.empty() ||
            controller_->state().kind != AppController::State::Kind::transcribing) {
            error_ = "the release started no recognition, state " + describe(controller_->state());
            return false;
        }
        TextCallback hand = std::move(pending.front());
        pending.pop_front();

        QMetaObject::Connection stored =
            QObject::connect(controller_, &AppController::lastResultChanged, controller_, [this] {
                if (controller_->lastResult() && controller_->lastResult()->id) {
                    ++storedRecords_;
                }
            });
        probe_.start();
        platformCalls().clear();
        const Clock::time_point start = Clock::now();
        // The engine's thread hands the text over, as the recogniser does.
        std::thread([&hand, recognised] { hand(recognised); }).join();
        const bool done = runUntil(
            [&] {
                return controller_->lastPasteOutcome() != PasteOutcome::pending &&
                       storedRecords_ > storedBefore;
            },
            controller_, &AppController::lastPasteOutcomeChanged, 30000);
        const Clock::time_point end = Clock::now();
        probe_.stop();
        QObject::disconnect(stored);
        if (!done) {
            error_ = "the paste did not finish, outcome " +
                     std::string(toString(controller_->lastPasteOutcome()));
            return false;
        }
        f.worstPerDictationMs.push_back(probe_.worstMs());
        f.allGapsMs.insert(f.allGapsMs.end(), probe_.gapsMs.begin(), probe_.gapsMs.end());
        f.windowMs.push_back(millisecondsBetween(start, end));
        if (timedApp()->longest.ms > f.longestEvent.ms) {
            f.longestEvent = timedApp()->longest;
        }
        std::fprintf(stderr,
                     "dictation %zu: worst gap %.1f ms (%.1f ms of it on the CPU, %ld waits, %ld "
                     "preemptions), window %.0f ms, longest event %.1f ms (%s, type %d)\n",
                     f.windowMs.size(), probe_.worstMs(), probe_.worstGapCpuMs,
                     probe_.worstGapUsage.waits, probe_.worstGapUsage.preemptions,
                     f.windowMs.back(), timedApp()->longest.ms,
                     timedApp()->longest.receiver.c_str(), timedApp()->longest.type);
        for (const PlatformCall& c : platformCalls()) {
            f.platformCalls.push_back(c);
            if (c.ms > 3) {
                std::fprintf(
                    stderr, "   call %s %.1f ms (cpu %.1f ms, %ld waits, %ld preemptions)\n",
                    c.name.c_str(), c.ms, c.usage.cpuMs, c.usage.waits, c.usage.preemptions);
            }
        }
        for (const LongestEvent& e : timedApp()->slow) {
            std::fprintf(stderr, "   %.1f ms %s %d (cpu %.1f ms, %ld waits, %ld preemptions)\n",
                         e.ms, e.receiver.c_str(), e.type, e.usage.cpuMs, e.usage.waits,
                         e.usage.preemptions);
        }
        // On a loaded desktop the read-back can miss a paste that landed; the field is looked
        // at below either way.
        if (controller_->lastPasteOutcome() == PasteOutcome::pastedNoAutoLearn) {
            ++f.unverified;
        } else if (controller_->lastPasteOutcome() != PasteOutcome::pasted) {
            error_ = "the text was not pasted: " +
                     std::string(toString(controller_->lastPasteOutcome()));
            return false;
        }
        const std::string pastedText = controller_->lastResult()->finalText;
        if (!field_->waitForText(before + pastedText)) {
            // A loaded machine can make the field take the paste after the chain gave up on a
            // tier and tried the next: the text lands twice. The stalls still count.
            std::fprintf(stderr, "dictation %zu: the field does not hold the text once\n",
                         f.windowMs.size());
            ++f.fieldMismatches;
        }
        ++f.pasted;
        // Back to idle, as between two dictations of a user.
        runFor(AppController::kReturnToIdleMs + 300);
        return true;
    }

    testenv::DesktopSession& desktop_;
    std::filesystem::path home_;
    ControllerRig rig_;
    std::shared_ptr<Database> database_;
    std::unique_ptr<CorrectionStore> corrections_;
    std::unique_ptr<HistoryStore> historyStore_;
    std::unique_ptr<HistoryService> history_;
    std::unique_ptr<DictionaryService> dictionary_;
    std::unique_ptr<AtspiThread> accessibility_;
    TimedClipboard clipboard_;
    TimedKeys keys_;
    QtProcessRunner processes_;
    TimedFrontmost frontmost_;
    std::unique_ptr<TextInserter> inserter_;
    std::unique_ptr<TextChangeWatcher> watcher_;
    AppController* controller_ = nullptr;
    QProcess owner_;
    std::unique_ptr<testenv::TextFieldApp> field_;
    StallProbe probe_;
    std::uint64_t storedRecords_ = 0;
    std::string error_;
};

testenv::DesktopSession* theDesktop = nullptr;

const Figures& figures() {
    static const Figures measured = [] {
        Rig rig(*theDesktop);
        if (!rig.error().empty()) {
            Figures f;
            f.error = rig.error();
            return f;
        }
        return rig.run(dictationCount());
    }();
    return measured;
}

bool measured(benchmark::State& state) {
    if (!figures().error.empty()) {
        state.SkipWithError(figures().error.c_str());
        return false;
    }
    return true;
}

void BM_OneFrameAt60Hz(benchmark::State& state) {
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        QEventLoop loop;
        QTimer frame;
        frame.setTimerType(Qt::PreciseTimer);
        frame.setSingleShot(true);
        QObject::connect(&frame, &QTimer::timeout, &loop, &QEventLoop::quit);
        frame.start(16);
        loop.exec();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void countersOf(benchmark::State& state) {
    const Figures& f = figures();
    state.counters["dictations"] = static_cast<double>(f.worstPerDictationMs.size());
    state.counters["pasted"] = f.pasted;
    state.counters["not_once_in_field"] = f.fieldMismatches;
    state.counters["unverified"] = f.unverified;
    state.counters["median_worst_ms"] = percentile(f.worstPerDictationMs, 0.5);
    state.counters["window_median_ms"] = percentile(f.windowMs, 0.5);
}

void BM_WorstStall(benchmark::State& state) {
    if (!measured(state)) {
        return;
    }
    const Figures& f = figures();
    for (auto _ : state) {
        state.SetIterationTime(
            *std::max_element(f.worstPerDictationMs.begin(), f.worstPerDictationMs.end()) / 1000);
    }
    countersOf(state);
    std::printf(
        "longest event in a window: %.1f ms, %s, event type %d (cpu %.1f ms, %ld waits, %ld "
        "preemptions)\n",
        f.longestEvent.ms, f.longestEvent.receiver.c_str(), f.longestEvent.type,
        f.longestEvent.usage.cpuMs, f.longestEvent.usage.waits, f.longestEvent.usage.preemptions);
    // The desktop calls of the paste chain on the main thread, per kind over all windows.
    std::vector<std::string> names;
    for (const PlatformCall& c : f.platformCalls) {
        if (std::find(names.begin(), names.end(), c.name) == names.end()) {
            names.push_back(c.name);
        }
    }
    for (const std::string& name : names) {
        std::vector<double> ms;
        std::vector<double> cpu;
        std::vector<double> waits;
        for (const PlatformCall& c : f.platformCalls) {
            if (c.name == name) {
                ms.push_back(c.ms);
                cpu.push_back(c.usage.cpuMs);
                waits.push_back(static_cast<double>(c.usage.waits));
            }
        }
        std::printf(
            "call %-30s %4zu calls, median %.2f ms, worst %.1f ms; cpu median %.2f ms, worst "
            "%.1f ms; waits median %.0f\n",
            name.c_str(), ms.size(), percentile(ms, 0.5), percentile(ms, 1.0), percentile(cpu, 0.5),
            percentile(cpu, 1.0), percentile(waits, 0.5));
    }
}

// The longest single event delivery in any window: the stall the code itself causes, apart
// from the time the process waited for a core (the machine is shared).
void BM_LongestEvent(benchmark::State& state) {
    if (!measured(state)) {
        return;
    }
    for (auto _ : state) {
        state.SetIterationTime(figures().longestEvent.ms / 1000);
    }
}

void BM_P99Stall(benchmark::State& state) {
    if (!measured(state)) {
        return;
    }
    for (auto _ : state) {
        state.SetIterationTime(percentile(figures().allGapsMs, 0.99) / 1000);
    }
    state.counters["beats"] = static_cast<double>(figures().allGapsMs.size());
}

void BM_PressStall(benchmark::State& state) {
    if (!measured(state)) {
        return;
    }
    const Figures& f = figures();
    for (auto _ : state) {
        state.SetIterationTime(*std::max_element(f.pressWorstMs.begin(), f.pressWorstMs.end()) /
                               1000);
    }
    state.counters["median_ms"] = percentile(f.pressWorstMs, 0.5);
}

BENCHMARK(BM_OneFrameAt60Hz)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorstStall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongestEvent)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_P99Stall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PressStall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--clipboard-owner") == 0) {
        return ownClipboard(argc, argv);
    }
    testenv::usePrivateHome();
    int status = 1;
    {
        testenv::DesktopSession desktop(
            {.windowManager = true, .sessionBus = true, .accessibility = true});
        if (!desktop.ok()) {
            std::fprintf(stderr, "no test desktop: %s\n", qPrintable(desktop.error()));
            return 1;
        }
        const QProcessEnvironment env = desktop.environment();
        setenv("DISPLAY", qPrintable(env.value("DISPLAY")), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", qPrintable(env.value("DBUS_SESSION_BUS_ADDRESS")), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        theDesktop = &desktop;
        {
            TimedApplication app(argc, argv);
            const std::string frame = "BM_OneFrameAt60Hz/iterations:20/manual_time";
            status =
                benchsupport::runWithRatios(argc, argv,
                                            {{"BM_WorstStall/iterations:1/manual_time", frame},
                                             {"BM_LongestEvent/iterations:1/manual_time", frame},
                                             {"BM_P99Stall/iterations:1/manual_time", frame},
                                             {"BM_PressStall/iterations:1/manual_time", frame}});
        }
        theDesktop = nullptr;
    }
    std::error_code ignored;
    if (!std::getenv("QUILLO_KEEP_TEST_DIR")) {
        std::filesystem::remove_all(testenv::root(), ignored);
    }
    return status;
}
