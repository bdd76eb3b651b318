// Writes history rows in a loop until it is killed. After each committed write it prints one
// line, so the parent knows exactly which writes had committed when it pulled the plug:
//   "add <n> <id>"     record n is stored with this id
//   "final <n> <id>"   record n's final text is updated
// Record n has rawText kindOf(n) and createdAt = 2025-03-01 + n ms.

#include "history/HistoryStore.h"

#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: history_writer <database file>\n");
        return 2;
    }
    DbResult<std::shared_ptr<Database>> db = Database::open(argv[1]);
    if (!db) {
        std::fprintf(stderr, "%s\n", Database::openFailureMessage(argv[1], db.error()).c_str());
        return 1;
    }
    HistoryStore store(db.value());
    using namespace std::chrono;
    const auto start = sys_days{2025y / March / 1};
    for (long n = 0;; ++n) {
        TranscriptionRecord r;
        r.rawText = "запись " + std::to_string(n) + " '); DROP TABLE \"transcriptions\"; --";
        r.appliedText = r.rawText;
        r.finalText = r.rawText;
        r.createdAt = start + milliseconds(n);
        DbResult<std::int64_t> id = store.add(r);
        if (!id) {
            std::fprintf(stderr, "add failed: %s\n", id.error().message.c_str());
            return 1;
        }
        // Unbuffered, so a line written is a line the parent will read after the kill.
        std::string line = "add " + std::to_string(n) + " " + std::to_string(*id) + "\n";
        if (n % 3 == 0) {
            if (!store.updateFinal(*id, "исправлено " + std::to_string(n))) {
                return 1;
            }
            line += "final " + std::to_string(n) + " " + std::to_string(*id) + "\n";
        }
        if (write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return 1;
        }
    }
}
