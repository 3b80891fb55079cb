#include "UpgradeRunFixture.h"

#include "catalogue/HTTPClient.h"
#include "catalogue/VersionInfo.h"
#include "platform/Clock.h"
#include "platform/FolderDriveList.h"
#include "upgrade/ProbeScan.h"
#include "upgrade/UpgradeJob.h"
#include "upgrade/WindowLog.h"

// One job against the real companions, on the real clock, drawn as the
// window draws it.
class UpgradeJobRun : public UpgradeRunFixture
{
protected:
    void SetUp() override
    {
        mini = publish("51563270_V1.10", "V1.10", "QV58Link Mini");
        writeCatalogue("51563270_V1.10;Mini\r\n");
        startServer();
    }

    std::unique_ptr<ToolProcess> startOn(const QString &name, const QStringList &options)
    {
        QStringList arguments{"--drive", drive(name)};
        arguments += options;
        auto sim = std::make_unique<ToolProcess>(QStringLiteral("qv58link-probe-sim"), arguments);
        EXPECT_FALSE(sim->waitFor(QStringLiteral("present ")).isEmpty()) << sim->transcript().toStdString();
        return sim;
    }

    QByteArray mini;
};

// The chosen Mini on the first drive takes 3.5 s to come back from each
// restart, longer than the window's 2 s settle sleep; a Max sits on the
// second drive. The image goes to the Mini, nothing to the Max, and the log
// reads as the window's always has.
TEST_F(UpgradeJobRun, TheSlowProbeIsFollowedAndTheOtherOneNeverWritten)
{
    auto a = startOn("A", {"--restart-ms", "3500", "--app-version", "V1.9", "--new-version", "V1.10"});
    auto b = startOn("B", {"--restart-ms", "300", "--hic-id", "51560059", "--app-version", "V2.0"});
    TFolderDriveList drives(drive("A") + u':' + drive("B"));
    const TProbesPresent present = probesPresent(drives);
    ASSERT_EQ(present.probes.size(), 2);
    TVersionInfo entry;
    entry.HICID = QStringLiteral("51563270");
    entry.version = QStringLiteral("V1.10");
    entry.fileName = QStringLiteral("51563270_V1.10");
    TJobOptions options;
    options.older = TOlderPolicy::Ask;
    options.wait = TRestartWait::Settle;
    CollectedLines lines;
    TWindowLog log(lines);
    THTTPClient http;
    TUpgradeJob job(jobProbeOf(*present.probes.first()), TPackageSource::fromEntry(entry), options, drives,
                    Clock::instance(), log);
    job.setHttpClient(&http);

    const TJobOutcome outcome = job.run();

    EXPECT_EQ(outcome.result, TJobResult::Success) << outcome.message.toStdString();
    const qint64 size = readWholeFile(sitePath("51563270_V1.10.dat")).size();
    EXPECT_EQ(lines.lines,
              (QStringList{QStringLiteral("Download upgrade file from website ... %1/%1 Byte").arg(size),
                           "Target Info:", "    Part Name: QV58Link Mini", "    Boot Version: V1.0.0",
                           "    Application Version: V1.9", "Upgrade File Info:", "    Part Name: QV58Link Mini",
                           "    Application Version: V1.10", "    Publish Time: 2026-12-01 10:00",
                           "    MD5: " + md5Of(mini), "Upgrade QV58-Link fireware success!"}));
    EXPECT_EQ(a->waitFor("image "), QStringLiteral("image bytes=%1 md5=%2").arg(mini.size()).arg(md5Of(mini)));
    EXPECT_TRUE(b->lines().filter(QStringLiteral("seen ")).isEmpty()) << b->transcript().toStdString();
    EXPECT_EQ(QDir(drive("B")).entryList(QDir::Files), QStringList{"DETAILS.txt"});
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().join(u' ').toStdString();
}
