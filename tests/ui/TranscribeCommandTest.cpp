// `quillo transcribe FILE` as a script runs it: the fixture Parakeet set installed in a
// private home, WAV files made from the fixture's symbol table, and files that must be refused.

#include "core/AppSettings.h"
#include "dictionary/CorrectionStore.h"
#include "history/Database.h"
#include "history/HistoryStore.h"
#include "support/DesktopSession.h"
#include "support/LocalModelHub.h"
#include "support/QuilloHome.h"
#include "support/TestEnvironment.h"
#include "support/WavBytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>

#include <fstream>

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

QString quilloPath() {
    const char* build = std::getenv("QUILLO_BUILD_DIR");
    return QString::fromStdString(std::string(build ? build : ".") + "/app/quillo");
}

// 16 kHz mono 16-bit WAV of the given samples.
std::string wav16(const std::vector<std::int16_t>& samples) {
    testenv::Wav wav;
    wav.data = testenv::pcm16(samples);
    return wav.bytes();
}

// A WAV whose 1280-sample frames carry the given Parakeet fixture symbols: symbol k is the
// level k / 64, which 16 bits hold exactly.
std::string symbolWav(const std::vector<std::pair<int, int>>& marks, int frames) {
    std::vector<int> symbols(static_cast<std::size_t>(frames), 0);
    for (const auto& [frame, symbol] : marks) {
        symbols[static_cast<std::size_t>(frame)] = symbol;
    }
    std::vector<std::int16_t> samples;
    for (int symbol : symbols) {
        samples.insert(samples.end(), 1280, static_cast<std::int16_t>(symbol * 512));
    }
    return wav16(samples);
}

// A WAV of `seconds` at level k / 64: the Whisper fixture says script k.
std::string levelWav(double seconds, int level) {
    return wav16(std::vector<std::int16_t>(static_cast<std::size_t>(seconds * 16000),
                                           static_cast<std::int16_t>(level * 512)));
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class TranscribeCommand : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = testenv::freshDir("home");
        env_ = testenv::withRussianHome(QProcessEnvironment::systemEnvironment(), home_);
        // No hub answers here: a set that is not installed cannot be fetched.
        env_.insert("REGISTRY_URL", "http://127.0.0.1:9");
        env_.remove("DISPLAY");
        env_.remove("WAYLAND_DISPLAY");
    }

    void selectEngine(const char* engine, const char* model = nullptr) const {
        AppSettings settings(
            QString::fromStdString((home_ / "config" / "Quillo" / "Quillo.conf").string()));
        settings.setSttEngineRaw(engine);
        if (model) {
            settings.setModelName(model);
        }
        settings.sync();
    }

    void installSet() const {
        const auto folder = home_ / "data" / "Tessaro" / "Models" / "parakeet-tdt-0.6b-v3";
        std::filesystem::create_directories(folder);
        std::filesystem::copy(testenv::sourceDir() / "tests" / "fixtures" / "parakeet-tdt-0.6b-v3",
                              folder, std::filesystem::copy_options::recursive);
    }

    std::filesystem::path file(const std::string& name, const std::string& bytes) const {
        const auto path = home_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    Outcome run(const QStringList& arguments) const {
        QByteArray out;
        QByteArray err;
        Outcome r;
        r.status = testenv::runProgram(quilloPath(), arguments, env_, &out, &err, 60000);
        r.out = out.toStdString();
        r.err = err.toStdString();
        return r;
    }

    std::filesystem::path home_;
    QProcessEnvironment env_;
};

}  // namespace

TEST_F(TranscribeCommand, PrintsTheFinalTextAndStoresItInTheHistory) {
    installSet();
    {
        // A dictionary entry the user added: the dictation must pass through the dictionary.
        std::filesystem::create_directories(home_ / "data" / "Quillo");
        auto database = Database::open(home_ / "data" / "Quillo" / "data.db");
        ASSERT_TRUE(database.ok());
        ASSERT_TRUE(CorrectionStore(*database).addManual("world", "мир", std::nullopt).ok());
    }
    const auto wav =
        file("speech.wav", symbolWav({{3, 1}, {5, 2}, {7, 3}, {9, 4}, {11, 10}, {12, 7}}, 40));
    const Outcome r = run({"transcribe", QString::fromStdString(wav.string())});
    ASSERT_EQ(r.status, 0) << r.err;
    // Recognised "привет мир hello world дела?": the dictionary turns "world" into "мир", and
    // five words without a sign of a question end with a full stop once the punctuation
    // fixer has run.
    EXPECT_EQ(r.out, "привет мир hello мир дела.\n");
    EXPECT_EQ(r.err, "");

    auto database = Database::open(home_ / "data" / "Quillo" / "data.db");
    ASSERT_TRUE(database.ok());
    HistoryStore history(*database);
    const auto records = history.recent(10);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rawText, "привет мир hello world дела?");
    EXPECT_EQ(records[0].finalText, "привет мир hello мир дела.");
    EXPECT_DOUBLE_EQ(records[0].durationSeconds, 40 * 0.08);
}

TEST_F(TranscribeCommand, UnusableInputIsOneLineAndAFailingStatus) {
    installSet();
    std::string good = symbolWav({{3, 1}}, 10);
    std::string absurd = good;
    absurd.replace(40, 4, std::string("\xF0\xFF\xFF\x7F", 4));
    struct Case {
        const char* what;
        QStringList arguments;
        int status;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"no file", {"transcribe"}, 2, "нужен ровно один аргумент"},
        {"missing file",
         {"transcribe", QString::fromStdString((home_ / "absent.wav").string())},
         1,
         "не удалось открыть файл"},
        {"text file",
         {"transcribe", QString::fromStdString(file("notes.wav", "just some text\n").string())},
         1,
         "это не WAV-файл"},
        {"header cut short",
         {"transcribe", QString::fromStdString(file("cut.wav", good.substr(0, 30)).string())},
         1,
         "заголовок WAV обрезан"},
        {"absurd data size",
         {"transcribe", QString::fromStdString(file("huge.wav", absurd).string())},
         1,
         "слишком длинный"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_THAT(r.err, StartsWith("quillo transcribe: ")) << c.what;
        EXPECT_THAT(r.err, HasSubstr(c.error)) << c.what;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

TEST_F(TranscribeCommand, AModelThatCannotBeHadIsReported) {
    const auto wav = file("speech.wav", symbolWav({{3, 1}}, 10));
    // Parakeet (the default), then Whisper: whichever engine is selected, it is the one asked.
    for (const char* engine : {"parakeet", "sonabel"}) {
        selectEngine(engine);
        const Outcome r = run({"transcribe", QString::fromStdString(wav.string())});
        EXPECT_EQ(r.status, 1) << engine;
        EXPECT_THAT(r.err, StartsWith("quillo transcribe: модель не загрузилась: ")) << engine;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << engine << ": " << r.err;
        EXPECT_EQ(r.out, "") << engine;
    }
}

TEST_F(TranscribeCommand, AFailedRecognitionIsAnErrorAndNothingIsStored) {
    installSet();
    // A decoder-joint that declares no size for its logits and gives one too few: the set
    // loads, every recognition fails.
    const auto set = home_ / "data" / "Tessaro" / "Models" / "parakeet-tdt-0.6b-v3";
    std::filesystem::copy_file(testenv::sourceDir() / "tests" / "fixtures" / "parakeet-variants" /
                                   "decoder_joint-short-logits.onnx",
                               set / "decoder_joint-model.int8.onnx",
                               std::filesystem::copy_options::overwrite_existing);
    const auto wav = file("speech.wav", symbolWav({{3, 1}}, 10));
    const Outcome r = run({"transcribe", QString::fromStdString(wav.string())});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("quillo transcribe: распознавание не удалось: "));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");

    auto database = Database::open(home_ / "data" / "Quillo" / "data.db");
    ASSERT_TRUE(database.ok());
    EXPECT_TRUE(HistoryStore(*database).recent(10).empty());
}

TEST_F(TranscribeCommand, ParakeetFetchesThePublicSetWithDefaultSettings) {
    // The hub serves the set under the public export's repository, with the full-precision
    // files beside it; nothing is installed and no setting is written.
    const auto hubRoot = testenv::freshDir("hub");
    const auto repo = hubRoot / "istupakov" / "parakeet-tdt-0.6b-v3-onnx";
    testenv::LocalModelHub::addRepository(
        hubRoot, "istupakov/parakeet-tdt-0.6b-v3-onnx",
        testenv::sourceDir() / "tests" / "fixtures" / "parakeet-tdt-0.6b-v3");
    std::ofstream(repo / "encoder-model.onnx") << "not for an 8-bit download";
    testenv::LocalModelHub hub(hubRoot);
    ASSERT_TRUE(hub.ok()) << "the local model hub did not start";
    env_.insert("REGISTRY_URL", QString::fromStdString(hub.url()));
    for (const char* name : testenv::LocalModelHub::clientVariables()) {
        env_.remove(name);
    }

    const auto wav = file("speech.wav", symbolWav({{3, 1}, {5, 2}, {7, 3}, {9, 4}}, 20));
    const Outcome r = run({"transcribe", QString::fromStdString(wav.string())});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, StartsWith("привет мир hello world"));
    const auto folder = home_ / "data" / "Tessaro" / "Models" / "parakeet-tdt-0.6b-v3";
    EXPECT_TRUE(std::filesystem::exists(folder / "decoder_joint-model.int8.onnx"));
    EXPECT_FALSE(std::filesystem::exists(folder / "encoder-model.onnx"));

    auto database = Database::open(home_ / "data" / "Quillo" / "data.db");
    ASSERT_TRUE(database.ok());
    const auto records = HistoryStore(*database).recent(10);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rawText, "привет мир hello world");
}

TEST_F(TranscribeCommand, WhisperFetchesTheSelectedModelAndPrintsItsText) {
    // The hub's repository of the "small" choice holds the tiny export fixture, in full
    // precision only: the choice wants half precision first, so the fallback is taken.
    const auto hubRoot = testenv::hubServingWhisperSmall();
    testenv::LocalModelHub hub(hubRoot);
    ASSERT_TRUE(hub.ok()) << "the local model hub did not start";
    env_.insert("REGISTRY_URL", QString::fromStdString(hub.url()));
    for (const char* name : testenv::LocalModelHub::clientVariables()) {
        env_.remove(name);
    }
    selectEngine("sonabel", "small");

    // Level 7 is script " Как дела?" of the fixture.
    const auto wav = file("speech.wav", levelWav(2.0, 7));
    const Outcome r = run({"transcribe", QString::fromStdString(wav.string())});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Как дела?\n");
    const auto local =
        home_ / "Documents" / "huggingface" / "models" / "onnx-community" / "whisper-small";
    EXPECT_TRUE(std::filesystem::exists(local / "onnx" / "decoder_model_merged.onnx"));
    EXPECT_TRUE(std::filesystem::exists(local / "preprocessor_config.json"));
    std::ifstream log(home_ / "state" / "Quillo" / "quillo.log");
    const std::string logText(std::istreambuf_iterator<char>(log), {});
    EXPECT_THAT(logText, ::testing::HasSubstr("Transcriber: model files onnx/encoder_model.onnx, "
                                              "onnx/decoder_model_merged.onnx of "
                                              "onnx-community/whisper-small"));

    auto database = Database::open(home_ / "data" / "Quillo" / "data.db");
    ASSERT_TRUE(database.ok());
    const auto records = HistoryStore(*database).recent(10);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rawText, "Как дела?");
    EXPECT_DOUBLE_EQ(records[0].durationSeconds, 2.0);
    {
        AppSettings settings(
            QString::fromStdString((home_ / "config" / "Quillo" / "Quillo.conf").string()));
        EXPECT_EQ(settings.modelName(), "small");
    }
}
