// The scheduler behind long-audio chunking: jobs start in list order, a worker never holds
// two jobs at once, results come back by job, and the first failure stops the rest.

#include "Tessaro/OrderedJobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using ::testing::ElementsAre;
using ::testing::Pair;

namespace {

using Jobs = tessaro::OrderedJobs<int, std::string>;

// Records which jobs started, in what order, and on which worker, and catches two jobs
// sharing a worker.
struct Recorder {
    // Guards every update in begin and end, so checking a worker's busy count and raising it
    // happen as one step.
    std::mutex mutex;
    std::vector<std::size_t> started;
    std::vector<std::size_t> busy;  // per worker: jobs running on it now
    // running counts jobs between begin and end; mostAtOnce keeps the highest value it reached.
    // Both are read after run returns.
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    // Latches true once any job begins on a worker whose busy count is already above zero, and
    // never clears.
    bool workerShared = false;

    void begin(std::size_t index, std::size_t worker) {
        std::lock_guard lock(mutex);
        // Grows busy to cover the worker index. For example, worker 2 on an empty vector gives
        // size 3, with the new slots at zero.
        if (busy.size() <= worker) {
            busy.resize(worker + 1, 0);
        }
        // Checked before the increment, so only a second, overlapping job on the same worker sets
        // the flag.
        workerShared = workerShared || busy[worker] > 0;
        ++busy[worker];
        started.push_back(index);
        // The load, increment and store all run under the mutex, so no concurrent begin can slip
        // between reading the peak and writing it.
        mostAtOnce = std::max(mostAtOnce.load(), ++running);
    }
    void end(std::size_t worker) {
        std::lock_guard lock(mutex);
        // Expects begin to have run for this worker first, which sized busy to hold it.
        --busy[worker];
        --running;
    }
};

}  // namespace

TEST(OrderedJobs, EveryJobRunsOnceOnAFreeWorkerAndResultsComeBackByIndex) {
    // Each worker count gets a fresh recorder, so no flag or peak carries into the next round.
    for (std::size_t workers : {1u, 2u, 3u}) {
        Recorder recorder;
        std::vector<std::size_t> handedOut;
        auto result = Jobs::run(
            {0, 2, 3, 5, 6, 8}, workers,
            [&](std::size_t index, std::size_t worker, std::stop_token) -> Jobs::JobResult {
                recorder.begin(index, worker);
                // Later jobs end sooner, so results arrive out of order.
                std::this_thread::sleep_for(std::chrono::milliseconds(10 - index));
                recorder.end(worker);
                // Each job returns ten times its index (job 5 gives 50), so the expected pairs
                // show each result landed under its own job.
                return static_cast<int>(index * 10);
            },
            [&](std::size_t index) { handedOut.push_back(index); }, {});
        ASSERT_TRUE(result.ok()) << workers;
        EXPECT_THAT(*result, ElementsAre(Pair(0, 0), Pair(2, 20), Pair(3, 30), Pair(5, 50),
                                         Pair(6, 60), Pair(8, 80)))
            << workers;
        EXPECT_THAT(handedOut, ElementsAre(0, 2, 3, 5, 6, 8)) << workers;
        EXPECT_FALSE(recorder.workerShared) << workers;
        EXPECT_LE(recorder.mostAtOnce.load(), static_cast<int>(workers));
        // busy only grows to the highest worker index plus one, so a size of at most workers means
        // every index was below workers.
        EXPECT_LT(recorder.busy.size(), workers + 1) << "a worker index out of range";
    }
}

TEST(OrderedJobs, OneWorkerRunsTheJobsOnTheCallingThread) {
    const auto caller = std::this_thread::get_id();
    bool elsewhere = false;
    auto result =
        Jobs::run({0, 1, 2}, 1,
                  [&](std::size_t index, std::size_t, std::stop_token) -> Jobs::JobResult {
                      // Latches true if any job ran on a thread other than the test's own.
                      elsewhere = elsewhere || std::this_thread::get_id() != caller;
                      return static_cast<int>(index);
                  },
                  {}, {});
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(elsewhere);
}

TEST(OrderedJobs, TheFirstFailureStopsTheRestAndIsReturned) {
    for (std::size_t workers : {1u, 2u}) {
        std::atomic<int> laterStarted{0};
        std::atomic<bool> sawStop{false};
        auto result =
            Jobs::run({0, 1, 2, 3, 4, 5, 6, 7}, workers,
                      [&](std::size_t index, std::size_t, std::stop_token stop) -> Jobs::JobResult {
                          if (index == 1) {
                              return std::string("chunk 1 broke");
                          }
                          if (index == 0) {
                              // Still running when job 1 fails: it is told to stop.
                              for (int i = 0; i < 40 && !stop.stop_requested(); ++i) {
                                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
                              }
                              sawStop = sawStop || stop.stop_requested();
                              return std::string("chunk 0 stopped");
                          }
                          // Counts jobs 2 to 7 that ran at all; the test expects none to start.
                          ++laterStarted;
                          return static_cast<int>(index);
                      },
                      {}, {});
        ASSERT_FALSE(result.ok()) << workers;
        if (workers == 1) {
            // Job 0 waited its full time alone and failed first.
            EXPECT_EQ(result.error(), "chunk 0 stopped");
        } else {
            EXPECT_EQ(result.error(), "chunk 1 broke");
            EXPECT_TRUE(sawStop);
        }
        EXPECT_EQ(laterStarted.load(), 0) << workers;
    }
}

TEST(OrderedJobs, TheCallersStopReachesTheJobs) {
    std::stop_source caller;
    // The stop is requested before run is called, so every job sees it at its first check and
    // returns "cancelled".
    caller.request_stop();
    auto result = Jobs::run(
        {0, 1}, 2,
        [&](std::size_t, std::size_t, std::stop_token stop) -> Jobs::JobResult {
            if (stop.stop_requested()) {
                return std::string("cancelled");
            }
            return 1;
        },
        {}, caller.get_token());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "cancelled");
}
