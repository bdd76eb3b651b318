// The dictionary file: export and import round trip, and files that must change nothing.

#include "dictionary/DictionaryFile.h"
#include "dictionary/DictionaryFixture.h"

#include "dictionary/Printers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Writes the text byte for byte, with no newline translation, into a new directory under the
// default file name. The temporary stream is closed at the end of its statement, so the file is
// complete before any import reads it.
std::filesystem::path writeFile(const std::string& text) {
    const auto file = testenv::freshDir("dict-file") / DictionaryFile::defaultFileName;
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// Reads the whole file in binary mode. If the file cannot be opened, the iterator starts at end
// and the result is an empty string.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One entry in the documented format. Its members are out of alphabetical order, it carries "id"
// and "extra" members the decoder must step over, and it has no contextBefore. The bad-file cases
// edit copies of this text.
const char* kValid = R"([
  {"confirmedCount": 2, "createdAt": "2025-03-01T14:05:09Z", "lastUsedAt": "2025-03-02T08:00:00Z",
   "rejectedCount": 1, "right": "Kubernetes", "wrong": "кубернетес", "id": 17, "extra": [1, {"x": null}]}
])";

}  // namespace

TEST(DictionaryFile, ExportThenImportIntoAnEmptyDictionaryReproducesEveryEntry) {
    DictionaryFixture from;
    from.now += std::chrono::milliseconds(789);  // dropped on export
    ASSERT_TRUE(from.store.addManual("Кубернетес", "Kubernetes", std::nullopt).ok());
    // Each tick moves the fixture clock one whole second, so each entry gets a different
    // timestamp.
    from.tick();
    ASSERT_TRUE(from.store.recordConfirmation("джи пи ти", "GPT", std::string("спроси")).ok());
    from.tick();
    // This text has quotes, an apostrophe, a semicolon, a newline, a tab and a backslash, which
    // must survive the JSON encoding and decoding unchanged.
    ASSERT_TRUE(from.store
                    .recordConfirmation("it's \"q\" '; DROP TABLE corrections; --", "ок\n\t\\",
                                        std::nullopt)
                    .ok());
    from.tick();
    // Rejecting the same pair with the same context adds no entry, only changes the counts of an
    // existing one. That is why the import below counts three entries.
    ASSERT_TRUE(from.store.recordRejection("джи пи ти", "GPT", std::string("спроси")).ok());

    const auto file = testenv::freshDir("export") / DictionaryFile::defaultFileName;
    ASSERT_TRUE(DictionaryFile::exportTo(from.store, file).ok());
    const std::string text = readFile(file);
    // The first entry was created at 09:00:00.789 by the fixture clock, and the file keeps only
    // whole seconds: 2025-03-01T09:00:00Z.
    EXPECT_THAT(text, HasSubstr("\"createdAt\": \"2025-03-01T09:00:00Z\""));
    // Keys in alphabetical order; no context member for an entry without one.
    EXPECT_LT(text.find("\"confirmedCount\""), text.find("\"contextBefore\""));
    EXPECT_LT(text.find("\"rejectedCount\""), text.find("\"right\""));

    DictionaryFixture to;
    auto imported = DictionaryFile::importFrom(to.store, file, true);
    ASSERT_TRUE(imported.ok()) << imported.error().message;
    // There are three distinct entries: the manual one, the GPT one that was confirmed and then
    // rejected, and the one with escaped text.
    EXPECT_EQ(*imported, 3u);
    std::vector<CorrectionEntry> expected = from.store.allOrdered();
    std::vector<CorrectionEntry> got = to.store.allOrdered();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        CorrectionEntry want = expected[i];
        want.id = got[i].id;  // new rows get their own ids
        // The export drops sub-second parts, so the expected times are floored the same way. For
        // example, 09:00:00.789 becomes 09:00:00, while the later entries made by tick() are
        // already whole seconds.
        want.createdAt = std::chrono::floor<std::chrono::seconds>(want.createdAt);
        want.lastUsedAt = std::chrono::floor<std::chrono::seconds>(want.lastUsedAt);
        EXPECT_EQ(got[i], want) << "entry " << i << ": " << want.wrong;
    }
}

TEST(DictionaryFile, ReadsTheDocumentedFormatAndIgnoresUnknownMembers) {
    // A missing contextBefore must decode to nullopt, and the dates must keep their seconds so
    // they format back to the same text.
    auto entries = DictionaryFile::decode(kValid);
    ASSERT_TRUE(entries.ok()) << entries.error().message;
    ASSERT_EQ(entries->size(), 1u);
    const CorrectionEntry& e = entries->at(0);
    EXPECT_EQ(e.wrong, "кубернетес");
    EXPECT_EQ(e.right, "Kubernetes");
    EXPECT_EQ(e.contextBefore, std::nullopt);
    EXPECT_EQ(e.confirmedCount, 2);
    EXPECT_EQ(e.rejectedCount, 1);
    EXPECT_EQ(DictionaryFile::formatDate(e.createdAt), "2025-03-01T14:05:09Z");
    EXPECT_EQ(DictionaryFile::formatDate(e.lastUsedAt), "2025-03-02T08:00:00Z");
    // An empty list is a valid file.
    EXPECT_TRUE(DictionaryFile::decode("[]").ok());
}

// Each case must fail with a message that starts with the expected text, and must leave the
// store's entries exactly as they were.
TEST(DictionaryFile, BadFilesChangeNothingAndSayWhatIsWrong) {
    // Replaces the first occurrence of replaceFrom in a copy of kValid. Every replaceFrom used
    // below does occur in kValid.
    auto member = [](const std::string& replaceFrom, const std::string& replaceTo) {
        std::string text = kValid;
        text.replace(text.find(replaceFrom), replaceFrom.size(), replaceTo);
        return text;
    };
    // A complete valid entry. Placing it first makes the bad element the second one, so the error
    // names entry 2, since entries are counted from 1.
    const std::string good =
        R"({"confirmedCount": 1, "createdAt": "2025-03-01T14:05:09Z", "lastUsedAt": "2025-03-01T14:05:09Z", "rejectedCount": 0, "right": "Б", "wrong": "б"})";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // In the last case, substr(4) drops the leading "[", newline and two spaces of the edited
    // kValid, so its object follows good's comma and its closing "]" ends the list. The
    // deep-nesting case is checked against the 64-level limit, not against valid structure.
    const Case cases[] = {
        {"not JSON", "кубернетес → Kubernetes", "not valid JSON: "},
        {"an object instead of a list", "{\"wrong\": \"a\"}", "the file is not a list of entries"},
        {"an element that is no object", "[" + good + ", 5]", "entry 2 is not an object"},
        {"a missing member", member("\"rejectedCount\": 1, ", ""),
         "entry 1: \"rejectedCount\" is missing"},
        {"a count given as text", member("\"confirmedCount\": 2", "\"confirmedCount\": \"2\""),
         "entry 1: \"confirmedCount\" is not an integer"},
        {"a fractional count", member("\"confirmedCount\": 2", "\"confirmedCount\": 2.5"),
         "entry 1: \"confirmedCount\" is not an integer"},
        {"a negative count", member("\"rejectedCount\": 1", "\"rejectedCount\": -1"),
         "entry 1: \"rejectedCount\" is negative"},
        {"a count beyond 64 bits",
         member("\"confirmedCount\": 2", "\"confirmedCount\": 18446744073709551615"),
         "entry 1: \"confirmedCount\" is too large"},
        {"fractional seconds", member("14:05:09Z", "14:05:09.250Z"),
         "entry 1: \"createdAt\" is not a date"},
        {"a date with an offset", member("08:00:00Z", "08:00:00+03:00"),
         "entry 1: \"lastUsedAt\" is not a date"},
        {"an impossible date", member("2025-03-01T", "2025-02-30T"),
         "entry 1: \"createdAt\" is not a date"},
        {"a context that is a number", member("\"id\": 17", "\"contextBefore\": 17"),
         "entry 1: \"contextBefore\" is not a string"},
        {"a blank right side", member("\"Kubernetes\"", "\" \\n\""),
         "entry 1: \"wrong\" and \"right\" must not be blank"},
        {"ill-formed UTF-8", member("кубернетес", "\xd0\x28"), "not valid JSON: "},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'),
         "the file nests deeper than 64 levels"},
        {"the second entry is bad",
         "[" + good + ", " + member("\"wrong\": \"кубернетес\"", "\"wrong\": null").substr(4),
         "entry 2: \"wrong\" is not a string"},
    };
    // Each case gets a fresh fixture holding one entry, so "nothing changed" is checked against a
    // store that is not empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DictionaryFixture f;
        ASSERT_TRUE(f.store.recordConfirmation("было", "есть", std::nullopt).ok());
        const auto before = f.store.allOrdered();
        auto imported = DictionaryFile::importFrom(f.store, writeFile(c.text), true);
        ASSERT_FALSE(imported.ok());
        // Only a prefix is compared, because some messages carry details after it, such as the
        // parser's own text after "not valid JSON: ".
        EXPECT_THAT(imported.error().message, StartsWith(c.error));
        // The whole entry list is compared. A partial import of the valid first entry in the
        // two-entry cases would therefore fail here.
        EXPECT_EQ(f.store.allOrdered(), before);
    }
}

TEST(DictionaryFile, AHugeFileIsRefusedWithoutReadingItAll) {
    DictionaryFixture f;
    const auto file = testenv::freshDir("huge") / "big.json";
    {
        std::ofstream out(file, std::ios::binary);
        out << "[";
        const std::string element =
            R"({"confirmedCount": 1, "createdAt": "2025-03-01T14:05:09Z", "lastUsedAt": "2025-03-01T14:05:09Z", "rejectedCount": 0, "right": "R", "wrong": "w"},)";
        // Writes whole elements until the bytes written pass maxFileBytes, since the loop runs
        // while written is at most the limit. The trailing "{}]" closes the list with an empty
        // object. That object would fail as an entry, so the exact size message shows the file was
        // refused before it was decoded.
        for (std::size_t written = 0; written <= DictionaryFile::maxFileBytes;
             written += element.size()) {
            out << element;
        }
        out << "{}]";
    }
    auto imported = DictionaryFile::importFrom(f.store, file, true);
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().message, "the file is larger than 16 MB");
    // The refused file added nothing.
    EXPECT_TRUE(f.store.allOrdered().empty());

    // A path in the same directory that was never written.
    auto missing = DictionaryFile::importFrom(f.store, file.parent_path() / "absent.json", true);
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error().message, StartsWith("cannot read "));
}
