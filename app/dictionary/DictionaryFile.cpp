/*
 * Reads and writes the dictionary as a JSON array of entry objects. On export, encode turns the
 * store's ordered entries into indented JSON and exportTo writes it to a file. On import, the file
 * is read up to one byte past maxFileBytes. decode then checks the size and the nesting depth
 * before parsing, and builds every entry through entryFrom. Only after the whole list is valid is
 * it handed to importEntries, so a bad file writes nothing. Dates are whole-second UTC text in one
 * fixed layout.
 */
#include "dictionary/DictionaryFile.h"

#include "text/Unicode.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <fstream>
#include <limits>

namespace DictionaryFile {
namespace {

using nlohmann::json;
using Clock = CorrectionEntry::Clock;

DictionaryFileError fail(std::string message) {
    return DictionaryFileError{std::move(message)};
}

// The parser recurses per nesting level; a file of a million "[" must not reach it.
bool nestingWithin(std::string_view text, int limit) {
    // Depth is counted only outside string literals, and a character after a backslash never ends
    // a string. For example, `["[["]` reaches depth 1. Closing brackets are not checked against
    // openers; malformed text is left for the parser to reject.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Whitespace is judged by the Unicode rules on the UTF-16 form, not only by ASCII spaces.
bool blank(const std::string& text) {
    return Unicode::trimmed(Unicode::toUtf16(text), Unicode::isWhitespace).isEmpty();
}

// Reads one member; an error names the element and the member.
DictionaryFileResult<std::string> stringMember(const json& object, const char* key,
                                               const std::string& where) {
    auto it = object.find(key);
    if (it == object.end()) {
        return fail(where + ": \"" + key + "\" is missing");
    }
    if (!it->is_string()) {
        return fail(where + ": \"" + key + "\" is not a string");
    }
    return it->get<std::string>();
}

// Non-negative integers are stored by the JSON library as unsigned, so a member that is an integer
// but not unsigned is negative. Some examples: 18446744073709551615 is too large, -1 is negative,
// and 1.5 or "3" are not integers.
DictionaryFileResult<std::int64_t> countMember(const json& object, const char* key,
                                               const std::string& where) {
    auto it = object.find(key);
    if (it == object.end()) {
        return fail(where + ": \"" + key + "\" is missing");
    }
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return fail(where + ": \"" + key + "\" is too large");
        }
        return static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer()) {
        return fail(where + ": \"" + key + "\" is negative");
    }
    return fail(where + ": \"" + key + "\" is not an integer");
}

DictionaryFileResult<Clock::time_point> dateMember(const json& object, const char* key,
                                                   const std::string& where) {
    auto text = stringMember(object, key, where);
    if (!text) {
        return text.error();
    }
    std::optional<Clock::time_point> when = parseDate(*text);
    if (!when) {
        return fail(where + ": \"" + key + "\" is not a date like 2025-03-01T14:05:09Z");
    }
    return *when;
}

DictionaryFileResult<CorrectionEntry> entryFrom(const json& element, std::size_t index) {
    // Entries are numbered from 1 in messages, so the first element is "entry 1".
    const std::string where = "entry " + std::to_string(index + 1);
    if (!element.is_object()) {
        return fail(where + " is not an object");
    }
    CorrectionEntry e;
    auto wrong = stringMember(element, "wrong", where);
    if (!wrong) {
        return wrong.error();
    }
    auto right = stringMember(element, "right", where);
    if (!right) {
        return right.error();
    }
    auto confirmed = countMember(element, "confirmedCount", where);
    if (!confirmed) {
        return confirmed.error();
    }
    auto rejected = countMember(element, "rejectedCount", where);
    if (!rejected) {
        return rejected.error();
    }
    auto created = dateMember(element, "createdAt", where);
    if (!created) {
        return created.error();
    }
    auto lastUsed = dateMember(element, "lastUsedAt", where);
    if (!lastUsed) {
        return lastUsed.error();
    }
    // `contextBefore` may be absent, which means none. An empty string is kept as it is given.
    if (auto context = element.find("contextBefore"); context != element.end()) {
        if (!context->is_string()) {
            return fail(where + ": \"contextBefore\" is not a string");
        }
        e.contextBefore = context->get<std::string>();
    }
    // An entry with a blank side would delete or insert text in every later dictation.
    if (blank(*wrong) || blank(*right)) {
        return fail(where + ": \"wrong\" and \"right\" must not be blank");
    }
    // Any "id" in the file is never read, so decoded entries carry no id.
    e.wrong = std::move(wrong).value();
    e.right = std::move(right).value();
    e.confirmedCount = *confirmed;
    e.rejectedCount = *rejected;
    e.createdAt = *created;
    e.lastUsedAt = *lastUsed;
    return e;
}

}  // namespace

std::string formatDate(Clock::time_point when) {
    using namespace std::chrono;
    // The fraction of a second is dropped, rounding toward earlier times, so 14:05:09.7 is written
    // as 14:05:09Z. A date written and read back is therefore at most one second earlier.
    const std::time_t t = static_cast<std::time_t>(floor<seconds>(when.time_since_epoch()).count());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

std::optional<Clock::time_point> parseDate(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    using DbDate::digits;
    // Accepts only the exact 20-character layout. Fractional seconds, time-zone offsets and a
    // lower-case "t" or "z" are all refused.
    if (text.size() != 20 || !digits(text, 0, 4, year) || text[4] != '-' ||
        !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
        text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' ||
        !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second) ||
        text[19] != 'Z') {
        return std::nullopt;
    }
    return DbDate::fromUtcFields(year, month, day, hour, minute, second);
}

std::string encode(const std::vector<CorrectionEntry>& entries) {
    json array = json::array();
    for (const CorrectionEntry& e : entries) {
        // Keys are written in alphabetical order. The id is written when present, though decode
        // ignores it.
        json object = {
            {"confirmedCount", e.confirmedCount},
            {"createdAt", formatDate(e.createdAt)},
            {"lastUsedAt", formatDate(e.lastUsedAt)},
            {"rejectedCount", e.rejectedCount},
            {"right", e.right},
            {"wrong", e.wrong},
        };
        if (e.contextBefore) {
            object["contextBefore"] = *e.contextBefore;
        }
        if (e.id) {
            object["id"] = *e.id;
        }
        array.push_back(std::move(object));
    }
    // A text that is not UTF-8 is written with U+FFFD rather than failing the whole export.
    return array.dump(2, ' ', false, json::error_handler_t::replace);
}

DictionaryFileResult<std::vector<CorrectionEntry>> decode(std::string_view text) {
    // The size and nesting checks come before parsing, so an oversized or deeply nested text never
    // reaches the parser.
    if (text.size() > maxFileBytes) {
        return fail("the file is larger than " + std::to_string(maxFileBytes / (1024 * 1024)) +
                    " MB");
    }
    if (!nestingWithin(text, maxNesting)) {
        return fail("the file nests deeper than " + std::to_string(maxNesting) + " levels");
    }
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception& error) {
        return fail(std::string("not valid JSON: ") + error.what());
    }
    if (!document.is_array()) {
        return fail("the file is not a list of entries");
    }
    std::vector<CorrectionEntry> entries;
    entries.reserve(document.size());
    // Stops at the first bad element and returns its error. A file with one bad entry imports
    // nothing.
    for (std::size_t i = 0; i < document.size(); ++i) {
        auto entry = entryFrom(document[i], i);
        if (!entry) {
            return entry.error();
        }
        entries.push_back(std::move(entry).value());
    }
    return entries;
}

DictionaryFileResult<void> exportTo(CorrectionStore& store, const std::filesystem::path& file) {
    const std::string text = encode(store.allOrdered());
    // The file is truncated before the write. A store that cannot be read exports as an empty
    // list, "[]".
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // close() sets the failbit when the final flush fails, so this check also catches errors that
    // happen while writing.
    if (!out) {
        return fail("cannot write " + file.string());
    }
    return {};
}

DictionaryFileResult<std::size_t> importFrom(CorrectionStore& store,
                                             const std::filesystem::path& file, bool merge) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return fail("cannot read " + file.string());
    }
    // Read one byte past the limit, so an oversized file is seen without reading all of it.
    std::string text(maxFileBytes + 1, '\0');
    // A short file hits end-of-file, which sets failbit but not badbit; only badbit means the read
    // failed.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        return fail("cannot read " + file.string());
    }
    // Oversized files come out at maxFileBytes + 1 characters, which decode refuses for their
    // size.
    text.resize(static_cast<std::size_t>(in.gcount()));
    auto entries = decode(text);
    if (!entries) {
        return entries.error();
    }
    // The whole list is decoded before the store is touched, and the store writes it in one
    // transaction.
    if (DbResult<void> stored = store.importEntries(*entries, merge); !stored) {
        return fail("the dictionary refused the entries: " + stored.error().message);
    }
    // The count is of entries in the file. With `merge`, some of them may have been added into
    // existing rows rather than inserted as new ones.
    return entries->size();
}

}  // namespace DictionaryFile
