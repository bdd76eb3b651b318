#pragma once

#include "platform/ProcessRunner.h"

#include <QObject>

// Child processes through QProcess, started directly (no shell). Main thread.
class QtProcessRunner : public QObject, public ProcessRunner {
    Q_OBJECT

public:
    using QObject::QObject;
    bool isInstalled(const std::string& program) override;
    void run(const std::string& program, const std::vector<std::string>& arguments, int timeoutMs,
             std::function<void(ProcessResult)> done) override;
};
