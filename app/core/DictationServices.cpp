/*
 * Gives each PasteOutcome a fixed name and builds the application's own TextSteps, each step a
 * lambda that forwards to its text component.
 */
#include "core/DictationServices.h"

#include "text/EmojiEnhancer.h"
#include "text/NumberNormalizer.h"
#include "text/PunctuationFixer.h"
#include "text/TextFormatter.h"

std::string_view toString(PasteOutcome outcome) {
    switch (outcome) {
        case PasteOutcome::pending:
            return "pending";
        case PasteOutcome::pasted:
            return "pasted";
        case PasteOutcome::pastedNoAutoLearn:
            return "pastedNoAutoLearn";
        case PasteOutcome::sentUnverified:
            return "sentUnverified";
        case PasteOutcome::clipboardOnly:
            return "clipboardOnly";
        case PasteOutcome::failed:
            return "failed";
        case PasteOutcome::notDelivered:
            return "notDelivered";
        case PasteOutcome::skipped:
            return "skipped";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

TextSteps standardTextSteps() {
    // Designated initialisers must follow TextSteps' declaration order, which is also the chain
    // order.
    return TextSteps{
        .normalizeNumbers = [](const std::string& t) { return NumberNormalizer::normalize(t); },
        .fixPunctuation = [](const std::string& t) { return PunctuationFixer::fix(t); },
        .format = [](const std::string& t) { return TextFormatter::format(t); },
        .enhanceEmoji = [](const std::string& t) { return EmojiEnhancer::enhance(t); },
    };
}
