#include "core/DictationServices.h"

std::string_view toString(PasteOutcome outcome) {
    switch (outcome) {
        case PasteOutcome::pending:
            return "pending";
        case PasteOutcome::pasted:
            return "pasted";
        case PasteOutcome::pastedNoAutoLearn:
            return "pastedNoAutoLearn";
        case PasteOutcome::clipboardOnly:
            return "clipboardOnly";
        case PasteOutcome::failed:
            return "failed";
        case PasteOutcome::skipped:
            return "skipped";
    }
    return "unknown";
}
