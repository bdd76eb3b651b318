/*
 * Transcribes one WAV file named on the command line and prints the final text to standard output.
 * It reads the audio and opens the history database the way the application does at start. It then
 * runs the selected speech engine and passes the raw text through the same dictionary and history
 * finalization a dictation uses. Every problem goes to standard error as one line. The exit code
 * is 2 for wrong arguments and 1 for unreadable audio, a failed model load or failed recognition.
 */
#include "ui/TranscribeCommand.h"

#include "Common/DebugLog.h"
#include "core/AppSettings.h"
#include "core/DictationFinalizer.h"
#include "core/DictionaryService.h"
#include "core/HistoryService.h"
#include "core/InterfaceLanguage.h"
#include "core/WavReader.h"
#include "dictionary/CorrectionStore.h"
#include "history/Database.h"
#include "history/HistoryStore.h"
#include "transcription/TranscriberFactory.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>
#include <optional>
#include <string>

namespace {

// One line on standard error, whatever line breaks an engine's description holds.
// A message in the interface language, with %1, %2 … filled in.
std::string text(const char* source, const std::string& first = {},
                 const std::string& second = {}) {
    QString message = QCoreApplication::translate("TranscribeCommand", source);
    // %2 is checked first so that a two-placeholder message gets both values in one arg call. A
    // message with only %1 gets just the first, and one with neither is returned as translated.
    if (message.contains(QLatin1String("%2"))) {
        message = message.arg(QString::fromStdString(first), QString::fromStdString(second));
    } else if (message.contains(QLatin1String("%1"))) {
        message = message.arg(QString::fromStdString(first));
    }
    return message.toStdString();
}

void fail(std::string line) {
    // The string is taken by value, so the line breaks are replaced in this copy only and the
    // caller's text is untouched.
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    std::fprintf(stderr, "quillo transcribe: %s\n", line.c_str());
}

}  // namespace

int runTranscribeCommand(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillo"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quillo"));
    installInterfaceLanguageFromSettings();
    // "quillo transcribe a.wav" gives argc 3: the program, the command word and the file. Anything
    // else is a usage error with exit code 2.
    if (argc != 3) {
        fail(text(QT_TRANSLATE_NOOP("TranscribeCommand",
                                    "нужен ровно один аргумент: quillo transcribe ФАЙЛ.wav")));
        return 2;
    }
    const std::filesystem::path file = argv[2];

    WavReader::Result audio = WavReader::read(file);
    if (!audio.ok()) {
        fail(file.string() + ": " + audio.error);
        return 1;
    }

    AppSettings settings;
    const std::filesystem::path databaseFile = AppPaths::databaseFile();
    // As at the application's start: a damaged history is moved aside, and without any the
    // text is still transcribed, only not stored.
    DatabaseStart database = Database::openOrSetAside(databaseFile);
    // The damage is reported only when the damaged file was actually moved aside to a path that
    // can be named.
    if (database.damage && !database.setAside.empty()) {
        fail(text(QT_TRANSLATE_NOOP("TranscribeCommand",
                                    "файл истории был повреждён (%1); старый файл сохранён: %2"),
                  database.damage->message, database.setAside.string()));
        DebugLog::log("Transcribe: damaged history moved aside as " + database.setAside.string());
    }
    // An open failure does not stop the run: the stores below are still built, and the text is
    // printed but not kept.
    if (database.failure) {
        const std::string message = Database::openFailureMessage(databaseFile, *database.failure);
        fail(text(QT_TRANSLATE_NOOP("TranscribeCommand", "%1; текст не сохраняется в историю"),
                  message));
        DebugLog::log("Transcribe: " + message + "; history and dictionary are off");
    }
    HistoryStore historyStore(database.database);
    HistoryService history(historyStore);
    CorrectionStore correctionStore(database.database);
    DictionaryService dictionary(correctionStore, settings);

    // Taken before the samples are moved into the engine, after which their size is no longer
    // available here.
    const double durationSeconds = static_cast<double>(audio.samples.size()) / kSampleRate;
    DebugLog::log("Transcribe: file " + file.string() + ", samples=" +
                  std::to_string(audio.samples.size()) + ", engine=" + settings.sttEngineRaw());

    // The selected engine, as a dictation would use it.
    const std::unique_ptr<ISpeechTranscriber> transcriber =
        makeTranscriber(settings.sttEngine(), settings);
    QEventLoop loop;
    std::optional<std::string> rawText;
    transcriber->transcribe(std::move(audio.samples), [&](std::string text) {
        rawText = std::move(text);
        loop.quit();
    });
    // The callback may run before transcribe returns. In that case loop.quit came too early to end
    // an exec started afterwards, so the loop is entered only while no text has arrived.
    if (!rawText) {
        loop.exec();
    }
    // The model state is checked before the recognition failure, so a failed load is reported as
    // such.
    if (transcriber->state().kind == ModelState::Kind::error) {
        fail(text(QT_TRANSLATE_NOOP("TranscribeCommand", "модель не загрузилась: %1"),
                  transcriber->state().message));
        DebugLog::flush();
        return 1;
    }
    // A dictation stores an empty text when recognition fails; a script must hear of it.
    if (!transcriber->lastFailure().empty()) {
        fail(text(QT_TRANSLATE_NOOP("TranscribeCommand", "распознавание не удалось: %1"),
                  transcriber->lastFailure()));
        DebugLog::flush();
        return 1;
    }

    DictationFinalizer finalizer(dictionary, history, settings, standardTextSteps());
    const auto outcome =
        finalizer.finalize(*rawText, durationSeconds, transcriber->lastProcessingMs());
    std::printf("%s\n", outcome.record.finalText.c_str());
    // Flushed so that a script reading the pipe gets the text before the process exits.
    std::fflush(stdout);
    DebugLog::flush();
    return 0;
}
