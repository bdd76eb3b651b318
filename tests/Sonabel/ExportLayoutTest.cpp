// The export layout's own parts: its configuration files (read with every field checked,
// since they come from the network), the special tokens and suppress list they name, and
// how a folder's precision files are chosen.

#include "Sonabel/ExportConfig.h"
#include "WhisperFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

using namespace sonabel;
using ::testing::HasSubstr;

namespace {

// Reads the whole file as raw bytes into a string. If the file cannot be opened, the stream
// iterator ends at once and the result is an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// nlohmann::json::parse throws on malformed text. The fixture files must therefore stay valid
// JSON, since every case below starts from them.
nlohmann::json fixtureJson(const char* name) {
    return nlohmann::json::parse(readFile(whisperfixture::exportFolder() / name));
}

// The untouched fixture folder must read without error, and these values must come back exactly as
// its configuration files hold them.
TEST(ExportConfig, ReadsTheFixtureFiles) {
    auto config = ExportConfig::read(whisperfixture::exportFolder());
    // ok() is asserted first, so the dereferences below never touch a failed result; the message
    // is only streamed when the assertion fails.
    ASSERT_TRUE(config.ok()) << config.error().message;
    EXPECT_EQ(config->modelWidth, 384);
    EXPECT_EQ(config->vocabularySize, 51865);
    EXPECT_EQ(config->melCount, 80);
    EXPECT_EQ(config->decoderLayers, 2);
    EXPECT_EQ(config->decoderStartToken, 50258);
    EXPECT_EQ(config->endToken, 50257);
    EXPECT_EQ(config->noTimestampsToken, 50363);
    EXPECT_EQ(config->languageTokens.at("<|ru|>"), 50263);
    EXPECT_EQ(config->taskTokens.at("transcribe"), 50359);
    EXPECT_TRUE(config->multilingual);
    EXPECT_FALSE(config->suppressTokens.empty());
}

// Every malformed field gives one error naming the file and the field, never an exception.
TEST(ExportConfig, MalformedFilesGiveOneClearError) {
    // Each case either edits the parsed fixture JSON through change or, when change is empty,
    // swaps the whole file text for rawText.
    struct Case {
        const char* file;  // which of the files is changed
        std::function<void(nlohmann::json&)> change;
        std::string rawText;  // replaces the file's text when not empty
        // Matched as a substring, so a case may give only the field's part of the message; the
        // file name is checked on its own below.
        const char* expected;
    };
    // The cases cover the ways a field can fail. These are unparsable text, a non-object, a string
    // or fraction where an integer is wanted, a missing key, and a null read as missing. They also
    // include values below the allowed minimum, 1e20 refused as an integer, and wrong container
    // types. Some cases check values against each other, for example feature_size 128 against
    // num_mel_bins 80 of the other file.
    const std::vector<Case> cases = {
        {"config.json", {}, "{ not json", "config.json is unusable: it is not JSON"},
        {"config.json", {}, "[1, 2]", "config.json is unusable: it is not a JSON object"},
        {"config.json", [](auto& j) { j["d_model"] = "384"; }, "", "\"d_model\" is not an integer"},
        {"config.json", [](auto& j) { j["vocab_size"] = 51865.5; }, "",
         "\"vocab_size\" is not an integer"},
        {"config.json", [](auto& j) { j.erase("decoder_layers"); }, "",
         "\"decoder_layers\" is missing"},
        {"config.json", [](auto& j) { j["decoder_layers"] = 0; }, "",
         "\"decoder_layers\" is not an integer of at least 1"},
        {"config.json", [](auto& j) { j["d_model"] = 1e20; }, "", "\"d_model\" is not an integer"},
        {"generation_config.json", [](auto& j) { j["eos_token_id"] = nullptr; }, "",
         "generation_config.json is unusable: \"eos_token_id\" is missing"},
        {"generation_config.json", [](auto& j) { j["no_timestamps_token_id"] = -5; }, "",
         "\"no_timestamps_token_id\" is not an integer of at least 0"},
        {"generation_config.json", [](auto& j) { j["suppress_tokens"] = "1,2"; }, "",
         "\"suppress_tokens\" is not a list"},
        {"generation_config.json",
         [](auto& j) {
             // Only the second element is bad, yet the whole list must be refused.
             j["suppress_tokens"] = {1, "two"};
         },
         "", "\"suppress_tokens\" holds something that is not a token id"},
        {"generation_config.json", [](auto& j) { j["lang_to_id"]["<|ru|>"] = "50263"; }, "",
         "\"lang_to_id\" maps \"<|ru|>\" to something that is not a token id"},
        {"generation_config.json",
         [](auto& j) {
             // A braced {1, 2} assigned to a json key builds an array, so task_to_id turns into a
             // list instead of the object the reader wants.
             j["task_to_id"] = {1, 2};
         },
         "", "\"task_to_id\" is not an object"},
        {"generation_config.json", [](auto& j) { j["is_multilingual"] = "yes"; }, "",
         "\"is_multilingual\" is not true or false"},
        {"preprocessor_config.json", [](auto& j) { j["feature_size"] = 128; }, "",
         "\"feature_size\" (128) differs from num_mel_bins of config.json (80)"},
        {"preprocessor_config.json", [](auto& j) { j["n_fft"] = 512; }, "",
         "\"n_fft\" is 512, features are made for 400 only"},
        {"preprocessor_config.json", [](auto& j) { j["sampling_rate"] = "16000"; }, "",
         "\"sampling_rate\" is not an integer"},
        {"preprocessor_config.json",
         {},
         "",
         "preprocessor_config.json is unusable: it is not JSON"},
    };
    // All three texts are rebuilt from the fixture for every case, so exactly one file differs
    // from a set that parses.
    for (const Case& c : cases) {
        std::map<std::string, std::string> texts;
        for (const char* name :
             {"config.json", "generation_config.json", "preprocessor_config.json"}) {
            nlohmann::json json = fixtureJson(name);
            // c.file is a const char*; wrapping it in std::string compares the text rather than
            // the pointers.
            if (name == std::string(c.file) && c.change) {
                c.change(json);
            }
            texts[name] = json.dump();
        }
        // A raw-text case overwrites its file after the loop, replacing the valid text just dumped
        // for it.
        if (!c.change) {
            texts[c.file] = c.rawText;
        }
        // parse works on the three texts directly, so none of these cases writes anything to disk.
        auto parsed = ExportConfig::parse(texts["config.json"], texts["generation_config.json"],
                                          texts["preprocessor_config.json"]);
        // ASSERT ends the test at the first case that parses, since reading error() from a success
        // below would be wrong.
        ASSERT_FALSE(parsed.ok()) << c.expected;
        // Every configuration fault, whatever the file, is reported as modelsUnavailable.
        EXPECT_EQ(parsed.error().kind, WhisperError::Kind::modelsUnavailable) << c.expected;
        EXPECT_THAT(parsed.error().message, HasSubstr(c.expected));
        EXPECT_THAT(parsed.error().message, HasSubstr(c.file));
    }
}

// Each case edits one part of the fixture's tokenizer.json. A null expected marks an edit that
// must still load.
TEST(ExportConfig, MalformedTokenizerGivesOneClearError) {
    struct Case {
        std::function<void(nlohmann::json&)> change;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {[](auto& j) { j["model"]["type"] = 7; }, "tokenizer.json has no BPE model"},
        {[](auto& j) { j["model"]["vocab"]["a"] = "97"; },
         "vocabulary entry without an integer id"},
        {[](auto& j) { j["model"]["merges"].push_back(5); }, "merge entry of an unknown form"},
        {[](auto& j) { j["added_tokens"][0]["id"] = "50257"; },
         "added token without an integer id and a text content"},
        {[](auto& j) { j["added_tokens"][1]["content"] = nullptr; },
         "added token without an integer id and a text content"},
        {[](auto& j) { j["added_tokens"][0]["special"] = "true"; },
         "with a \"special\" that is not true or false"},
        {[](auto& j) { j["post_processor"]["single"][0]["SpecialToken"]["id"] = 3; },
         "post-processor names a special token without an id"},
        {[](auto& j) { j["post_processor"]["special_tokens"]["<|endoftext|>"]["ids"] = {"x"}; },
         "has an id that is not an integer"},
        {[](auto& j) { j["post_processor"]["special_tokens"]["<|endoftext|>"]["ids"] = 1; },
         "has no list of ids"},
        // Harmless oddities pass: a prefix-space flag of the wrong type is read as off.
        {[](auto& j) { j["pre_tokenizer"]["add_prefix_space"] = "no"; }, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh copy is parsed for every case, so edits from earlier cases never pile up.
        nlohmann::json json = fixtureJson("tokenizer.json");
        c.change(json);
        auto tokenizer = BPETokenizer::fromJSON(json.dump());
        // For a harmless edit only success is checked; continue skips the error checks that would
        // read a missing error.
        if (!c.expected) {
            EXPECT_TRUE(tokenizer.ok());
            continue;
        }
        ASSERT_FALSE(tokenizer.ok()) << c.expected;
        // Tokenizer faults carry tokenizerUnavailable, a different kind from the configuration
        // faults above.
        EXPECT_EQ(tokenizer.error().kind, WhisperError::Kind::tokenizerUnavailable);
        EXPECT_THAT(tokenizer.error().message, HasSubstr(c.expected));
    }
}

// A folder copied from the fixture, whose files a test may change.
std::filesystem::path copiedFixture(const std::string& name) {
    // Copying recursively into the fresh directory puts the fixture's files and its onnx subfolder
    // straight inside it.
    const auto folder = testenv::freshDir(name);
    std::filesystem::copy(whisperfixture::exportFolder(), folder,
                          std::filesystem::copy_options::recursive);
    return folder;
}

// The engine must take the transcribe and previous-start ids from generation_config.json rather
// than from fixed numbers.
TEST(ExportLayout, SpecialTokensComeFromTheGenerationConfig) {
    // Ids moved as in the larger models (one more language shifts the rest): the engine takes
    // what the configuration says, not the usual numbers.
    const auto folder = copiedFixture("moved-ids");
    // The edit starts from the original fixture JSON, which holds the same text as the copied file
    // it overwrites.
    auto generation = fixtureJson("generation_config.json");
    generation["task_to_id"]["transcribe"] = 50360;
    generation["prev_sot_token_id"] = 50362;
    { std::ofstream(folder / "generation_config.json") << generation.dump(); }
    // The engine is built from the copy, so the moved ids reach it only through the rewritten
    // file.
    auto engine = whisperfixture::engine(folder);
    ASSERT_TRUE(engine);
    const SpecialTokens& special = engine->tokenizer()->specialTokens();
    EXPECT_EQ(special.transcribeToken, 50360);
    EXPECT_EQ(special.startOfPreviousToken, 50362);
    // The no-timestamps id was not edited, so it keeps the fixture's 50363, and the first time
    // token stays at 50364 just above it.
    EXPECT_EQ(special.noTimestampsToken, 50363);
    EXPECT_EQ(special.timeTokenBegin, 50364);
    EXPECT_EQ(engine->modelVariant(), ModelVariant::tiny);
    // An empty precision means the files without a suffix were loaded.
    EXPECT_EQ(engine->exportPrecision(), "");
    EXPECT_EQ(engine->featureExtractor.melCount(), 80);
}

TEST(ExportLayout, TheSuppressListOfTheConfigurationIsApplied) {
    const auto folder = copiedFixture("suppressed");
    // The first id from whisperfixture::scriptTokens(2) is used. It is chosen because, as the
    // checks below show, the unchanged engine emits it at position 4 for this audio.
    const int first = whisperfixture::scriptTokens(2).front();
    auto generation = fixtureJson("generation_config.json");
    // The id is added only in the copy's configuration; the fixture folder stays unchanged for the
    // baseline engine.
    generation["suppress_tokens"].push_back(first);
    { std::ofstream(folder / "generation_config.json") << generation.dump(); }
    auto plain = whisperfixture::engine(whisperfixture::exportFolder());
    auto suppressed = whisperfixture::engine(folder);
    ASSERT_TRUE(plain && suppressed);
    DecodingOptions options = whisperfixture::applicationOptions();
    // Clearing the three thresholds leaves the suppress list as the only difference between the
    // two runs on the same audio.
    options.compressionRatioThreshold.reset();
    options.logProbThreshold.reset();
    options.firstTokenLogProbThreshold.reset();
    auto before = plain->transcribe(whisperfixture::audio(3.0, 2), options);
    auto after = suppressed->transcribe(whisperfixture::audio(3.0, 2), options);
    ASSERT_TRUE(before.ok() && after.ok());
    EXPECT_EQ(before->front().segments.at(0).tokens.at(4), first);
    // With the id suppressed, position 4 of the first segment must now hold some other token.
    EXPECT_NE(after->front().segments.at(0).tokens.at(4), first);
}

// Precisions are tried in the order given, and a precision is taken only if both its encoder and
// merged decoder exist.
TEST(ExportLayout, PrecisionFilesAreTakenInTheOrderAsked) {
    const auto folder = copiedFixture("precisions");
    namespace fs = std::filesystem;
    // Only a 4-bit pair and a lone full-precision encoder: the full precision is incomplete.
    fs::rename(folder / "onnx" / "decoder_model_merged.onnx",
               folder / "onnx" / "decoder_model_merged_q4.onnx");
    // After the rename and copy, the onnx folder holds a full-precision encoder alone and a
    // complete _q4 pair.
    fs::copy_file(folder / "onnx" / "encoder_model.onnx",
                  folder / "onnx" / "encoder_model_q4.onnx");
    SonabelConfig config;
    config.modelFolder = folder;
    config.computeOptions = whisperfixture::cpuOnly();
    config.download = false;
    // "" is asked first but lacks its decoder, so the engine falls through to "_q4".
    config.exportPrecisions = {"", "_q4"};
    auto engine = Sonabel::create(config);
    ASSERT_TRUE(engine.ok()) << engine.error().message;
    EXPECT_EQ((*engine)->exportPrecision(), "_q4");

    // With only _fp16 asked, neither file exists. The error names the encoder path, the first file
    // checked.
    config.exportPrecisions = {"_fp16"};
    auto missing = Sonabel::create(config);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message,
              "Model file not found at " + (folder / "onnx" / "encoder_model_fp16.onnx").string());
}

}  // namespace
