#pragma once

// Runs a list of jobs on a fixed set of workers: jobs start in list order, each worker holds
// at most one job at a time, the results come back keyed by job, and the first failure stops
// the rest. A worker is an index into something the caller owns (a recogniser per worker),
// so a job knows which one it may use alone.
//
// Blocking: runOrderedJobs returns when every started job has ended. With one worker the jobs
// run one after another on the calling thread; with more, each job runs on a thread of its
// own. `job` must not throw (wrap it in common::guarded).

#include "Common/Result.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace tessaro {

template <class Value, class Error>
struct OrderedJobs {
    using JobResult = common::Result<Value, Error>;
    // Runs job `index` on `worker`; `stop` is requested once the caller stops or another job
    // has failed.
    using Job = std::function<JobResult(std::size_t index, std::size_t worker, std::stop_token)>;
    // Called on the calling thread just before job `index` is handed to a worker.
    using OnStart = std::function<void(std::size_t index)>;

    // The values of the jobs in `indices`, by index; or the first failure (in the order the
    // jobs ended), after which no further job starts.
    static common::Result<std::map<std::size_t, Value>, Error> run(
        const std::vector<std::size_t>& indices, std::size_t workerCount, const Job& job,
        const OnStart& onStart, std::stop_token stop) {
        std::stop_source cancelAll;
        std::stop_callback forward(stop, [&cancelAll] { cancelAll.request_stop(); });
        Collector collector(cancelAll);
        if (workerCount <= 1) {
            for (std::size_t index : indices) {
                if (onStart) {
                    onStart(index);
                }
                collector.keep(index, job(index, 0, cancelAll.get_token()));
                if (collector.failure) {
                    break;
                }
            }
        } else {
            runOnThreads(indices, workerCount, job, onStart, cancelAll, collector);
        }
        if (collector.failure) {
            return *collector.failure;
        }
        return std::move(collector.values);
    }

private:
    struct Collector {
        explicit Collector(std::stop_source& cancel) : cancelAll(cancel) {}
        void keep(std::size_t index, JobResult result) {
            if (result) {
                values[index] = std::move(result).value();
            } else if (!failure) {
                failure = result.error();
                cancelAll.request_stop();
            }
        }
        std::stop_source& cancelAll;
        std::map<std::size_t, Value> values;
        std::optional<Error> failure;
    };

    struct Finished {
        std::size_t index;
        std::size_t worker;
        JobResult result;
    };

    static void runOnThreads(const std::vector<std::size_t>& indices, std::size_t workerCount,
                             const Job& job, const OnStart& onStart, std::stop_source& cancelAll,
                             Collector& collector) {
        std::mutex mutex;
        std::condition_variable finishedChanged;
        std::deque<Finished> finished;
        std::deque<std::size_t> freeWorkers;
        for (std::size_t w = 0; w < workerCount; ++w) {
            freeWorkers.push_back(w);
        }
        std::size_t running = 0;
        // Takes one ended job off the queue (waiting for one), keeps its result and frees its
        // worker. Called with the lock held.
        const auto collectOne = [&](std::unique_lock<std::mutex>& lock) {
            finishedChanged.wait(lock, [&] { return !finished.empty(); });
            Finished done = std::move(finished.front());
            finished.pop_front();
            --running;
            freeWorkers.push_back(done.worker);
            collector.keep(done.index, std::move(done.result));
        };
        std::vector<std::jthread> threads;
        for (std::size_t index : indices) {
            std::size_t worker = 0;
            {
                std::unique_lock lock(mutex);
                if (freeWorkers.empty()) {
                    collectOne(lock);
                }
                if (collector.failure) {
                    break;
                }
                worker = freeWorkers.front();
                freeWorkers.pop_front();
                ++running;
            }
            if (onStart) {
                onStart(index);
            }
            threads.emplace_back([&, index, worker, token = cancelAll.get_token()] {
                JobResult result = job(index, worker, token);
                std::lock_guard lock(mutex);
                finished.push_back({index, worker, std::move(result)});
                finishedChanged.notify_all();
            });
        }
        std::unique_lock lock(mutex);
        while (running > 0) {
            collectOne(lock);
        }
    }
};

}  // namespace tessaro
