#pragma once

#include "upgrade/UpgradeJob.h"

#include <QString>

// Where the window's log lines and its one question go. The window implements
// it; a job run on a worker thread calls it there, so the window forwards each
// call to its own thread (the question as a blocking queued call).
class ILogLines
{
public:
    virtual ~ILogLines() = default;
    // Appends a line; with replaceLast, first removes the last one.
    virtual void addLog(const QString &text, bool replaceLast) = 0;
    // Asks before an older package is installed; true installs it.
    virtual bool askOlder(const QString &question) = 0;
};

// The blocks of the window's log, and its question before an older package.
void logTargetInfo(ILogLines &lines, const TQV58LinkConfig &details);
void logPackageInfo(ILogLines &lines, const TUpgradeFile &package);
QString olderVersionQuestion();

// A job's events as the window's upgrade log shows them, line for line: the
// download lines, the "Target Info:" and "Upgrade File Info:" blocks, the
// announce line, and the lines each outcome ends with. A job that ends as a
// step of the window that raises an error (a failed download, an invalid
// package, a probe missing or unreadable at the start, a file that cannot be
// written on the drive, any other error) adds no line: the window shows
// errorText() in its error box instead.
class TWindowLog final : public IJobReport
{
public:
    explicit TWindowLog(ILogLines &lines);

    void stageBegan(TJobStage stage) override;
    void downloadBytes(qint64 done, qint64 total) override;
    void targetRead(const TQV58LinkConfig &details) override;
    void packageRead(const TUpgradeFile &package) override;
    bool confirmOlder(const QString &probeVersion, const QString &packageVersion) override;
    void finished(const TJobOutcome &outcome) override;

    // The message the window's error box shows for the job that has ended,
    // empty when its log lines tell the outcome.
    const QString &errorText() const { return FErrorText; }

private:
    ILogLines &FLines;
    // The announced length as the window keeps it: its low 32 bits, signed.
    qint32 FFileSize = 0;
    // The checks have begun: from here an outcome is told in the log.
    bool FChecking = false;
    QString FErrorText;
};
