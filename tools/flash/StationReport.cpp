/*
 * Writes one compact JSON line per finished unit to an append-only file, serialising TUnitRecord
 * with UTC timestamps. A mutex around the append keeps records from several threads whole.
 */
#include "tools/flash/StationReport.h"

#include "platform/AppendFile.h"

#include <QJsonDocument>

QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QJsonObject TUnitRecord::toJson() const
{
    // seconds is the span in milliseconds divided by 1000, so 1500 ms between started and finished
    // gives 1.5.
    return QJsonObject{{"drive", drive},
                       {"identity", identity},
                       {"hicId", hicId},
                       {"partName", partName},
                       {"versionBefore", versionBefore},
                       {"versionAfter", versionAfter},
                       {"packageVersion", packageVersion},
                       {"packageMd5", packageMd5},
                       {"result", result},
                       {"reason", reason},
                       {"message", message},
                       {"started", isoTime(started)},
                       {"finished", isoTime(finished)},
                       {"seconds", started.msecsTo(finished) / 1000.0}};
}

TStationReport::TStationReport(const QString &path)
    : FFile(std::make_unique<TAppendFile>(path))
{
}

// Defined here, where TAppendFile is a complete type, because unique_ptr needs the full type to
// delete it.
TStationReport::~TStationReport() = default;

void TStationReport::add(const TUnitRecord &record)
{
    // The line is built outside the lock, so only the append itself runs one thread at a time.
    const QByteArray line = QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact) + '\n';
    const std::lock_guard lock(FMutex);
    FFile->append(line);
}
