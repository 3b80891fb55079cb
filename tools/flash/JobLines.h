#pragma once

#include "upgrade/UpgradeJob.h"

#include <QJsonObject>
#include <QString>
#include <QTextStream>

#include <mutex>

// Lines from the threads of many probes, each written whole.
class TLineSink
{
public:
    explicit TLineSink(QTextStream &out);

    // Writes text after prefix; a line break inside text starts a new line
    // with the prefix and an indent, so a message of several lines stays
    // readable. Controls in text are escaped (see shown).
    void line(const QString &prefix, const QString &text);

private:
    std::mutex FMutex;
    QTextStream &FOut;
};

// One probe's job as terminal lines, in plain words: the stages as they
// begin, the time each wait took, and the outcome with its reason. The
// prefix names the probe's drive where several probes run.
class TProbeLines final : public IJobReport
{
public:
    TProbeLines(TLineSink &sink, const QString &prefix);

    void stageBegan(TJobStage stage) override;
    void targetRead(const TQV58LinkConfig &details) override;
    void packageRead(const TUpgradeFile &package) override;
    void imageWriting(qint64 bytes) override;
    void waiting(TJobStage stage, qint64 elapsedMs, bool done) override;
    void finished(const TJobOutcome &outcome) override;

private:
    TLineSink &FSink;
    QString FPrefix;
};

// A package fetched once for every probe that takes it: one line once it has
// been downloaded or read and checked, with its size, or one naming why not.
class TPackageLines final : public IJobReport
{
public:
    TPackageLines(TLineSink &sink, const QString &name);

    void downloadBytes(qint64 done, qint64 total) override;
    void stageEnded(TJobStage stage) override;
    // The fetch went wrong: the package's name and the reason.
    void failed(const TJobOutcome &failure);

private:
    TLineSink &FSink;
    QString FName;
    qint64 FBytes = 0;
};

// The last line of a probe: "Upgraded: ...", "Failed (reason): ...",
// "Refused (reason): ..." or "Up to date (reason): ...".
QString outcomeLine(const TJobOutcome &outcome);

// One probe's record of install --json.
QJsonObject outcomeJson(const TJobOutcome &outcome);
