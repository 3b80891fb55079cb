#include "common/FileIO.h"
#include "package/PackageBuilder.h"
#include "platform/FolderDriveList.h"
#include "support/FakeClock.h"
#include "tools/flash/FlashCommand.h"
#include "tools/probe-sim/IntelHex.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace {

QByteArray detailsAt(const char *version)
{
    return QByteArray("HIC ID: 51563270\r\nQV58-LINK Mode: Interface\r\nInterface Version: ") + version + "\r\n";
}

} // namespace

// The watch's own loop on a fake clock, with probes that already run the
// package's version, so every unit ends without a restart: the drive list is
// looked at four to five times a second, each plugging is one unit, a
// finished probe left plugged is not taken again, its unplugging frees the
// place, and an interrupt ends the watch with the count.
TEST(WatchLoop, OneUnitPerPluggingUntilInterrupted)
{
    QTemporaryDir dir;
    const QString package = dir.filePath("mini.dat");
    writeWholeFile(package, buildPackage(makeFirmwareImage(512, "mini"), "App", "V1.10", "QV58Link Mini",
                                         "2026-12-01 10:00"));
    const QString report = dir.filePath("station.jsonl");
    const auto plug = [&](const QString &name) {
        QDir().mkpath(dir.filePath(name));
        writeWholeFile(dir.filePath(name) + "/DETAILS.txt", detailsAt("V1.10"));
    };
    const auto unplug = [&](const QString &name) { QDir(dir.filePath(name)).removeRecursively(); };
    const auto records = [&] {
        return QFileInfo::exists(report) ? readWholeFile(report).count('\n') : 0;
    };
    TFolderDriveList drives(dir.filePath("A") + QDir::listSeparator() + dir.filePath("B"));
    plug("A");

    // The steps of the session, each taken at a look once the one before
    // has shown in the report.
    FakeClock clock;
    int step = 0;
    quint32 last = clock.now();
    QList<quint32> gaps;
    clock.onSleep = [&](quint32 now) {
        gaps.append(now - last);
        last = now;
        switch (step) {
        case 0: // A's unit is over while A stays: B is plugged.
            if (records() == 1) {
                plug("B");
                ++step;
            }
            break;
        case 1: // B's too: A is pulled out.
            if (records() == 2) {
                unplug("A");
                ++step;
            }
            break;
        case 2: // One look without A: a probe goes in its place.
            plug("A");
            ++step;
            break;
        case 3:
            if (records() == 3) {
                std::raise(SIGINT);
                ++step;
            }
            break;
        default:
            break;
        }
    };

    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    TCommandContext context{outStream, errStream, false, drives};
    const int code = runFlashCommand({"watch", "--package", package, "--report", report}, context);
    outStream.flush();
    errStream.flush();

    EXPECT_EQ(code, feOk) << err.toStdString();
    EXPECT_EQ(step, 4);
    EXPECT_EQ(records(), 3);
    const QString a = dir.filePath("A") + u'/';
    const QString b = dir.filePath("B") + u'/';
    EXPECT_EQ(out.count(a + ": started: HIC ID 51563270, QV58Link Mini, version V1.10\n"), 2) << out.toStdString();
    EXPECT_EQ(out.count(b + ": started: HIC ID 51563270, QV58Link Mini, version V1.10\n"), 1) << out.toStdString();
    EXPECT_TRUE(out.contains(a + ": up-to-date (same-version): QV58Link Mini, V1.10, package V1.10: "
                                 "QV58-Link already runs version V1.10\n0 succeeded, 0 failed, 0 refused, 1 up to date\n"))
        << out.toStdString();
    const QStringList ends = out.split(u'\n').filter(": up-to-date (same-version): ");
    EXPECT_EQ(ends.size(), 3) << out.toStdString();
    EXPECT_EQ(ends.filter(a).size(), 2) << out.toStdString();
    EXPECT_EQ(ends.filter(b).size(), 1) << out.toStdString();
    EXPECT_EQ(out.count(a + ": unplugged\n"), 1) << out.toStdString();
    EXPECT_TRUE(out.endsWith("total: 0 succeeded, 0 failed, 0 refused, 3 up to date\n")) << out.toStdString();
    for (const char *name : {"A", "B"})
        EXPECT_EQ(QDir(dir.filePath(name)).entryList(QDir::Files), QStringList{"DETAILS.txt"});

    ASSERT_FALSE(gaps.isEmpty());
    for (const quint32 gap : gaps) {
        EXPECT_GE(gap, 200u);
        EXPECT_LE(gap, 250u);
    }
}
