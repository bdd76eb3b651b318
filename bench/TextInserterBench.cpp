// The paste chain's own time, outside its fixed waits: every wait is set to zero, and the
// field, clipboard and key posting are in-memory stand-ins, so what is measured is the chain's
// logic, its log lines, the clipboard snapshot and its hops through the event loop. The
// baseline is a bare event-loop hop (the unit every wait of the chain costs at least).
//   BM_PasteLandsAtTier1: classification, snapshot, tier 1, read-back, restore.
//   BM_PasteClimbsAllTiers: every tier tried and verified, then the failure path.

#include "core/AppSettings.h"
#include "fakes/FakeAccessibility.h"
#include "fakes/FakePlatform.h"
#include "insertion/TextInserter.h"
#include "support/RatioMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

std::filesystem::path scratch() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("quillo-bench-paste-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        // The chain's log lines go to a scratch log, not the user's.
        setenv("XDG_STATE_HOME", d.c_str(), 1);
        return d;
    }();
    return dir;
}

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bench_text_inserter";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

class NoFrontmost : public FrontmostApplication {
public:
    std::optional<ApplicationInfo> current() override {
        return ApplicationInfo{"Gedit", 4242, "org.gnome.gedit"};
    }
};

struct Chain {
    FakeAccessibility ax;
    MemoryClipboard board;
    RecordingKeyPoster keys;
    RecordingProcessRunner processes;
    NoFrontmost frontmost;
    AppSettings settings{QString::fromStdString((scratch() / "Quillo.conf").string())};
    std::shared_ptr<FakeAxNode> field = FakeAxNode::make("entry", "", true);
    TextInserter inserter{{ax, board, keys, processes, frontmost, settings},
                          {.tier1DelayMs = 0,
                           .keyGapMs = 0,
                           .afterTier1Ms = 0,
                           .afterTier2Ms = 0,
                           .restoreDelayMs = 0,
                           .childTimeoutMs = 0,
                           .keyTool = TextInserter::KeyTool::xdotool}};

    explicit Chain(bool lands) {
        ax.focused = field;
        field->onInsert = FakeAxNode::OnInsert::ignore;
        keys.onChord = [this, lands](KeyChord) {
            if (lands) {
                *field->value += board.plainText().value_or("");
            }
        };
    }

    void pasteOnce(const std::string& text) {
        field->value = "Было: ";
        board.items = {
            {{kPlainTextType, "скопировано пользователем"}, {"image/png", std::string(4096, 'x')}}};
        bool done = false;
        inserter.paste(text, [&](PasteOutcome) { done = true; });
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }
};

const std::string kText = "Привет, мир! Это проверка вставки текста в поле другого приложения.";

void BM_EventLoopHop(benchmark::State& state) {
    app();
    for (auto _ : state) {
        bool done = false;
        QTimer::singleShot(0, [&] { done = true; });
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }
}
BENCHMARK(BM_EventLoopHop);

void BM_PasteLandsAtTier1(benchmark::State& state) {
    scratch();
    app();
    Chain chain(true);
    for (auto _ : state) {
        chain.pasteOnce(kText);
    }
}
BENCHMARK(BM_PasteLandsAtTier1);

void BM_PasteClimbsAllTiers(benchmark::State& state) {
    scratch();
    app();
    Chain chain(false);
    for (auto _ : state) {
        chain.pasteOnce(kText);
    }
}
BENCHMARK(BM_PasteClimbsAllTiers);

}  // namespace

QUILLO_BENCHMARK_MAIN({{"BM_PasteLandsAtTier1", "BM_EventLoopHop"},
                       {"BM_PasteClimbsAllTiers", "BM_EventLoopHop"}})
