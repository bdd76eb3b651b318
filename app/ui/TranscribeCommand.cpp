#include "ui/TranscribeCommand.h"

#include "core/AppSettings.h"
#include "core/DebugLog.h"
#include "core/DictationFinalizer.h"
#include "core/HistoryService.h"
#include "core/WavReader.h"
#include "history/Database.h"
#include "history/HistoryStore.h"
#include "transcription/ParakeetTranscriber.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>
#include <optional>
#include <string>

namespace {

// The dictionary step until the correction dictionary is part of the build: text passes
// unchanged.
class PassThroughDictionary : public ICorrectionApplier {
public:
    ApplyResult apply(const std::string& text) override { return {text, {}}; }
};

void fail(const std::string& line) {
    std::fprintf(stderr, "quillo transcribe: %s\n", line.c_str());
}

}  // namespace

int runTranscribeCommand(int argc, char** argv) {
    if (argc != 3) {
        fail("нужен ровно один аргумент: quillo transcribe ФАЙЛ.wav");
        return 2;
    }
    const std::filesystem::path file = argv[2];

    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillo"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quillo"));

    WavReader::Result audio = WavReader::read(file);
    if (!audio.ok()) {
        fail(file.string() + ": " + audio.error);
        return 1;
    }

    AppSettings settings;
    if (settings.sttEngineRaw() != rawValue(STTEngine::parakeet)) {
        fail("движок «" + settings.sttEngineRaw() +
             "» не умеет распознавать файлы из командной строки; выберите Parakeet");
        return 1;
    }

    const std::filesystem::path databaseFile = AppPaths::databaseFile();
    auto database = Database::open(databaseFile);
    if (!database) {
        fail(Database::openFailureMessage(databaseFile, database.error()));
        return 1;
    }
    HistoryStore historyStore(std::move(database).value());
    HistoryService history(historyStore);
    PassThroughDictionary dictionary;

    ParakeetTranscriber transcriber(settings, makeTessaroParakeetEngine());
    const double durationSeconds = static_cast<double>(audio.samples.size()) / kSampleRate;
    DebugLog::log("Transcribe: file " + file.string() +
                  ", samples=" + std::to_string(audio.samples.size()));

    QEventLoop loop;
    std::optional<std::string> rawText;
    transcriber.transcribe(std::move(audio.samples), [&](std::string text) {
        rawText = std::move(text);
        loop.quit();
    });
    if (!rawText) {
        loop.exec();
    }
    if (transcriber.state().kind == ModelState::Kind::error) {
        fail("модель Parakeet не загрузилась: " + transcriber.state().message);
        DebugLog::flush();
        return 1;
    }

    DictationFinalizer finalizer(dictionary, history, settings, standardTextSteps());
    const auto outcome =
        finalizer.finalize(*rawText, durationSeconds, transcriber.lastProcessingMs());
    std::printf("%s\n", outcome.record.finalText.c_str());
    std::fflush(stdout);
    DebugLog::flush();
    return 0;
}
