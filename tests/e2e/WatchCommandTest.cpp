#include "UpgradeRunFixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <map>
#include <sys/types.h>

namespace {

// qv58link-flash watch as its own process: standard output read line by
// line as it comes, standard error kept apart.
class WatchProcess
{
public:
    explicit WatchProcess(const QStringList &arguments)
    {
        FProcess.setProgram(QStringLiteral(QV58_BIN_DIR "/qv58link-flash"));
        FProcess.setArguments(QStringList{"watch"} + arguments);
        endWithTheTest(FProcess);
        FProcess.start();
        FProcess.waitForStarted(5000);
    }
    ~WatchProcess()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }

    // The first JSON object on standard output, so far or to come, whose
    // event is event (and, when given, whose drive, or other key, is
    // value), or an empty one after ms.
    QJsonObject waitForEvent(const QString &event, const QString &value = {}, const QString &key = "drive",
                             int ms = 30000)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            collect();
            for (const QString &line : FLines) {
                const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
                if (object.value("event").toString() == event
                    && (value.isEmpty() || object.value(key).toString() == value))
                    return object;
            }
            if (deadline.hasExpired() || FProcess.state() == QProcess::NotRunning)
                return {};
            FProcess.waitForReadyRead(50);
        }
    }

    // The exit code once it has ended by itself, -1 otherwise.
    int finish(int ms = 60000)
    {
        if (!FProcess.waitForFinished(ms) || FProcess.exitStatus() != QProcess::NormalExit)
            return -1;
        collect();
        return FProcess.exitCode();
    }

    void interrupt() { ::kill(pid_t(FProcess.processId()), SIGINT); }

    QStringList lines()
    {
        collect();
        return FLines;
    }
    QString err() { return QString::fromUtf8(FErr += FProcess.readAllStandardError()); }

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
};

QList<QJsonObject> reportOf(const QString &path)
{
    QList<QJsonObject> records;
    for (const QByteArray &line : readWholeFile(path).split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        records.append(QJsonDocument::fromJson(line, &error).object());
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    }
    return records;
}

} // namespace

// A flashing station against simulated probes plugged one after another.
class WatchCommand : public UpgradeRunFixture
{
protected:
    WatchCommand()
    {
        mini = publish(QStringLiteral("51563270_V1.10"), QStringLiteral("V1.10"), QStringLiteral("QV58Link Mini"));
        max = publish(QStringLiteral("51560059_V2.1"), QStringLiteral("V2.1"), QStringLiteral("QV58Link Max"));
        QStringList folders;
        for (const char *name : {"A", "B", "C", "D", "E"})
            folders.append(drive(name));
        // Every drive the station may see; a folder that does not exist is
        // an empty port.
        qputenv("QV58LINK_DRIVES", folders.join(u':').toUtf8());
    }

    QString root(const QString &name) const { return drive(name) + u'/'; }

    ToolProcess &plug(const QString &name, const QStringList &options)
    {
        QStringList arguments{"--drive", drive(name), "--restart-ms", "300"};
        probes.push_back(std::make_unique<ToolProcess>(QStringLiteral("qv58link-probe-sim"), arguments + options));
        EXPECT_FALSE(probes.back()->waitFor(QStringLiteral("present ")).isEmpty())
            << probes.back()->transcript().toStdString();
        return *probes.back();
    }

    // The probe is pulled out: its player stops and its drive is gone.
    void unplug(ToolProcess &probe, const QString &name)
    {
        for (auto &p : probes) {
            if (p.get() == &probe) {
                p.reset();
                break;
            }
        }
        QDir(drive(name)).removeRecursively();
    }

    // The probe took one image, and only one.
    static bool flashedOnce(ToolProcess &probe)
    {
        return !probe.waitFor(QStringLiteral("seen upgrade.Hex")).isEmpty()
            && probe.lines().filter(QStringLiteral("seen upgrade.Hex")).size() == 1;
    }
    // Nothing was ever written to the probe's drive.
    bool untouched(const QString &name) const
    {
        return QDir(drive(name)).entryList(QDir::Files) == QStringList{"DETAILS.txt"};
    }

    QByteArray mini, max;
    std::vector<std::unique_ptr<ToolProcess>> probes;
};

// Probes plugged at different times: each is flashed at most once while it
// stays plugged, a probe plugged in again is a new unit, the report holds
// one line per unit with every field, and a failed unit sets the exit code.
TEST_F(WatchCommand, StationSession)
{
    const QString report = path("station.jsonl");
    ToolProcess &a1 = plug("A", {"--app-version", "V1.9", "--new-version", "V1.10"});
    plug("B", {"--app-version", "V1.10"});
    WatchProcess watch({"--package", sitePath("51563270_V1.10.dat"), "--report", report, "--count", "6", "--json"});

    EXPECT_EQ(watch.waitForEvent("end", root("A")).value("result").toString(), "success") << watch.err().toStdString();
    EXPECT_EQ(watch.waitForEvent("end", root("B")).value("result").toString(), "up-to-date");

    // Later arrivals, while A and B stay plugged.
    plug("C", {"--hic-id", "51560059", "--app-version", "V2.0", "--new-version", "V2.1"});
    ToolProcess &d = plug("D", {"--app-version", "V1.9", "--new-version", "V1.10", "--fail"});
    ToolProcess &e = plug("E", {"--app-version", "V1.8", "--new-version", "V1.10"});
    EXPECT_EQ(watch.waitForEvent("end", root("C")).value("reason").toString(), "wrong-model");
    for (const char *name : {"D", "E"})
        EXPECT_FALSE(watch.waitForEvent("end", root(name)).isEmpty()) << name;

    // A pulled out and another probe plugged in its place: a new unit.
    unplug(a1, "A");
    ASSERT_FALSE(watch.waitForEvent("gone", root("A"), "identity").isEmpty()) << watch.err().toStdString();
    ToolProcess &a2 = plug("A", {"--app-version", "V1.7", "--new-version", "V1.10"});
    EXPECT_EQ(watch.finish(), 1) << watch.err().toStdString();

    EXPECT_TRUE(flashedOnce(a2));
    EXPECT_TRUE(flashedOnce(d));
    EXPECT_TRUE(flashedOnce(e));
    EXPECT_TRUE(untouched("B"));
    EXPECT_TRUE(untouched("C"));
    EXPECT_EQ(QDir(drive("D")).entryList(QDir::Files), (QStringList{"DETAILS.txt", "Fail.txt"}));

    // Nothing but JSON on standard output; the last word is the count.
    const QStringList lines = watch.lines();
    for (const QString &line : lines) {
        QJsonParseError error;
        QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    }
    EXPECT_EQ(QJsonDocument::fromJson(lines.last().toUtf8()).object(),
              (QJsonObject{{"event", "summary"}, {"succeeded", 3}, {"failed", 1}, {"refused", 1}, {"upToDate", 1}}));

    const QList<QJsonObject> records = reportOf(report);
    ASSERT_EQ(records.size(), 6) << readWholeFile(report).toStdString();
    const struct
    {
        QString drive;
        QString result;
        QString reason;
        QString hicId;
        QString versionBefore;
        QString versionAfter;
    } expected[] = {
        {"A", "success", "", "51563270", "V1.9", "V1.10"},
        {"B", "up-to-date", "same-version", "51563270", "V1.10", ""},
        {"C", "refused", "wrong-model", "51560059", "V2.0", ""},
        {"D", "fail", "fail-file", "51563270", "V1.9", ""},
        {"E", "success", "", "51563270", "V1.8", "V1.10"},
        {"A", "success", "", "51563270", "V1.7", "V1.10"},
    };
    QStringList order;
    for (const QJsonObject &record : records)
        order.append(record.value("drive").toString() + record.value("versionBefore").toString());
    for (const auto &unit : expected) {
        SCOPED_TRACE((unit.drive + unit.versionBefore).toStdString());
        const auto found = std::find_if(records.begin(), records.end(), [&](const QJsonObject &record) {
            return record.value("drive").toString() == root(unit.drive)
                && record.value("versionBefore").toString() == unit.versionBefore;
        });
        ASSERT_NE(found, records.end()) << order.join(u' ').toStdString();
        const QJsonObject &record = *found;
        EXPECT_EQ(record.value("identity").toString(), root(unit.drive));
        EXPECT_EQ(record.value("hicId").toString(), unit.hicId);
        EXPECT_EQ(record.value("partName").toString(), unit.hicId == "51563270" ? "QV58Link Mini" : "QV58Link Max");
        EXPECT_EQ(record.value("result").toString(), unit.result);
        EXPECT_EQ(record.value("reason").toString(), unit.reason);
        EXPECT_EQ(record.value("versionAfter").toString(), unit.versionAfter);
        EXPECT_EQ(record.value("packageVersion").toString(), "V1.10");
        EXPECT_EQ(record.value("packageMd5").toString().size(), 32);
        EXPECT_FALSE(record.value("message").toString().isEmpty());
        const QDateTime started = QDateTime::fromString(record.value("started").toString(), Qt::ISODateWithMs);
        const QDateTime finished = QDateTime::fromString(record.value("finished").toString(), Qt::ISODateWithMs);
        EXPECT_TRUE(record.value("started").toString().endsWith('Z'));
        EXPECT_TRUE(started.isValid() && finished.isValid() && started <= finished);
        EXPECT_DOUBLE_EQ(record.value("seconds").toDouble(), started.msecsTo(finished) / 1000.0);
    }
    // The two units on A, one after the other.
    EXPECT_LT(order.indexOf(drive("A") + "/V1.9"), order.indexOf(drive("A") + "/V1.7"));
}

// An interrupt during a flash lets that probe finish, takes no probe plugged
// afterwards, and ends with the count; nothing failed, so the exit code is 0.
TEST_F(WatchCommand, InterruptFinishesTheProbesInFlight)
{
    const QString report = path("station.jsonl");
    ToolProcess &a = plug("A", {"--app-version", "V1.9", "--new-version", "V1.10", "--restart-ms", "1500"});
    WatchProcess watch({"--package", sitePath("51563270_V1.10.dat"), "--report", report, "--json"});
    ASSERT_FALSE(watch.waitForEvent("start", root("A")).isEmpty()) << watch.err().toStdString();
    ASSERT_FALSE(a.waitFor(QStringLiteral("seen START_BL.ACT")).isEmpty()) << a.transcript().toStdString();

    watch.interrupt();
    ToolProcess &b = plug("B", {"--app-version", "V1.9", "--new-version", "V1.10"});
    EXPECT_EQ(watch.finish(), 0) << watch.err().toStdString();

    EXPECT_TRUE(flashedOnce(a));
    EXPECT_TRUE(untouched("B"));
    EXPECT_TRUE(b.lines().filter(QStringLiteral("seen ")).isEmpty());
    const QList<QJsonObject> records = reportOf(report);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.at(0).value("drive").toString(), root("A"));
    EXPECT_EQ(records.at(0).value("result").toString(), "success");
    EXPECT_EQ(QJsonDocument::fromJson(watch.lines().last().toUtf8()).object(),
              (QJsonObject{{"event", "summary"}, {"succeeded", 1}, {"failed", 0}, {"refused", 0}, {"upToDate", 0}}));
    EXPECT_TRUE(watch.err().contains("interrupted")) << watch.err().toStdString();
}

// From the catalogue: each probe gets the version asked for its own HIC ID,
// one without it is refused as not published, and each package is
// downloaded once for the whole watch.
TEST_F(WatchCommand, CatalogueVersionPerProbeDownloadedOnce)
{
    writeCatalogue("51563270_V1.10;Mini\r\n51560059_V2.1;Max\r\n");
    startServer();
    ToolProcess &a = plug("A", {"--app-version", "V1.9", "--new-version", "V1.10"});
    ToolProcess &b = plug("B", {"--app-version", "V1.8", "--new-version", "V1.10"});
    plug("C", {"--hic-id", "51560059", "--app-version", "V2.0", "--new-version", "V2.1"});
    WatchProcess watch({"--version", "V1.10", "--count", "3"});
    EXPECT_EQ(watch.finish(), 0) << watch.err().toStdString();

    const QStringList lines = watch.lines();
    const QString text = lines.join(u'\n');
    EXPECT_TRUE(text.contains(root("C") + ": refused (not-published): QV58Link Max, V2.0: Version V1.10 is not "
                                          "published for HIC ID 51560059"))
        << text.toStdString();
    EXPECT_EQ(lines.last(), "total: 2 succeeded, 0 failed, 1 refused, 0 up to date");
    EXPECT_TRUE(flashedOnce(a));
    EXPECT_TRUE(flashedOnce(b));
    EXPECT_TRUE(untouched("C"));
    ASSERT_FALSE(server->waitFor(QStringLiteral("GET /Download/qv58link/51563270_V1.10.dat")).isEmpty())
        << server->transcript().toStdString();
    const QStringList served = server->lines().filter(QStringLiteral("GET "));
    EXPECT_EQ(served.filter(QStringLiteral("filelist.txt")).size(), 1) << served.join(u'\n').toStdString();
    EXPECT_EQ(served.filter(QStringLiteral("51563270_V1.10.dat")).size(), 1) << served.join(u'\n').toStdString();
}
