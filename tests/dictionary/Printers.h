/*
 * GoogleTest prints a failed assertion's values through a PrintTo overload for their type, so
 * these overloads turn each dictionary value into one compact line. Composite values reuse the
 * smaller printers: a diff operation prints its tokens, and learning signals print their triples.
 * An absent optional prints as "-", or -1 for an id.
 */
#pragma once

// Readable failure messages for the dictionary's value types.

#include "dictionary/AppliedSubstitution.h"
#include "dictionary/CorrectionEntry.h"
#include "dictionary/DiffEngine.h"
#include "dictionary/LearningSignals.h"

#include <ostream>

// Word tokens print as w«…» and all other tokens as o«…», the same split the diff tests' w() and
// o() helpers use.
inline void PrintTo(const Token& t, std::ostream* out) {
    *out << (t.kind == TokenKind::word ? "w«" : "o«") << t.text << "»";
}

inline void PrintTo(const DiffOp& op, std::ostream* out) {
    // Indexed by the kind's integer value, so this array must follow the order in which
    // DiffOp::Kind declares equal, insert, del and replace.
    static const char* names[] = {"equal", "insert", "delete", "replace"};
    *out << names[static_cast<int>(op.kind)] << "(";
    PrintTo(op.token, out);
    if (op.kind == DiffOp::Kind::replace) {
        *out << ", ";
        PrintTo(op.newToken, out);
    }
    *out << ")";
}

// Prints its position in the output, and adds " fuzzy" only when the fuzzy flag is set.
inline void PrintTo(const AppliedSubstitution& s, std::ostream* out) {
    *out << s.wrong << "→" << s.right << "|" << s.context.value_or("-") << " @"
         << s.positionInOutput << (s.fuzzy ? " fuzzy" : "");
}

inline void PrintTo(const CorrectionTriple& t, std::ostream* out) {
    *out << t.wrong << "→" << t.right << "|" << t.context.value_or("-");
}

inline void PrintTo(const LearningSignals& s, std::ostream* out) {
    *out << "confirm {";
    for (const auto& t : s.confirmations) {
        PrintTo(t, out);
        *out << "; ";
    }
    *out << "} reject {";
    for (const auto& t : s.rejections) {
        PrintTo(t, out);
        *out << "; ";
    }
    *out << "}";
}

// Times print as raw tick counts since the epoch, so a sub-second difference, such as the 789 ms
// the export test drops, shows up in a failure.
inline void PrintTo(const CorrectionEntry& e, std::ostream* out) {
    *out << "#" << e.id.value_or(-1) << " " << e.wrong << "→" << e.right << "|"
         << e.contextBefore.value_or("-") << " " << e.confirmedCount << "/" << e.rejectedCount
         << " created " << e.createdAt.time_since_epoch().count() << " used "
         << e.lastUsedAt.time_since_epoch().count();
}
