#pragma once

#include <functional>
#include <string>
#include <vector>

// How a child process ended.
struct ProcessResult {
    bool started = false;   // false: it could not be launched (`error` says why)
    bool timedOut = false;  // it was killed after the time limit
    int exitCode = -1;      // meaningful when it started and ended by itself
    std::string standardError;
    std::string error;

    bool succeeded() const { return started && !timedOut && exitCode == 0; }
};

// Runs helper programs. Arguments travel as a vector straight to the program, never
// through a shell.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Whether `program` can be found on the search path.
    virtual bool isInstalled(const std::string& program) = 0;

    // Starts `program`; `done` runs exactly once on the main thread when it ends, fails to
    // start, or is killed after `timeoutMs`. Main thread.
    virtual void run(const std::string& program, const std::vector<std::string>& arguments,
                     int timeoutMs, std::function<void(ProcessResult)> done) = 0;
};
