#include "core/BusCommand.h"
#include "ui/QuilloApp.h"
#include "ui/TranscribeCommand.h"

#include <string_view>

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "transcribe") {
        return runTranscribeCommand(argc, argv);
    }
    // Any other word is a command mistyped, never a start: `quillo quitt` must not open a
    // second window of the running Quillo. Options (Qt's own) begin with a dash.
    if (argc >= 2 && (isBusCommand(argv[1]) || argv[1][0] != '-')) {
        return runBusCommand(argc, argv);
    }
    return runQuillo(argc, argv);
}
