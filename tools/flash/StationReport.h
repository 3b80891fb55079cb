#pragma once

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
    QString drive;
    QString identity;
    QString hicId;
    QString partName;
    QString versionBefore;
    QString versionAfter;
    QString packageVersion;
    QString packageMd5;
    // "success", "fail", "refused" or "up-to-date".
    QString result;
    // The job's reason code; empty for a success.
    QString reason;
    QString message;
    QDateTime started;
    QDateTime finished;

    // Every field, the times in ISO 8601 (UTC, milliseconds) and the
    // seconds between them.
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
