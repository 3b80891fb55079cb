#pragma once

#include "support/TestSystem.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <QCoreApplication>

#include <csignal>
#include <sys/types.h>

// Where a command's standard error goes: among its lines, or kept apart
// (err()) so the lines are its standard output alone.
enum class TErrorOutput { WithTheLines, Apart };

// One of the companion commands run as its own process, its output lines
// collected as they come. Stopped with SIGTERM when it goes, and killed
// with the test should the test die first.
class ToolProcess
{
public:
    ToolProcess(const QString &name, const QStringList &arguments,
                TErrorOutput errors = TErrorOutput::WithTheLines)
    {
        FProcess.setProgram(QStringLiteral(QV58_BIN_DIR "/") + name);
        FProcess.setArguments(arguments);
        FProcess.setProcessChannelMode(errors == TErrorOutput::WithTheLines ? QProcess::MergedChannels
                                                                            : QProcess::SeparateChannels);
        QObject::connect(&FProcess, &QProcess::readyReadStandardOutput, [this] { collect(); });
        endWithTheTest(FProcess);
        FProcess.start();
        FProcess.waitForStarted(5000);
    }

    ~ToolProcess()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.terminate();
            if (!FProcess.waitForFinished(5000))
                FProcess.kill();
            FProcess.waitForFinished(2000);
        }
    }

    // The first line at or after the current read position that starts with
    // prefix, or an empty text after ms milliseconds. Runs the event loop
    // meanwhile, so a window in the same process keeps going.
    QString waitFor(const QString &prefix, int ms = 15000)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            while (FNext < FLines.size()) {
                const QString line = FLines.at(FNext++);
                if (line.startsWith(prefix))
                    return line;
            }
            if (deadline.hasExpired() || FProcess.state() == QProcess::NotRunning)
                return QString();
            FProcess.waitForReadyRead(20);
            QCoreApplication::processEvents();
            collect();
        }
    }

    // Every line so far, read position untouched.
    QStringList lines()
    {
        collect();
        return FLines;
    }
    QString transcript() { return lines().join(u'\n'); }

    // Standard error so far, when it is kept apart.
    QString err() { return QString::fromUtf8(FErr += FProcess.readAllStandardError()); }

    // The exit code once it has ended by itself within ms, -1 otherwise.
    int finish(int ms = 60000)
    {
        if (!FProcess.waitForFinished(ms) || FProcess.exitStatus() != QProcess::NormalExit)
            return -1;
        collect();
        return FProcess.exitCode();
    }

    // An interrupt, as Ctrl+C on its terminal would send it.
    void interrupt() { ::kill(pid_t(FProcess.processId()), SIGINT); }

    // Waits until it has written more, or ms have passed; false once it has
    // ended.
    bool waitForMore(int ms)
    {
        if (FProcess.state() == QProcess::NotRunning)
            return false;
        FProcess.waitForReadyRead(ms);
        collect();
        return true;
    }

private:
    void collect()
    {
        FPartial += QString::fromUtf8(FProcess.readAllStandardOutput());
        qsizetype end;
        while ((end = FPartial.indexOf(u'\n')) >= 0) {
            FLines.append(FPartial.left(end));
            FPartial.remove(0, end + 1);
        }
    }

    QProcess FProcess;
    QStringList FLines;
    QString FPartial;
    QByteArray FErr;
    qsizetype FNext = 0;
};
