#include "app/LocalSite.h"
#include "catalogue/DownloadLocation.h"
#include "catalogue/HTTPClient.h"
#include "common/Exceptions.h"
#include "common/FileIO.h"
#include "package/PackageBuilder.h"
#include "platform/FolderDriveList.h"
#include "probe/ProbeDrive.h"
#include "probe/QV58LinkConfigFile.h"
#include "support/HostileEntries.h"
#include "upgrade/CatalogueEntries.h"
#include "upgrade/Package.h"
#include "upgrade/ProbeScan.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

const QByteArray Image = ":020000040000FA\n:0400000001020304F2\n:00000001FF\n";

QByteArray packageOf(const QString &version, const QString &partName = QStringLiteral("QV58Link Mini"))
{
    return buildPackage(Image, QStringLiteral("App"), version, partName, QStringLiteral("2026-12-01 10:00"));
}

QString raisedText(const std::function<void()> &work)
{
    try {
        work();
    } catch (const Exception &e) {
        return e.message();
    }
    return QStringLiteral("<nothing raised>");
}

// Folder drives in a temporary folder, listed in the order they are added.
class Drives
{
public:
    QString add(const QString &name, const QByteArray &details = QByteArray())
    {
        QDir(FDir.path()).mkpath(name);
        if (!details.isNull())
            writeWholeFile(FDir.filePath(name + QStringLiteral("/DETAILS.txt")), details);
        FNames.append(FDir.filePath(name));
        return root(name);
    }
    QString root(const QString &name) const { return FDir.filePath(name) + u'/'; }
    QString path(const QString &name) const { return FDir.filePath(name); }
    TFolderDriveList list() const { return TFolderDriveList(FNames.join(u':')); }

private:
    QTemporaryDir FDir;
    QStringList FNames;
};

QStringList rootsOf(const QList<std::shared_ptr<TProbe>> &probes)
{
    QStringList roots;
    for (const auto &probe : probes)
        roots.append(probe->drive.root);
    return roots;
}

} // namespace

// A drive whose details file is a link, or too large to be read, is named
// with its reason; the probes before and after it are still found, each
// with its own details. Drives without the file are no concern.
TEST(ProbesPresent, ABadDriveIsRefusedBesideTheGoodOnes)
{
    Drives drives;
    const QString first = drives.add("First", "HIC ID: 51563270\r\nInterface Version: V1.9\r\n");
    const QString link = drives.add("Link");
    const TOutside outside;
    ASSERT_TRUE(outside.plant(THostile::LinkToVictim, drives.path("Link/DETAILS.txt")));
    const QString large = drives.add("Large", QByteArray(DetailsFileMaxBytes + 1, ' '));
    drives.add("Stick");
    const QString second = drives.add("Second", "HIC ID: 51560059\r\nBootloader Version: B2.0\r\n");

    TFolderDriveList list = drives.list();
    const TProbesPresent present = probesPresent(list);

    ASSERT_EQ(rootsOf(present.probes), (QStringList{first, second}));
    EXPECT_EQ(present.probes.at(0)->details.HICID(), QStringLiteral("51563270"));
    EXPECT_EQ(present.probes.at(0)->details.appVersion(), QStringLiteral("V1.9"));
    EXPECT_EQ(present.probes.at(1)->details.HICID(), QStringLiteral("51560059"));
    EXPECT_EQ(present.probes.at(1)->details.bootVersion(), QStringLiteral("B2.0"));
    EXPECT_EQ(present.probes.at(1)->drive.identity, second);

    ASSERT_EQ(present.refused.size(), 2);
    EXPECT_EQ(present.refused.at(0).drive.root, link);
    EXPECT_EQ(present.refused.at(0).reason, probeDetailsRefusal(link));
    EXPECT_FALSE(present.refused.at(0).reason.isEmpty());
    EXPECT_EQ(present.refused.at(1).drive.root, large);
    EXPECT_TRUE(present.refused.at(1).reason.startsWith(
        QStringLiteral("Cannot open file \"%1").arg(large)))
        << present.refused.at(1).reason.toStdString();
    EXPECT_TRUE(outside.untouched());
}

// The window's probe: the first drive with a details file. Whatever stops
// it leaves the record as the last load left it.
TEST(FirstProbe, LoadsTheFirstOrRaisesAndKeepsTheRecord)
{
    const QString notDetected = QStringLiteral("QV58-Link not detected, please check if it is connected");
    const struct
    {
        const char *name;
        std::function<void(Drives &)> arrange;
        QString hicId; // after the load
        QString error; // prefix of the text raised, empty for none
        QString drive; // the probe's drive, for one that loads
    } cases[] = {
        {"no drive", [](Drives &) {}, "earlier", notDetected, {}},
        {"drives without the file", [](Drives &d) { d.add("Stick"); }, "earlier", notDetected, {}},
        {"a link is passed over for the next drive",
         [](Drives &d) {
             d.add("Link");
             makeSymbolicLink(d.path("Probe/DETAILS.txt"), d.path("Link/DETAILS.txt"));
             d.add("Probe", "HIC ID: 51563270\r\n");
         },
         "51563270", {}, "Probe"},
        {"the first of two", [](Drives &d) {
             d.add("One", "HIC ID: 51563270\r\n");
             d.add("Two", "HIC ID: 51560059\r\n");
         },
         "51563270", {}, "One"},
        {"the first probe's file cannot be read",
         [](Drives &d) {
             d.add("Large", QByteArray(DetailsFileMaxBytes + 1, ' '));
             d.add("Probe", "HIC ID: 51563270\r\n");
         },
         "earlier", "Cannot open file \"", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Drives drives;
        c.arrange(drives);
        TFolderDriveList list = drives.list();
        TQV58LinkConfig record;
        record.setHICID(QStringLiteral("earlier"));
        const QString raised = raisedText([&] { loadFirstProbe(list, record); });
        if (c.error.isEmpty()) {
            EXPECT_EQ(raised, QStringLiteral("<nothing raised>"));
        } else {
            EXPECT_TRUE(raised.startsWith(c.error)) << raised.toStdString();
        }
        EXPECT_EQ(record.HICID(), c.hicId);
        // The drive comes with it as the list shows it: what a job follows.
        if (!c.drive.isEmpty()) {
            const std::shared_ptr<TProbe> probe = loadFirstProbe(list);
            EXPECT_EQ(probe->drive.root, drives.root(c.drive));
            EXPECT_EQ(probe->drive.identity, drives.root(c.drive));
            EXPECT_EQ(probe->details.HICID(), c.hicId);
        }
    }
    EXPECT_EQ(probeNotDetectedText(), notDetected);
}

// Made once from the bytes, and refused unless whole: each way of being
// broken keeps its own text.
TEST(UpgradePackage, OnlyAValidPackageIsMade)
{
    const QByteArray good = packageOf(QStringLiteral("V1.10"));
    QByteArray damaged = good;
    damaged[300] = char(damaged.at(300) ^ 0x55);
    const struct
    {
        const char *name;
        QByteArray bytes;
        QString error;
    } cases[] = {
        {"no magic", QByteArray(300, 'x'), "Invalid upgrade file!"},
        {"image does not match its MD5", damaged, "Invalid upgrade file!"},
        {"cut short in the header", good.left(100), "Range check error"},
        {"payload under one block", good.left(260), "Invalid file format"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(raisedText([&] { TUpgradePackage unused(c.bytes); }), c.error);
    }

    const TUpgradePackage package(good);
    EXPECT_EQ(package.bytes(), good);
    EXPECT_EQ(package.file().image(), Image);
    EXPECT_EQ(package.file().version(), QStringLiteral("V1.10"));
}

// The catalogue and the packages over HTTPS, the client's own progress
// handlers counting what they hear.
class FromTheSite : public ::testing::Test
{
protected:
    FromTheSite()
    {
        site.put("filelist.txt", "51563270_V1.10;Faster SWD\\r\\nFixes\r\n51560059_V2.1;Max release\r\n"
                                 "51563270_V1.8;Older\r\n");
        site.put("51563270_V1.10.dat", package);
        http.OnWorkBegin = [this](THTTPClient &, TWorkMode, qint64) { ++ownHandlerCalls; };
        http.OnWork = [this](THTTPClient &, TWorkMode, qint64) { ++ownHandlerCalls; };
    }

    LocalSite site;
    THTTPClient http;
    QByteArray package = packageOf(QStringLiteral("V1.10"));
    int ownHandlerCalls = 0;
};

TEST_F(FromTheSite, CatalogueEntriesComeFromOneDownload)
{
    TCatalogue catalogue(http);
    const QList<TVersionInfo> mini = catalogue.entriesFor(QStringLiteral("51563270"));
    site.remove("filelist.txt");
    const QList<TVersionInfo> max = catalogue.entriesFor(QStringLiteral("51560059"));

    ASSERT_EQ(mini.size(), 2);
    EXPECT_EQ(mini.at(0).version, QStringLiteral("V1.10"));
    EXPECT_EQ(mini.at(0).descript, QStringLiteral("Faster SWD\r\nFixes"));
    EXPECT_EQ(packageFileName(mini.at(0)), QStringLiteral("51563270_V1.10.dat"));
    EXPECT_EQ(mini.at(1).version, QStringLiteral("V1.8"));
    ASSERT_EQ(max.size(), 1);
    EXPECT_EQ(packageFileName(max.at(0)), QStringLiteral("51560059_V2.1.dat"));
    EXPECT_TRUE(catalogue.entriesFor(QStringLiteral("other")).isEmpty());

    // A catalogue that could not be had is asked for again.
    TCatalogue missing(http);
    EXPECT_TRUE(raisedText([&] { missing.lines(); }).contains(QStringLiteral("404")));
    site.put("filelist.txt", "51563270_V1.11;Later\r\n");
    EXPECT_EQ(missing.entriesFor(QStringLiteral("51563270")).value(0).version, QStringLiteral("V1.11"));
}

// Each body's start and its bytes go to the progress beside the client's own
// handlers, into the buffer emptied first; afterwards, failed or not, the
// client's handlers are its only ones again.
TEST_F(FromTheSite, DownloadCountsEachBodyBesideTheClientsOwnHandlers)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    buffer.write("left from before");
    QList<std::pair<qint64, qint64>> progress;
    const TDownloadProgress record = [&](qint64 done, qint64 total) { progress.append({done, total}); };

    downloadPackage(http, upgradeFileUrl(QStringLiteral("51563270_V1.10.dat")), buffer, record);

    EXPECT_EQ(buffer.data(), package);
    EXPECT_EQ(buffer.pos(), package.size());
    EXPECT_EQ(http.contentType(), QStringLiteral("application/x-www-form-urlencoded"));
    const qint64 size = package.size();
    ASSERT_GE(progress.size(), 2);
    EXPECT_EQ(progress.first(), std::make_pair(qint64(0), size));
    EXPECT_EQ(progress.last(), std::make_pair(size, size));
    for (qsizetype i = 1; i < progress.size(); ++i) {
        EXPECT_GT(progress.at(i).first, progress.at(i - 1).first) << "block " << i;
        EXPECT_EQ(progress.at(i).second, size) << "block " << i;
    }
    EXPECT_EQ(ownHandlerCalls, progress.size());

    EXPECT_TRUE(raisedText([&] {
                    downloadPackage(http, upgradeFileUrl(QStringLiteral("51563270_V1.9.dat")), buffer, record);
                }).contains(QStringLiteral("404")));
    const qsizetype heard = progress.size();
    const int own = ownHandlerCalls;
    TCatalogue(http).lines();
    EXPECT_GT(ownHandlerCalls, own);
    EXPECT_EQ(progress.size(), heard);
}
