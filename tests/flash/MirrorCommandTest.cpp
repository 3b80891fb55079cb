#include "app/LocalSite.h"
#include "e2e/ToolProcess.h"

#include "common/FileIO.h"
#include "package/PackageBuilder.h"
#include "platform/FolderDriveList.h"
#include "support/TestSystem.h"
#include "tools/flash/FlashCommand.h"
#include "tools/probe-sim/IntelHex.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

struct TRun
{
    int code = -1;
    QString out;
    QString err;
};

QByteArray packageOf(const char *seed, const char *version, const char *part)
{
    return buildPackage(makeFirmwareImage(3000, seed), "App", version, part, "2026-12-01 10:00");
}

// Every file below folder, as paths relative to it.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// A site with two models' packages, and the mirror command run in process
// against folder drives.
class MirrorCommand : public ::testing::Test
{
protected:
    MirrorCommand()
    {
        mini = packageOf("mini", "V1.10", "QV58Link Mini");
        max = packageOf("max", "V2.1", "QV58Link Max");
        site.put("51563270_V1.10.dat", mini);
        site.put("51560059_V2.1.dat", max);
        QDir(FDir.path()).mkpath("station/mirror");
    }

    QString path(const QString &name) const { return FDir.filePath(name); }
    QString mirror() const { return path("station/mirror"); }

    TRun run(const QStringList &arguments, const QStringList &driveFolders = {})
    {
        TFolderDriveList drives(driveFolders.join(u':'));
        TRun done;
        QTextStream out(&done.out);
        QTextStream err(&done.err);
        TCommandContext context{out, err, false, drives};
        done.code = runFlashCommand(arguments, context);
        out.flush();
        err.flush();
        return done;
    }

    QTemporaryDir FDir;
    LocalSite site;
    QByteArray mini;
    QByteArray max;
};

} // namespace

// Names from the catalogue that would leave the folder, or that a system
// takes for a device or a drive, are skipped before anything is fetched; a
// package that is not valid is never kept; the rest lands in the folder
// under the download location's own names, and nothing anywhere else.
TEST_F(MirrorCommand, WritesOnlyValidPackagesAndOnlyInsideTheFolder)
{
    // Behind each hostile name sits a valid package the site would serve,
    // so only the check of the name keeps it out.
    site.put("../evil.dat", mini);
    const QByteArray catalogue = "51563270_V1.10;Mini\r\n51560059_V2.1;Max\r\n../evil;Up\r\n"
                                 "..\\evil;Up\r\nsub/../../evil;Up\r\n/tmp/evil;Abs\r\nC:evil;Drive\r\n"
                                 "CON;Device\r\nnul;Device\r\nCOM1;Device\r\nevil\x1b[2J;Controls\r\n"
                                 "51563270_V9;Junk\r\n51563270_V8;Missing\r\n51563270_V1.10;Again\r\n";
    site.put("filelist.txt", catalogue);
    site.put("51563270_V9.dat", QByteArray(4096, 'x'));

    const QStringList before = filesBelow(path("station"));
    const TRun done = run({"mirror", mirror()});
    EXPECT_EQ(done.code, feFailed) << done.out.toStdString() << done.err.toStdString();

    EXPECT_EQ(filesBelow(mirror()), (QStringList{"51560059_V2.1.dat", "51563270_V1.10.dat", "filelist.txt"}));
    EXPECT_EQ(filesBelow(path("station")), (QStringList{"mirror/51560059_V2.1.dat", "mirror/51563270_V1.10.dat",
                                                        "mirror/filelist.txt"}));
    EXPECT_TRUE(before.isEmpty());
    EXPECT_EQ(readWholeFile(mirror() + "/filelist.txt"), catalogue);
    EXPECT_EQ(readWholeFile(mirror() + "/51563270_V1.10.dat"), mini);
    EXPECT_EQ(readWholeFile(mirror() + "/51560059_V2.1.dat"), max);

    // Named as a terminal may see them.
    for (const QString name : {"../evil.dat", "..\\evil.dat", "sub/../../evil.dat", "/tmp/evil.dat", "C:evil.dat",
                               "CON.dat", "nul.dat", "COM1.dat", "evil\\x1b[2J.dat"}) {
        EXPECT_TRUE(done.err.contains("qv58link-flash: warning: skipped \"" + name + "\": "))
            << name.toStdString() << "\n" << done.err.toStdString();
    }
    EXPECT_EQ(done.err.count("warning: skipped"), 9) << done.err.toStdString();
    EXPECT_TRUE(done.out.contains("51563270_V9.dat: failed: Invalid upgrade file!")) << done.out.toStdString();
    EXPECT_TRUE(done.out.contains("51563270_V8.dat: failed: HTTP/1.1 404 Not Found")) << done.out.toStdString();
    EXPECT_EQ(done.out.count("51563270_V1.10.dat: fetched"), 1) << done.out.toStdString();
    EXPECT_TRUE(done.out.endsWith(mirror() + ": 2 fetched, 0 kept, 2 failed, 9 skipped\n")) << done.out.toStdString();
}

// A valid package already there is kept without asking the site; a damaged
// one, or a link standing in a package's place, is replaced (the link's
// target stays as it was).
TEST_F(MirrorCommand, KeepsValidPackagesAndReplacesTheRest)
{
    site.put("filelist.txt", "51563270_V1.10;Mini\r\n51560059_V2.1;Max\r\n");
    ASSERT_EQ(run({"mirror", mirror()}).code, feOk);

    site.remove("51563270_V1.10.dat");
    writeWholeFile(path("outside.dat"), "outside");
    QFile::remove(mirror() + "/51560059_V2.1.dat");
    const bool linked = makeSymbolicLink(path("outside.dat"), mirror() + "/51560059_V2.1.dat");
    if (!linked)
        writeWholeFile(mirror() + "/51560059_V2.1.dat", max.left(1000));

    const TRun again = run({"mirror", mirror()});
    EXPECT_EQ(again.code, feOk) << again.out.toStdString() << again.err.toStdString();
    EXPECT_TRUE(again.out.contains("51563270_V1.10.dat: kept, already a valid package\n")) << again.out.toStdString();
    EXPECT_TRUE(again.out.contains("51560059_V2.1.dat: fetched, ")) << again.out.toStdString();
    EXPECT_FALSE(QFileInfo(mirror() + "/51560059_V2.1.dat").isSymLink());
    EXPECT_EQ(readWholeFile(mirror() + "/51560059_V2.1.dat"), max);
    EXPECT_EQ(readWholeFile(path("outside.dat")), "outside");
}

TEST_F(MirrorCommand, OnlyTheGivenHicIds)
{
    site.put("filelist.txt", "51563270_V1.10;Mini\r\n51560059_V2.1;Max\r\n");
    const TRun done = run({"mirror", mirror(), "--hic", "51560059", "--hic", "none"});
    EXPECT_EQ(done.code, feOk) << done.out.toStdString() << done.err.toStdString();
    EXPECT_EQ(filesBelow(mirror()), (QStringList{"51560059_V2.1.dat", "filelist.txt"}));

    const TRun usage = run({"mirror"});
    EXPECT_EQ(usage.code, feUsage);
    EXPECT_TRUE(usage.err.startsWith("qv58link-flash: mirror needs DIR\nUsage: qv58link-flash mirror DIR [--hic ID]\n"))
        << usage.err.toStdString();
}

// The mirror serves every command with no server at all: the versions, and a
// whole install onto a probe played by qv58link-probe-sim.
TEST_F(MirrorCommand, ServesInstallWithoutAServer)
{
    site.put("filelist.txt", "51563270_V1.10;Mini\r\n51560059_V2.1;Max\r\n");
    ASSERT_EQ(run({"mirror", mirror()}).code, feOk);
    site.stop();
    qputenv("QV58LINK_DOWNLOAD_URL", QUrl::fromLocalFile(mirror() + u'/').toString().toUtf8());

    const QString drive = path("drives/A");
    ToolProcess probe(QStringLiteral("qv58link-probe-sim"),
                      {"--drive", drive, "--restart-ms", "300", "--app-version", "V1.9", "--new-version", "V1.10"});
    ASSERT_FALSE(probe.waitFor(QStringLiteral("present ")).isEmpty()) << probe.transcript().toStdString();

    const TRun versions = run({"versions"}, {drive});
    EXPECT_EQ(versions.code, feOk) << versions.err.toStdString();
    EXPECT_EQ(versions.out, "V1.10  51563270_V1.10.dat  Mini\n");

    const TRun done = run({"install", "--json"}, {drive});
    EXPECT_EQ(done.code, feOk) << done.out.toStdString() << done.err.toStdString();
    const QJsonArray results = QJsonDocument::fromJson(done.out.toUtf8()).array();
    ASSERT_EQ(results.size(), 1) << done.out.toStdString();
    EXPECT_EQ(results.at(0).toObject().value("result").toString(), "success");
    EXPECT_EQ(results.at(0).toObject().value("versionAfter").toString(), "V1.10");

    // A package the mirror lacks is the missing resource it would be on a server.
    QFile::remove(mirror() + "/51563270_V1.10.dat");
    const TRun missing = run({"install", "--json"}, {drive});
    EXPECT_EQ(missing.code, feFailed);
    EXPECT_TRUE(missing.out.contains("404 Not Found: no file")) << missing.out.toStdString();
}
