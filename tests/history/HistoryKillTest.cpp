// A process killed in the middle of its writes loses no committed row, and the file it leaves
// behind is a sound database.

#include "history/HistoryStore.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <map>
#include <sstream>

namespace {

QString writerPath() {
    const char* build = std::getenv("QUILLO_BUILD_DIR");
    return QString::fromStdString(std::string(build ? build : ".") +
                                  "/tests/history/history_writer");
}

struct Committed {
    std::map<long, std::int64_t> added;  // record number → id
    std::map<long, std::int64_t> finals;
};

Committed parse(const QByteArray& output) {
    Committed c;
    std::istringstream in(output.toStdString());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        long n = 0;
        std::int64_t id = 0;
        // A last line cut short by the kill has no id yet: that write is not known to have
        // committed.
        if (!(fields >> kind >> n >> id)) {
            continue;
        }
        (kind == "add" ? c.added : c.finals)[n] = id;
    }
    return c;
}

}  // namespace

TEST(HistoryKill, AKilledWriterLosesNoCommittedRowAndLeavesASoundFile) {
    // Different moments of the kill: early, once trimming runs, and well into it.
    for (int linesBeforeKill : {5, 260, 520}) {
        SCOPED_TRACE(linesBeforeKill);
        const auto file = testenv::freshDir("kill") / "data.db";
        QProcess writer;
        writer.start(writerPath(), {QString::fromStdString(file.string())});
        ASSERT_TRUE(writer.waitForStarted(5000));
        QByteArray output;
        ASSERT_TRUE(testenv::waitUntil(
            [&] {
                output += writer.readAllStandardOutput();
                return output.count('\n') >= linesBeforeKill ||
                       writer.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(120)));
        ASSERT_EQ(writer.state(), QProcess::Running) << writer.readAllStandardError().toStdString();
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished(5000));
        output += writer.readAllStandardOutput();
        const Committed committed = parse(output);
        ASSERT_FALSE(committed.added.empty());

        DbResult<std::shared_ptr<Database>> reopened = Database::open(file);
        ASSERT_TRUE(reopened.ok()) << reopened.error().message;
        DbResult<std::string> integrity =
            reopened.value()->read([](Connection& c) -> DbResult<std::string> {
                DbResult<Statement> q = c.prepare("PRAGMA integrity_check");
                if (!q) {
                    return q.error();
                }
                if (DbResult<bool> row = q->step(); !row || !*row) {
                    return DbError{SQLITE_ERROR, "no answer"};
                }
                return q->text(0);
            });
        ASSERT_TRUE(integrity.ok());
        EXPECT_EQ(*integrity, "ok");

        HistoryStore store(reopened.value());
        std::map<std::int64_t, TranscriptionRecord> rows;
        for (TranscriptionRecord& r : store.recent(1000)) {
            rows[*r.id] = std::move(r);
        }
        // Every committed record still inside the newest 200 is there, with its final text.
        const long lastCommitted = committed.added.rbegin()->first;
        int checked = 0;
        for (const auto& [n, id] : committed.added) {
            if (n <= lastCommitted - HistoryStore::maxEntries + 1) {
                continue;
            }
            auto row = rows.find(id);
            ASSERT_NE(row, rows.end()) << "record " << n << " (id " << id << ") lost";
            EXPECT_EQ(row->second.rawText,
                      "запись " + std::to_string(n) + " '); DROP TABLE \"transcriptions\"; --");
            if (committed.finals.count(n)) {
                EXPECT_EQ(row->second.finalText, "исправлено " + std::to_string(n));
            }
            ++checked;
        }
        EXPECT_EQ(checked, std::min<long>(lastCommitted + 1, HistoryStore::maxEntries - 1));
        // At most the one write that committed before it could be reported is extra.
        EXPECT_LE(rows.size(),
                  std::min<std::size_t>(committed.added.size() + 1, HistoryStore::maxEntries));
    }
}
