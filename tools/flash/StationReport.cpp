#include "tools/flash/StationReport.h"

#include "platform/AppendFile.h"
#include "tools/flash/JobLines.h"

#include <QJsonDocument>

QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QJsonObject TUnitRecord::toJson() const
{
    QJsonObject object = outcomeJson(outcome);
    object.insert("identity", identity);
    object.insert("started", isoTime(started));
    object.insert("finished", isoTime(finished));
    object.insert("seconds", started.msecsTo(finished) / 1000.0);
    return object;
}

TStationReport::TStationReport(const QString &path)
    : FFile(std::make_unique<TAppendFile>(path))
{
}

TStationReport::~TStationReport() = default;

void TStationReport::add(const TUnitRecord &record)
{
    const QByteArray line = QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact) + '\n';
    const std::lock_guard lock(FMutex);
    FFile->append(line);
}
