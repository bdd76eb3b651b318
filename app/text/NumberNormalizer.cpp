#include "text/NumberNormalizer.h"

#include "text/Regex.h"
#include "text/Tokenizer.h"
#include "text/Unicode.h"

#include <unicode/utf8.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace NumberNormalizer {
namespace {

const std::unordered_map<std::string, std::int64_t>& multipliers() {
    static const std::unordered_map<std::string, std::int64_t> table{
        {"тысяча", 1'000},
        {"тысячи", 1'000},
        {"тысяч", 1'000},
        {"тысячу", 1'000},
        {"миллион", 1'000'000},
        {"миллиона", 1'000'000},
        {"миллионов", 1'000'000},
        {"миллиард", 1'000'000'000},
        {"миллиарда", 1'000'000'000},
        {"миллиардов", 1'000'000'000},
        {"триллион", 1'000'000'000'000},
        {"триллиона", 1'000'000'000'000},
        {"триллионов", 1'000'000'000'000},
    };
    return table;
}

std::optional<std::int64_t> multiplierOf(const std::string& word) {
    // Every scale word is 5 to 10 Cyrillic letters (10 to 20 bytes); skip lower-casing the rest.
    if (word.size() < 10 || word.size() > 20) {
        return std::nullopt;
    }
    const auto it = multipliers().find(Unicode::toLower(word));
    if (it == multipliers().end()) {
        return std::nullopt;
    }
    return it->second;
}

struct Figure {
    std::int64_t value = 0;
    bool outOfRange = false;  // all digits, but too long for 64 bits
};

// A token that is a decimal integer (optional "-", ASCII digits only).
std::optional<Figure> figureOf(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ptr != end) {
        return std::nullopt;
    }
    if (ec == std::errc::result_out_of_range) {
        return Figure{0, true};
    }
    if (ec != std::errc()) {
        return std::nullopt;
    }
    return Figure{value, false};
}

bool isBlank(const std::string& text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !Unicode::isWhitespace(c)) {
            return false;
        }
    }
    return true;
}

// The separators that the digit-group joiner removes between figures: spaces, tabs, U+00A0.
bool isGroupSeparator(const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        if (rest[0] == ' ' || rest[0] == '\t') {
            rest.remove_prefix(1);
        } else if (rest.starts_with("\u00a0")) {
            rest.remove_prefix(2);
        } else {
            return false;
        }
    }
    return !text.empty();
}

bool isThreeDigitGroup(const std::string& text) {
    return text.size() == 3 && std::isdigit(static_cast<unsigned char>(text[0])) &&
           std::isdigit(static_cast<unsigned char>(text[1])) &&
           std::isdigit(static_cast<unsigned char>(text[2]));
}

bool startsWithDigit(const std::string& text) {
    return !text.empty() && std::isdigit(static_cast<unsigned char>(text.front()));
}

bool endsWithDigit(const std::string& text) {
    return !text.empty() && std::isdigit(static_cast<unsigned char>(text.back()));
}

// «2,5 тысячи»: the «5» after a decimal comma is a fraction, not a number of its own.
bool isDecimalFraction(const std::vector<Token>& tokens, std::size_t i) {
    return i >= 2 && startsWithDigit(tokens[i].text) &&
           (tokens[i - 1].text == "," || tokens[i - 1].text == ".") &&
           endsWithDigit(tokens[i - 2].text);
}

struct Expression {
    std::size_t end = 0;                // index just after the last token used
    std::optional<std::int64_t> value;  // none when it leaves the 64-bit range
};

// Reads «[figure] scale [figure] scale … [figure]» from token `start`; nothing comes back
// when no scale word was read. A figure directly followed by a three-digit group
// («1 500 тысяч») is one figure; any other second figure ends the expression, so no figure
// is dropped.
std::optional<Expression> parseNumberExpression(const std::vector<Token>& tokens,
                                                std::size_t start) {
    // Starting on a space would swallow it: «стоит 2 тысячи» must keep its space.
    if (start >= tokens.size() || tokens[start].kind != TokenKind::word) {
        return std::nullopt;
    }
    std::int64_t total = 0;
    bool overflow = false;
    bool sawMultiplier = false;
    std::size_t end = start;  // just after the last token used
    std::size_t segment = start;
    while (true) {
        std::int64_t pending = 0;
        bool hasFigure = false;
        std::optional<std::int64_t> scale;
        std::size_t j = segment;
        for (; j < tokens.size(); ++j) {
            const Token& token = tokens[j];
            if (token.kind == TokenKind::other) {
                if (isBlank(token.text)) {
                    continue;
                }
                break;
            }
            const std::optional<Figure> figure = figureOf(token.text);
            if (!figure) {
                scale = multiplierOf(token.text);
                break;
            }
            if (hasFigure) {
                if (!isGroupSeparator(tokens[j - 1].text) || !isThreeDigitGroup(token.text)) {
                    break;
                }
                const std::int64_t group = pending < 0 ? -figure->value : figure->value;
                overflow |= __builtin_mul_overflow(pending, 1000, &pending) ||
                            __builtin_add_overflow(pending, group, &pending);
            } else {
                pending = figure->value;
                overflow |= figure->outOfRange;
                hasFigure = true;
            }
            end = j + 1;
        }
        if (!scale) {
            if (!sawMultiplier) {
                return std::nullopt;
            }
            overflow |= __builtin_add_overflow(total, pending, &total);
            break;
        }
        // An explicit 0 («0 тысяч») stays 0; only a missing figure counts as one.
        std::int64_t product = 0;
        overflow |= __builtin_mul_overflow(*scale, hasFigure ? pending : 1, &product) ||
                    __builtin_add_overflow(total, product, &total);
        sawMultiplier = true;
        end = j + 1;
        segment = j + 1;
    }
    return Expression{end, overflow ? std::nullopt : std::optional(total)};
}

std::string resolveCompoundNumbers(std::string_view text) {
    const std::vector<Token> tokens = Tokenizer::tokenize(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < tokens.size()) {
        const std::optional<Expression> expression = parseNumberExpression(tokens, i);
        if (!expression) {
            out += tokens[i].text;
            ++i;
        } else if (expression->value && !isDecimalFraction(tokens, i)) {
            out += std::to_string(*expression->value);
            i = expression->end;
        } else {
            // Kept whole, so that its scale word is not read again as a number of its own.
            for (; i < expression->end; ++i) {
                out += tokens[i].text;
            }
        }
    }
    return out;
}

}  // namespace

std::string normalize(std::string_view input) {
    // Spaces go between a digit and a following group of exactly three digits. The group is
    // only looked at, not consumed, so «1 000 000 000» joins in one pass; a pattern that
    // consumed it would split the run into «1000 000000». Joining cannot make a new group of
    // three, so one pass leaves nothing to join.
    static const Regex digitGroupJoiner(R"((\d)[ \t\u00A0]+(?=\d{3}(?!\d)))");
    // Looking behind for the digit instead of capturing «\d+» keeps a long run of digits
    // from being rescanned at every position.
    static const Regex trailingFullStop(R"((?<=\d)\.\s*$)");

    icu::UnicodeString text = Unicode::toUtf16(resolveCompoundNumbers(input));
    text = digitGroupJoiner.replaceAll(text, u"$1");
    return Unicode::toUtf8(trailingFullStop.replaceAll(text, icu::UnicodeString()));
}

}  // namespace NumberNormalizer
