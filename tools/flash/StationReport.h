#pragma once

#include "upgrade/UpgradeJob.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <mutex>

class TAppendFile;

// What a station keeps of one unit: a probe on one drive from its arrival
// to its job's end.
struct TUnitRecord
{
    // How the unit's job ended; its drive is the one the unit arrived on,
    // and what the job did not read comes from the details it arrived with.
    TJobOutcome outcome;
    // The unit's key: the USB port it sits in (see TUnitTracker).
    QString identity;
    QDateTime started;
    QDateTime finished;

    // The outcome's fields as install --json writes them (the reason empty
    // for a success), the identity, the times in ISO 8601 (UTC,
    // milliseconds) and the seconds between them.
    QJsonObject toJson() const;
};

// The time as the records write it: 2026-12-13T05:35:15.123Z.
QString isoTime(const QDateTime &time);

// The report file of a station: one JSON object per finished unit, one per
// line, appended to what the file held and on the disk before add returns.
// For several threads.
class TStationReport
{
public:
    // Opens or creates the file (see TAppendFile); raises when it cannot.
    explicit TStationReport(const QString &path);
    ~TStationReport();

    // Raises the file's write error; the next record is tried all the same.
    void add(const TUnitRecord &record);

private:
    std::mutex FMutex;
    std::unique_ptr<TAppendFile> FFile;
};
