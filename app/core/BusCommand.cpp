/*
 * Turns a command-line word into a method call on the running Quillo over the session bus and ends
 * the process with an exit status. findCommand looks the word up in a fixed table. runBusCommand
 * checks the argument count and, for a command that takes a tab, the tab name, then builds the
 * argument list. callAndReport maps the call's result kind to a status and, through fail, one line
 * on standard error. Every message passes through Qt translation, with its placeholders filled by
 * text().
 */
#include "core/BusCommand.h"

#include "core/ApplicationBus.h"
#include "core/InterfaceLanguage.h"

#include <QCoreApplication>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Command {
    std::string_view word;
    const char* method;
    // Whether the command takes one optional tab argument; it raises the allowed argc from 2 to 3.
    bool takesTab;
};

constexpr std::array<Command, 6> kCommands = {{
    {"show", "ShowWindow", true},
    {"start", "StartDictation", false},
    {"stop", "StopDictation", false},
    {"toggle", "ToggleDictation", false},
    {"cancel", "CancelDictation", false},
    {"quit", "Quit", false},
}};

const Command* findCommand(std::string_view word) {
    for (const Command& command : kCommands) {
        if (command.word == word) {
            return &command;
        }
    }
    return nullptr;
}

// A message in the interface language, with %1, %2 … filled in order.
template <typename... Args>
std::string text(const char* source, const Args&... args) {
    QString message = QCoreApplication::translate("BusCommand", source);
    ((message = message.arg(QString::fromStdString(std::string(args)))), ...);
    return message.toStdString();
}

// Returns `status` so that callers can end with `return fail(...)`.
int fail(std::string_view word, int status, std::string message) {
    // One line, whatever the bus put in its reason.
    for (char& c : message) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    // "%.*s" with an explicit length, because a string_view need not end in a null byte.
    std::fprintf(stderr, "quillo %.*s: %s\n", static_cast<int>(word.size()), word.data(),
                 message.c_str());
    return status;
}

int callAndReport(const Command& command, const QVariantList& arguments) {
    const BusCallResult result = callRunningQuillo(QDBusConnection::sessionBus(),
                                                   QString::fromLatin1(command.method), arguments);
    switch (result.kind) {
        case BusCallResult::Kind::ok:
            return 0;
        case BusCallResult::Kind::notRunning:
            return fail(command.word, 1,
                        text(QT_TRANSLATE_NOOP("BusCommand", "Quillo не запущен")));
        case BusCallResult::Kind::noBus:
            return fail(command.word, 1,
                        text(QT_TRANSLATE_NOOP("BusCommand",
                                               "нет сеансовой шины D-Bus, Quillo не найти (%1)"),
                             result.message));
        case BusCallResult::Kind::failed:
            // Falls through to the message after the switch, as does any kind the switch does not
            // return for.
            break;
    }
    return fail(command.word, 1,
                text(QT_TRANSLATE_NOOP("BusCommand", "Quillo не ответил: %1"), result.message));
}

}  // namespace

bool isBusCommand(std::string_view word) {
    return findCommand(word) != nullptr;
}

int runBusCommand(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    installInterfaceLanguageFromSettings();
    // With no command word (argc below 2), the empty word is reported as an unknown command.
    const Command* command = argc >= 2 ? findCommand(argv[1]) : nullptr;
    if (!command) {
        std::string known;
        for (const Command& c : kCommands) {
            // Every entry gets a trailing ", ", and "transcribe", which is not in the table, is
            // appended last: "show, start, stop, toggle, cancel, quit, transcribe".
            known += std::string(c.word) + ", ";
        }
        return fail(argc >= 2 ? argv[1] : "", 2,
                    text(QT_TRANSLATE_NOOP("BusCommand", "неизвестная команда; есть %1"),
                         known + "transcribe"));
    }
    // argv[0] is the program, argv[1] the word and argv[2] the optional tab. For example, `quillo
    // show notes extra` gives argc 4, which is above 3, so argv[3] "extra" is reported with status
    // 2.
    const int maxArguments = command->takesTab ? 3 : 2;
    if (argc > maxArguments) {
        return fail(
            command->word, 2,
            text(QT_TRANSLATE_NOOP("BusCommand", "лишний аргумент «%1»"), argv[maxArguments]));
    }
    QVariantList arguments;
    if (command->takesTab) {
        // A missing tab is sent as an empty string, and an empty tab skips the name check, so a
        // tab-taking command always sends exactly one argument.
        const QString tab = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
        if (!tab.isEmpty() && !busTabNames().contains(tab)) {
            return fail(
                command->word, 2,
                text(QT_TRANSLATE_NOOP("BusCommand", "неизвестная вкладка «%1»; есть %2"),
                     tab.toStdString(), busTabNames().join(QStringLiteral(", ")).toStdString()));
        }
        arguments << tab;
    }

    const int status = callAndReport(*command, arguments);
    // The bus library's thread may still be handling a message from the bus while static
    // destructors run, and Qt then warns on standard error after our one line. Nothing is
    // left to flush but the standard streams, so the command ends here.
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit skips atexit handlers and static destructors, which is why both streams are flushed
    // just before.
    std::_Exit(status);
}
