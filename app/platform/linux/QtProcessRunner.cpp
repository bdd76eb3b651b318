/*
 * Runs one program per call as a QProcess owned by this runner, with standard input and output
 * tied to the null device and standard error kept for the result. The `done` callback runs once,
 * from whichever comes first: a failure to start or the end of the process. A single-shot timer
 * kills a process still running after `timeoutMs`, and the kill's own finish then carries
 * `timedOut`. Each process deletes itself later, once reported.
 */
#include "platform/linux/QtProcessRunner.h"

#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

bool QtProcessRunner::isInstalled(const std::string& program) {
    return !QStandardPaths::findExecutable(QString::fromStdString(program)).isEmpty();
}

void QtProcessRunner::run(const std::string& program, const std::vector<std::string>& arguments,
                          int timeoutMs, std::function<void(ProcessResult)> done) {
    QStringList args;
    for (const std::string& argument : arguments) {
        args << QString::fromStdString(argument);
    }
    auto* process = new QProcess(this);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    auto timedOut = std::make_shared<bool>(false);
    auto reported = std::make_shared<bool>(false);
    // The handlers share these flags: `reported` turns any second report into a no-op, and
    // `timedOut`, set by the timer, is copied into whichever result comes first.
    auto finish = [process, done, timedOut, reported](ProcessResult result) {
        if (*reported) {
            return;
        }
        *reported = true;
        result.timedOut = *timedOut;
        process->deleteLater();
        done(std::move(result));
    };

    connect(process, &QProcess::errorOccurred, this,
            [process, finish](QProcess::ProcessError error) {
                // Other errors, such as a crash or the timer's kill, go on to `finished`, which
                // reports them; only a start failure is reported here.
                if (error == QProcess::FailedToStart) {
                    finish({.started = false,
                            .timedOut = false,
                            .exitCode = -1,
                            .standardError = {},
                            .error = process->errorString().toStdString()});
                }
            });
    connect(process, &QProcess::finished, this,
            [process, finish](int exitCode, QProcess::ExitStatus status) {
                finish({.started = true,
                        .timedOut = false,
                        .exitCode = status == QProcess::NormalExit ? exitCode : -1,
                        .standardError = process->readAllStandardError().toStdString(),
                        .error = status == QProcess::NormalExit
                                     ? std::string()
                                     : process->errorString().toStdString()});
            });
    // The process is the timer's context, so a process already deleted drops the timer's call.
    QTimer::singleShot(timeoutMs, process, [process, timedOut] {
        if (process->state() != QProcess::NotRunning) {
            *timedOut = true;
            process->kill();
        }
    });
    process->start(QString::fromStdString(program), args);
}
