#include "core/BusCommand.h"
#include "ui/QuilloApp.h"
#include "ui/TranscribeCommand.h"

#include <string_view>

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "transcribe") {
        return runTranscribeCommand(argc, argv);
    }
    if (argc >= 2 && isBusCommand(argv[1])) {
        return runBusCommand(argc, argv);
    }
    return runQuillo(argc, argv);
}
