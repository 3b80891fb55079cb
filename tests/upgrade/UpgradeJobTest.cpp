/*
 * Tests the upgrade job end to end against probes played on folder drives under a fake clock.
 * World owns a temporary folder, a drive list over folders A and B, the clock and the FolderProbe
 * records, and each sleep on the clock steps every probe: writing the marker or the image sends
 * its folder away for restartMs, after which it returns with fresh details. Recorder turns each
 * job event into a short word and forwards it to TWindowLog drawing into LogLines, so one run
 * checks both the order of events and the window's lines. Each World switches into its own empty
 * "cwd" folder and switches back on destruction, which lets tests check that a job leaves nothing
 * in the working directory.
 */
#include "app/LocalSite.h"
#include "catalogue/HTTPClient.h"
#include "common/FileIO.h"
#include "package/PackageBuilder.h"
#include "package/UpgradeFile.h"
#include "platform/FileSystem.h"
#include "platform/FolderDriveList.h"
#include "platform/ProbeLock.h"
#include "probe/ProbeDrive.h"
#include "probe/QV58LinkConfigFile.h"
#include "support/FakeClock.h"
#include "support/TestSystem.h"
#include "upgrade/Flashing.h"
#include "upgrade/UpgradeJob.h"
#include "upgrade/WindowLog.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <optional>

namespace {

// The Intel HEX image every test package carries; a probe's captured image and the image byte
// count are checked against it.
const QByteArray Image = ":020000040000FA\n:0400000001020304F2\n:00000001FF\n";
const QString Mini = QStringLiteral("51563270");
const QString Max = QStringLiteral("51560059");
// The window's closing lines and its announce line, compared as exact text with the log.
const QString Success = QStringLiteral("Upgrade QV58-Link fireware success!");
const QString Fail = QStringLiteral("Upgrade QV58-Link fireware fail!");
const QString Announce = QStringLiteral("Upgrade QV58-Link fireware ... ");

// The fixed publish time here is what the expected "Publish Time" lines repeat.
QByteArray packageBytes(const QString &version, const QString &partName = QStringLiteral("QV58Link Mini"),
                        const QString &mode = QStringLiteral("App"))
{
    return buildPackage(Image, mode, version, partName, QStringLiteral("2026-12-01 10:00"));
}

// Wrapped as a shared const package, the form TPackageSource::fromPackage takes.
TPackage packageOf(const QString &version, const QString &partName = QStringLiteral("QV58Link Mini"))
{
    return std::make_shared<const TUpgradePackage>(packageBytes(version, partName));
}

// Reads the package through TUpgradeFile over an in-memory buffer, giving the text the window's
// "MD5:" line shows.
QString md5Of(const QByteArray &package)
{
    QBuffer buffer;
    buffer.setData(package);
    return TUpgradeFile(buffer).md5();
}

// A probe played on a folder drive: a file the tool writes makes it restart
// (its folder goes away for restartMs, then comes back in the same place),
// and after the image it reports what it installed.
struct FolderProbe
{
    QString name;
    QString hicId = Mini;
    QString appVersion = QStringLiteral("V1.9");
    QString bootVersion = QStringLiteral("V1.0");
    // How long the folder stays away after each restart, measured on the fake clock; 3500 makes it
    // outlast the settle sleep.
    quint32 restartMs = 500;
    // The restart after which it stays away: 1 the marker's, 2 the image's, 0 none.
    int neverBackAfter = 0;
    // When set, Fail.txt is written as the probe returns from the image's restart.
    bool leaveFailFile = false;
    // When set, DETAILS.txt is overwritten with one byte more than DetailsFileMaxBytes after the
    // image's restart.
    bool unreadableAfter = false;
    // The version reported after the image's restart; reset, the probe keeps appVersion, so the
    // install seems to have done nothing.
    std::optional<QString> installs = QStringLiteral("V1.10");

    // The files the probe took, in order; its size is also the number of restarts so far (0, 1 or
    // 2), which onSleep uses to tell the two returns apart.
    QStringList seen;
    // The image file's contents, read just before the folder goes away.
    QByteArray image;
    bool away = false;
    // Clock time at which the folder was renamed away; the return is timed from it.
    quint32 leftAt = 0;
};

// Folder drives "A" and "B" (listed in that order), the probes on them, and
// a fake clock on which they restart.
class World
{
public:
    // Drive A is listed before B; a test that expects A to be found first relies on this order.
    World()
        : drives(dir.filePath("A") + u':' + dir.filePath("B"))
    {
        // Any file the job writes by a relative path lands in this folder, which every test checks
        // is still empty afterwards.
        QDir(dir.path()).mkpath(QStringLiteral("cwd"));
        FOldCwd = QDir::currentPath();
        QDir::setCurrent(dir.filePath("cwd"));
        // Probes only move while the job sleeps on the fake clock: each sleep steps every probe
        // once with the new time.
        clock.onSleep = [this](quint32 now) {
            for (FolderProbe &probe : probes)
                onSleep(probe, now);
        };
    }
    ~World() { QDir::setCurrent(FOldCwd); }

    // A std::list keeps earlier elements in place on push_back, so the reference returned stays
    // valid after more probes are added.
    FolderProbe &add(const QString &name)
    {
        probes.push_back(FolderProbe{});
        probes.back().name = name;
        QDir(dir.path()).mkpath(name);
        // New probes start as a Mini at V1.9 with boot V1.0, from the field defaults.
        writeDetails(probes.back());
        return probes.back();
    }

    // With a trailing slash, the form drive roots take in the drive list and in outcomes.
    QString root(const QString &name) const { return dir.filePath(name) + u'/'; }
    // Files only, sorted by name; the expected lists such as Flashed are written in that order.
    QStringList filesOn(const QString &name) const { return QDir(dir.filePath(name)).entryList(QDir::Files, QDir::Name); }

    // The probe on name as a scan of the drives finds it now.
    TJobProbe chosen(const QString &name)
    {
        for (const TDriveInfo &drive : drives.drives()) {
            if (drive.root == root(name)) {
                TJobProbe probe;
                probe.identity = drive.identity;
                probe.root = drive.root;
                readProbeDetails(drive.root + DetailsLoadName, probe.details);
                return probe;
            }
        }
        // Records a non-fatal failure and hands back an empty probe so the test runs on to its
        // checks.
        ADD_FAILURE() << "no drive " << name.toStdString();
        return {};
    }

    // Changing a FolderProbe's fields alone does not touch the drive; this rewrites DETAILS.txt
    // from them.
    void writeDetails(const FolderProbe &probe)
    {
        writeWholeFile(dir.filePath(probe.name + QStringLiteral("/DETAILS.txt")),
                       QStringLiteral("HIC ID: %1\r\nQV58-LINK Mode: Interface\r\nInterface Version: %2\r\n"
                                      "Bootloader Version: %3\r\n")
                           .arg(probe.hicId, probe.appVersion, probe.bootVersion)
                           .toUtf8());
    }

    // Declared before drives: members are built in declaration order, so the folder exists when
    // the drive list is built from its paths.
    QTemporaryDir dir;
    TFolderDriveList drives;
    FakeClock clock{1000};
    std::list<FolderProbe> probes;

private:
    // One step of a probe's restart cycle: present probes may take the next file and leave, away
    // ones may return.
    void onSleep(FolderProbe &probe, quint32 now)
    {
        const QString folder = dir.filePath(probe.name);
        const QString away = dir.filePath(QStringLiteral(".away-") + probe.name);
        if (probe.away) {
            // Stays away for good once its restart count equals neverBackAfter, else until
            // restartMs has passed; with leftAt 2000 and restartMs 500, a sleep at 2400 keeps it
            // away and one at 2500 brings it back.
            if (probe.neverBackAfter == probe.seen.size() || now - probe.leftAt < probe.restartMs)
                return;
            probe.away = false;
            // Renamed back to the same path, so the drive reappears under the same root and
            // identity.
            QDir().rename(away, folder);
            // Two files seen means this is the return from the image: the reported version becomes
            // the installed one.
            if (probe.seen.size() == 2) {
                probe.appVersion = probe.installs.value_or(probe.appVersion);
                if (probe.leaveFailFile)
                    writeWholeFile(folder + QStringLiteral("/Fail.txt"), QByteArray());
            }
            // Details are rewritten on every return so they show the current appVersion.
            writeDetails(probe);
            // Written after writeDetails so the oversize content is what stays.
            if (probe.seen.size() == 2 && probe.unreadableAfter)
                writeWholeFile(folder + QStringLiteral("/DETAILS.txt"), QByteArray(DetailsFileMaxBytes + 1, ' '));
            return;
        }
        // The marker is taken first and the image second; after two files the probe takes nothing
        // more.
        const QString next = probe.seen.isEmpty() ? StartBootloaderFileName : ImageFileName;
        if (probe.seen.size() < 2 && fileExists(folder + u'/' + next)) {
            probe.seen.append(next);
            // Read before the folder moves, since the file goes away with it.
            if (next == ImageFileName)
                probe.image = readWholeFile(folder + u'/' + next);
            probe.away = true;
            probe.leftAt = now;
            // Moving the folder aside makes the drive vanish from the drive list until it is
            // renamed back.
            QDir().rename(folder, away);
        }
    }

    QString FOldCwd;
};

// The window's log as lines, and its question answered by script.
class LogLines final : public ILogLines
{
public:
    // replaceLast overwrites the last line, as the download count does; on an empty log it just
    // appends.
    void addLog(const QString &text, bool replaceLast) override
    {
        if (replaceLast && !lines.isEmpty())
            lines.removeLast();
        lines.append(text);
    }
    // Answers are used in order; once they run out every further question is declined.
    bool askOlder(const QString &question) override
    {
        questions.append(question);
        return !answers.isEmpty() && answers.takeFirst();
    }

    QStringList lines;
    QStringList questions;
    QList<bool> answers;
};

// Every event in order, as short words, and the same events drawn by the
// window's formatter.
class Recorder final : public IJobReport
{
public:
    // The window formatter draws into log, so tests read its lines and questions there.
    Recorder()
        : window(log)
    {
    }

    // Stages are recorded by number; the parts test compares these numbers directly.
    void stageBegan(TJobStage stage) override
    {
        events.append(QStringLiteral("began %1").arg(int(stage)));
        window.stageBegan(stage);
    }
    void stageEnded(TJobStage stage) override
    {
        events.append(QStringLiteral("ended %1").arg(int(stage)));
        window.stageEnded(stage);
    }
    // Forwarded only: download counts are not events, so event lists stay the same size whatever
    // the download's chunking.
    void downloadBytes(qint64 done, qint64 total) override { window.downloadBytes(done, total); }
    void targetRead(const TQV58LinkConfig &details) override
    {
        events.append(QStringLiteral("target ") + details.HICID());
        window.targetRead(details);
    }
    void packageRead(const TUpgradeFile &package) override
    {
        events.append(QStringLiteral("package ") + package.version());
        window.packageRead(package);
    }
    // Recorded with its byte count but not drawn by the window.
    void imageWriting(qint64 bytes) override { events.append(QStringLiteral("image %1").arg(bytes)); }
    // Only completed waits are kept, with their stage and the milliseconds they took.
    void waiting(TJobStage stage, qint64 elapsedMs, bool done) override
    {
        if (done)
            waits.append({stage, elapsedMs});
    }
    // The window asks the question through LogLines, so scripted answers go in log.answers.
    bool confirmOlder(const QString &probeVersion, const QString &packageVersion) override
    {
        return window.confirmOlder(probeVersion, packageVersion);
    }
    void finished(const TJobOutcome &outcome) override
    {
        events.append(QStringLiteral("finished"));
        window.finished(outcome);
    }

    LogLines log;
    TWindowLog window;
    QStringList events;
    QList<std::pair<TJobStage, qint64>> waits;
};

// Runs the job to its end on the world's drives and clock.
TJobOutcome runJob(World &world, const TJobProbe &probe, const TPackageSource &source, Recorder &report,
                   TJobOptions options = {})
{
    TUpgradeJob job(probe, source, options, world.drives, world.clock, report);
    return job.run();
}

// The last n lines, or all of them when there are fewer; the max keeps the start from going
// negative.
QStringList tail(const QStringList &lines, qsizetype n)
{
    return lines.mid(std::max<qsizetype>(0, lines.size() - n));
}

// The private runtime folder for the probe locks of one test.
class ScopedRuntimeFolder
{
public:
    // Holds the previous XDG_RUNTIME_DIR and points it at a new temporary folder while the object
    // lives.
    ScopedRuntimeFolder()
        : FOld(qgetenv("XDG_RUNTIME_DIR"))
    {
        // Owner-only permissions on the folder, the form a runtime folder takes.
        QFile::setPermissions(FDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FDir.path()));
    }
    ~ScopedRuntimeFolder() { qputenv("XDG_RUNTIME_DIR", FOld); }

private:
    QTemporaryDir FDir;
    QByteArray FOld;
};

} // namespace

// Two probes: A, the chosen Mini, takes 3.5 s to come back from each
// restart, longer than the settle sleep; B, a Max, sits beside it. Whichever
// way the job waits, it follows A and writes to A alone.
TEST(UpgradeJob, TwoProbesTheSlowOneIsFollowedAndTheOtherNeverWritten)
{
    // Both ways of waiting for a restart must end the same.
    for (const TRestartWait wait : {TRestartWait::Settle, TRestartWait::Follow}) {
        SCOPED_TRACE(wait == TRestartWait::Settle ? "settle" : "follow");
        World world;
        FolderProbe &a = world.add("A");
        // 3500 ms is longer than the settle sleep, so a job that waited only that long would find
        // A still away.
        a.restartMs = 3500;
        FolderProbe &b = world.add("B");
        // B is a Max at V2.0, so any write to it would show in its file list or seen.
        b.hicId = Max;
        b.appVersion = QStringLiteral("V2.0");
        Recorder report;
        TJobOptions options;
        options.wait = wait;

        const TJobOutcome outcome =
            runJob(world, world.chosen("A"), TPackageSource::fromPackage(packageOf("V1.10")), report, options);

        EXPECT_EQ(outcome.result, TJobResult::Success) << outcome.message.toStdString();
        // A took the marker then the image, one restart for each.
        EXPECT_EQ(a.seen, (QStringList{StartBootloaderFileName, ImageFileName}));
        EXPECT_EQ(a.image, Image);
        EXPECT_TRUE(b.seen.isEmpty());
        // Nothing but the details file was ever put on B.
        EXPECT_EQ(world.filesOn("B"), QStringList{"DETAILS.txt"});
        EXPECT_EQ(outcome.drive, world.root("A"));
        EXPECT_EQ(outcome.versionAfter, QStringLiteral("V1.10"));
        // Each wait lasted until A was back, not until something was seen.
        ASSERT_EQ(report.waits.size(), 2);
        for (const auto &[stage, took] : report.waits) {
            EXPECT_GE(took, 3500);
            EXPECT_LT(took, 7000);
        }
        // The job wrote nothing through a relative path.
        EXPECT_TRUE(QDir(world.dir.filePath("cwd")).isEmpty());
    }
}

// The probe on the chosen drive was swapped for a Max after Refresh: the job
// shows what the drive holds now and refuses before anything is written.
TEST(UpgradeJob, SwappedProbeIsReadAfreshAndRefusedWithTheMismatchLines)
{
    World world;
    FolderProbe &a = world.add("A");
    // Chosen while still a Mini; the swap below changes only what the drive holds.
    const TJobProbe chosen = world.chosen("A");
    a.hicId = Max;
    a.appVersion = QStringLiteral("V2.0");
    a.bootVersion = QStringLiteral("B2.0");
    world.writeDetails(a);
    Recorder report;
    const QByteArray package = packageBytes("V1.10");

    const TJobOutcome outcome =
        runJob(world, chosen, TPackageSource::fromPackage(std::make_shared<const TUpgradePackage>(package)), report);

    EXPECT_EQ(outcome.result, TJobResult::Refused);
    EXPECT_EQ(outcome.reason, TJobReason::ProbeChanged);
    EXPECT_EQ(reasonCode(outcome.reason), QStringLiteral("probe-changed"));
    EXPECT_EQ(outcome.hicId, Max);
    EXPECT_EQ(outcome.partName, QStringLiteral("QV58Link Max"));
    // Target info shows the Max read now, not the chosen Mini, before the package info and the
    // refusal.
    EXPECT_EQ(report.log.lines,
              (QStringList{"Target Info:", "    Part Name: QV58Link Max", "    Boot Version: B2.0",
                           "    Application Version: V2.0", "Upgrade File Info:", "    Part Name: QV58Link Mini",
                           "    Application Version: V1.10", "    Publish Time: 2026-12-01 10:00",
                           "    MD5: " + md5Of(package), Announce, "Result",
                           "    Error: Target is \"QV58Link Max\", Upgrade file is \"QV58Link Mini\", not match",
                           Fail}));
    // A refusal goes into the log's lines; the error box stays empty.
    EXPECT_TRUE(report.window.errorText().isEmpty());
    EXPECT_TRUE(a.seen.isEmpty());
    EXPECT_EQ(world.filesOn("A"), QStringList{"DETAILS.txt"});
}

// A probe swapped for another of the same model is checked as it is now:
// its newer version makes the package an older one, and the question says so.
TEST(UpgradeJob, ChecksUseTheVersionTheProbeReportsNow)
{
    World world;
    FolderProbe &a = world.add("A");
    // Chosen at V1.9, then rewritten as V1.11, so only a fresh read makes V1.10 the older version.
    const TJobProbe chosen = world.chosen("A");
    a.appVersion = QStringLiteral("V1.11");
    world.writeDetails(a);
    Recorder report;

    const TJobOutcome outcome = runJob(world, chosen, TPackageSource::fromPackage(packageOf("V1.10")), report);

    EXPECT_EQ(outcome.reason, TJobReason::OlderRefused);
    EXPECT_EQ(outcome.versionBefore, QStringLiteral("V1.11"));
    EXPECT_EQ(report.log.questions,
              QStringList{"The current hardware version is higher than the upgrade file version!\r\nContinue?"});
    EXPECT_TRUE(report.log.lines.contains(QStringLiteral("    Application Version: V1.11")));
    EXPECT_TRUE(a.seen.isEmpty());
}

// The four parts the window paces, and the order of the events: finished
// comes last, once, whether the job ends in its last part or earlier.
TEST(UpgradeJob, RunsInFourPartsAndFinishedIsTheLastEvent)
{
    World world;
    world.add("A");
    const QTemporaryDir files;
    const QString path = files.filePath("mini.dat");
    writeWholeFile(path, packageBytes("V1.10"));
    Recorder report;
    // Built directly rather than through runJob so its parts can be stepped with runNext.
    TUpgradeJob job(world.chosen("A"), TPackageSource::fromFile(path), {}, world.drives, world.clock, report);

    QList<QStringList> parts;
    QList<bool> more;
    // A fifth call after the end shows runNext returns false and adds no events.
    for (int i = 0; i < 5; ++i) {
        const qsizetype before = report.events.size();
        more.append(job.runNext());
        parts.append(report.events.mid(before));
    }
    const qint64 n = Image.size();
    EXPECT_EQ(more, (QList<bool>{true, true, true, false, false}));
    // Stages 0 and 1 each take a part, stage 2 reads the target, and the fourth part holds
    // everything from the package read to finished, with the image event carrying Image.size()
    // bytes.
    EXPECT_EQ(parts, (QList<QStringList>{{"began 0", "ended 0"},
                                         {"began 1", "ended 1"},
                                         {"began 2", "target " + Mini, "ended 2"},
                                         {"package V1.10", "began 3", "ended 3", "began 4", "ended 4", "began 5",
                                          QStringLiteral("image %1").arg(n), "ended 5", "began 6", "ended 6",
                                          "began 7", "ended 7", "finished"},
                                         {}}));
    EXPECT_TRUE(job.ended());
    EXPECT_EQ(job.outcome().result, TJobResult::Success);

    // Ended by its first part: nothing after finished, and no more parts.
    Recorder early;
    // A missing package file ends the job in its first part, so finished follows the first stage's
    // start directly.
    TUpgradeJob missing(world.chosen("A"), TPackageSource::fromFile(files.filePath("none.dat")), {}, world.drives,
                        world.clock, early);
    EXPECT_FALSE(missing.runNext());
    EXPECT_FALSE(missing.runNext());
    EXPECT_EQ(early.events, (QStringList{"began 0", "finished"}));
    EXPECT_EQ(missing.outcome().reason, TJobReason::DownloadFailed);
}

namespace {

// One ending of a job and everything it should leave behind.
struct TReasonCase
{
    const char *name;
    // Sets the world up after the probe was chosen; returns the package's source.
    std::function<TPackageSource(World &, FolderProbe &, const QString &files)> arrange;
    // Policies for older and same versions, and how restarts are waited for.
    TJobOptions options;
    // Scripted answers to the older-version question, in order.
    QList<bool> answers;
    TJobResult result;
    TJobReason reason;
    const char *code;
    // The message, or its start when it ends in "...".
    QString message;
    // The last lines of the window's log; empty when it shows the error box.
    QStringList tail;
    // Files on A afterwards, by name; empty when the folder is gone.
    QStringList filesOnA;
};

TPackageSource ready(const QString &version, const QString &partName = QStringLiteral("QV58Link Mini"))
{
    return TPackageSource::fromPackage(packageOf(version, partName));
}

TJobOptions withOlder(TOlderPolicy older)
{
    TJobOptions options;
    options.older = older;
    return options;
}

TJobOptions skippingSame()
{
    TJobOptions options;
    options.skipSameVersion = true;
    return options;
}

// Flashed is a drive that received both the marker and the image.
const QStringList Untouched{"DETAILS.txt"};
const QStringList Flashed{"DETAILS.txt", "START_BL.ACT", "upgrade.Hex"};
// The text after a probe left on a restart and never came back; a probe gone before the job starts
// gets the "not detected" text instead.
const QString NotFound = QStringLiteral("QV58-Link not found, please check if it is connected");

// The last three lines the window logs when the outcome goes into the log rather than the error
// box.
QStringList refusal(const QString &message)
{
    return {"Result", "    Error: " + message, Fail};
}

} // namespace

// Every way a job ends, with its result, its reason code, its message, the
// window's last lines (or its error box) and what the probe's drive holds.
TEST(UpgradeJob, EveryResultAndReason)
{
    const QString older = QStringLiteral("The current hardware version is higher than the upgrade file version");
    const QString unchanged =
        QStringLiteral("QV58-Link reports version \"V1.9\" after the upgrade, the upgrade file is version \"V1.10\"");
    const QString unreadable =
        QStringLiteral("QV58-Link details cannot be read after the upgrade, the upgrade file is version \"V1.10\"");
    const QString mismatch = QStringLiteral("Target is \"QV58Link Mini\", Upgrade file is \"QV58Link Max\", not match");
    // The probe already runs V1.10 and the package is V1.9, so the package is older; installs V1.9
    // so an accepted downgrade reports the package's version after.
    const auto newer = [](World &w, FolderProbe &p, const QString &) {
        p.appVersion = QStringLiteral("V1.10");
        w.writeDetails(p);
        p.installs = QStringLiteral("V1.9");
        return ready("V1.9");
    };
    // The probe already runs the package's version.
    const auto current = [](World &w, FolderProbe &p, const QString &) {
        p.appVersion = QStringLiteral("V1.10");
        w.writeDetails(p);
        return ready("V1.10");
    };
    const std::vector<TReasonCase> cases{
        {"success", [](World &, FolderProbe &, const QString &) { return ready("V1.10"); }, {}, {},
         TJobResult::Success, TJobReason::None, "", Success, {Success}, Flashed},
        {"fail file", [](World &, FolderProbe &p, const QString &) { p.leaveFailFile = true; return ready("V1.10"); },
         {}, {}, TJobResult::Fail, TJobReason::FailFile, "fail-file", "QV58-Link left Fail.txt: the install failed",
         {Fail}, {"DETAILS.txt", "Fail.txt", "START_BL.ACT", "upgrade.Hex"}},
        {"nothing installed", [](World &, FolderProbe &p, const QString &) { p.installs.reset(); return ready("V1.10"); },
         {}, {}, TJobResult::Fail, TJobReason::VersionUnchanged, "version-unchanged", unchanged, refusal(unchanged),
         Flashed},
        {"details unreadable afterwards",
         [](World &, FolderProbe &p, const QString &) { p.unreadableAfter = true; return ready("V1.10"); }, {}, {},
         TJobResult::Fail, TJobReason::ProbeUnreadable, "probe-unreadable", unreadable, refusal(unreadable), Flashed},
        {"details unreadable at the start",
         [](World &w, FolderProbe &, const QString &) {
             // One byte over the limit makes the first read of the details fail: shown in the
             // error box, nothing written.
             writeWholeFile(w.dir.filePath("A/DETAILS.txt"), QByteArray(DetailsFileMaxBytes + 1, ' '));
             return ready("V1.10");
         },
         {}, {}, TJobResult::Fail, TJobReason::ProbeUnreadable, "probe-unreadable", "Cannot open file \"...", {},
         Untouched},
        {"gone at the start",
         [](World &w, FolderProbe &, const QString &) {
             // The drive is gone before the job starts, so no files are left to list.
             QDir(w.dir.filePath("A")).removeRecursively();
             return ready("V1.10");
         },
         {}, {}, TJobResult::Fail, TJobReason::ProbeGone, "probe-gone",
         "QV58-Link not detected, please check if it is connected", {}, {}},
        {"not back after the marker",
         [](World &, FolderProbe &p, const QString &) { p.neverBackAfter = 1; return ready("V1.10"); }, {}, {},
         TJobResult::Fail, TJobReason::ProbeGone, "probe-gone", NotFound, refusal(NotFound), {}},
        {"not back after the image",
         [](World &, FolderProbe &p, const QString &) { p.neverBackAfter = 2; return ready("V1.10"); }, {}, {},
         TJobResult::Fail, TJobReason::ProbeGone, "probe-gone", NotFound, refusal(NotFound), {}},
        {"package for another model",
         [](World &, FolderProbe &, const QString &) { return ready("V1.10", QStringLiteral("QV58Link Max")); }, {},
         {}, TJobResult::Refused, TJobReason::WrongModel, "wrong-model", mismatch, refusal(mismatch), Untouched},
        {"swapped for a probe of unknown model, which takes any part",
         [](World &w, FolderProbe &p, const QString &) {
             // A HIC ID no model is known for; the part check would pass, yet the changed ID alone
             // refuses the job.
             p.hicId = QStringLiteral("12345678");
             w.writeDetails(p);
             return ready("V1.10");
         },
         {}, {}, TJobResult::Refused, TJobReason::ProbeChanged, "probe-changed", "QV58-Link on ...",
         {"Result", "    Error: QV58-Link on ... now has HIC ID 12345678, not 51563270 as when it was chosen; look for it again",
          Fail},
         Untouched},
        {"older, refused by policy", newer, withOlder(TOlderPolicy::Refuse), {true}, TJobResult::Refused,
         TJobReason::OlderRefused, "older-refused", older, refusal(older), Untouched},
        {"older, declined", newer, {}, {false}, TJobResult::Refused, TJobReason::OlderRefused, "older-refused", older,
         refusal(older), Untouched},
        {"older, accepted", newer, {}, {true}, TJobResult::Success, TJobReason::None, "", Success, {Success}, Flashed},
        {"older, allowed by policy", newer, withOlder(TOlderPolicy::Allow), {}, TJobResult::Success, TJobReason::None,
         "", Success, {Success}, Flashed},
        {"same version, left alone", current, skippingSame(), {}, TJobResult::UpToDate, TJobReason::SameVersion,
         "same-version", "QV58-Link already runs version V1.10", {"QV58-Link already runs version V1.10"}, Untouched},
        {"same version, flashed again", current, {}, {}, TJobResult::Success, TJobReason::None, "", Success, {Success},
         Flashed},
        {"image does not fit",
         [](World &, FolderProbe &, const QString &) {
             // Every write of the image file comes up 7 bytes short while others are whole; the
             // limiter is global, so the loop clears it after each run.
             TFileWriter::setWriteLimiter([](const QString &fileName, qint64 size) {
                 return fileName.endsWith(ImageFileName) ? size - 7 : size;
             });
             return ready("V1.10");
         },
         {}, {}, TJobResult::Fail, TJobReason::WriteFailed, "write-failed", "Cannot write file \"...", {},
         {"DETAILS.txt", "START_BL.ACT", "upgrade.Hex"}},
        {"marker cannot be made",
         [](World &w, FolderProbe &, const QString &) {
             // A folder named as the marker takes its path, so the marker cannot be created; the
             // folder is no file, so A still lists only the details.
             QDir(w.dir.path()).mkpath("A/START_BL.ACT");
             return ready("V1.10");
         },
         {}, {}, TJobResult::Fail, TJobReason::WriteFailed, "write-failed", "Cannot create file \"...", {}, Untouched},
        {"not a package",
         [](World &, FolderProbe &, const QString &files) {
             // 4096 bytes with no package magic.
             writeWholeFile(files + "/junk.dat", QByteArray(4096, 'x'));
             return TPackageSource::fromFile(files + "/junk.dat");
         },
         {}, {}, TJobResult::Fail, TJobReason::InvalidPackage, "invalid-package", "Invalid upgrade file!", {},
         Untouched},
        {"package file missing",
         [](World &, FolderProbe &, const QString &files) { return TPackageSource::fromFile(files + "/none.dat"); },
         {}, {}, TJobResult::Fail, TJobReason::DownloadFailed, "download-failed", "Cannot open file \"...", {},
         Untouched},
        {"an entry without a client",
         [](World &, FolderProbe &, const QString &) {
             // A catalogue entry with no HTTP client set on the job; the message shows the ".dat"
             // name made from fileName.
             TVersionInfo entry;
             entry.HICID = Mini;
             entry.version = QStringLiteral("V1.10");
             entry.fileName = QStringLiteral("51563270_V1.10");
             return TPackageSource::fromEntry(entry);
         },
         {}, {}, TJobResult::Fail, TJobReason::Error, "error", "No download client was given for 51563270_V1.10.dat",
         {}, Untouched},
    };
    for (const TReasonCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh world and probe for each case, so no case sees another's files or clock.
        World world;
        FolderProbe &a = world.add("A");
        // Chosen before arrange, so the case's changes appear to have happened after the probe was
        // chosen.
        const TJobProbe chosen = world.chosen("A");
        const QTemporaryDir files;
        const TPackageSource source = c.arrange(world, a, files.path());
        Recorder report;
        report.log.answers = c.answers;

        const TJobOutcome outcome = runJob(world, chosen, source, report, c.options);
        // Cleared straight after the run so a limiter from one case cannot cut the writes of the
        // next.
        TFileWriter::setWriteLimiter(nullptr);

        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.reason, c.reason);
        EXPECT_EQ(reasonCode(outcome.reason), QString::fromLatin1(c.code));
        // A trailing "..." marks a message checked by its start only.
        if (c.message.endsWith(QStringLiteral("..."))) {
            EXPECT_TRUE(outcome.message.startsWith(c.message.chopped(3))) << outcome.message.toStdString();
        } else {
            EXPECT_EQ(outcome.message, c.message);
        }
        // No expected tail means the outcome goes to the error box: its text is the message and no
        // Result or Fail lines are logged.
        if (c.tail.isEmpty()) {
            EXPECT_EQ(report.window.errorText(), outcome.message);
            EXPECT_FALSE(report.log.lines.contains(QStringLiteral("Result")));
            EXPECT_FALSE(report.log.lines.contains(Fail));
        } else {
            EXPECT_TRUE(report.window.errorText().isEmpty());
            QStringList expected = c.tail;
            // The placeholder stands where A's root goes, a temporary path not known until the
            // world exists.
            expected.replaceInStrings(QStringLiteral("QV58-Link on ... "), QStringLiteral("QV58-Link on %1 ").arg(world.root("A")));
            EXPECT_EQ(tail(report.log.lines, c.tail.size()), expected);
        }
        EXPECT_EQ(world.filesOn("A"), c.filesOnA);
        // finished comes exactly once and after every other event, whatever the ending.
        EXPECT_EQ(report.events.count(QStringLiteral("finished")), 1);
        EXPECT_EQ(report.events.last(), QStringLiteral("finished"));
        EXPECT_TRUE(QDir(world.dir.filePath("cwd")).isEmpty());
    }
}

// Another writer holds the probe: refused before the marker.
TEST(UpgradeJob, ABusyProbeIsRefusedBeforeAnythingIsWritten)
{
    // Declared first, so it is set before the lock is taken and destroyed last, after world and
    // holder.
    const ScopedRuntimeFolder runtime;
    World world;
    FolderProbe &a = world.add("A");
    const TJobProbe chosen = world.chosen("A");
    // Another writer takes the lock on the chosen drive's identity before the job runs.
    TProbeLock holder(chosen.identity);
    ASSERT_EQ(holder.tryLock(), TProbeLock::Held);
    Recorder report;

    const TJobOutcome outcome = runJob(world, chosen, ready("V1.10"), report);

    const QString busy =
        QStringLiteral("QV58-Link on %1 is being upgraded by another program; try again when it has finished")
            .arg(world.root("A"));
    EXPECT_EQ(outcome.result, TJobResult::Refused);
    EXPECT_EQ(reasonCode(outcome.reason), QStringLiteral("probe-busy"));
    EXPECT_EQ(outcome.message, busy);
    // A busy probe is refused in the log, not in the error box.
    EXPECT_EQ(tail(report.log.lines, 3), refusal(busy));
    // Nothing was taken, not even the marker.
    EXPECT_TRUE(a.seen.isEmpty());
    EXPECT_EQ(world.filesOn("A"), Untouched);
}

TEST(UpgradeJob, ResultAndReasonCodes)
{
    EXPECT_EQ(resultCode(TJobResult::Success), QStringLiteral("success"));
    EXPECT_EQ(resultCode(TJobResult::Fail), QStringLiteral("fail"));
    EXPECT_EQ(resultCode(TJobResult::Refused), QStringLiteral("refused"));
    EXPECT_EQ(resultCode(TJobResult::UpToDate), QStringLiteral("up-to-date"));
    // Every reason has a code of its own.
    QStringList codes;
    // Walks every reason from None to Error, so the loop counts on the reasons running
    // contiguously between them.
    for (int r = int(TJobReason::None); r <= int(TJobReason::Error); ++r)
        codes.append(reasonCode(TJobReason(r)));
    QStringList unique = codes;
    unique.removeDuplicates();
    EXPECT_EQ(unique, codes);
    // None, the first, has an empty code, which a success outcome reports.
    EXPECT_EQ(codes.first(), QString());
    // The not-published reason has exactly one code among all of them.
    EXPECT_EQ(codes.filter(QStringLiteral("not-published")).size(), 1);
}

// A whole job from the download location drawn by the window's formatter:
// the lines the window's log shows at the end of a run, as they always were.
TEST(WindowLog, ADownloadedPackageGivesTheWindowsLines)
{
    // Serves packages over HTTPS locally, as the download location does.
    LocalSite site;
    const QByteArray package = packageBytes("V1.10");
    site.put("51563270_V1.10.dat", package);
    World world;
    world.add("A");
    THTTPClient http;
    Recorder report;
    TVersionInfo entry;
    entry.HICID = Mini;
    entry.version = QStringLiteral("V1.10");
    // Without ".dat": the job appends it to name the file it downloads.
    entry.fileName = QStringLiteral("51563270_V1.10");
    TJobOptions options;
    options.wait = TRestartWait::Settle;
    TUpgradeJob job(world.chosen("A"), TPackageSource::fromEntry(entry), options, world.drives, world.clock, report);
    // An entry source needs a client; without one the job ends as an error.
    job.setHttpClient(&http);

    const TJobOutcome outcome = job.run();

    EXPECT_EQ(outcome.result, TJobResult::Success) << outcome.message.toStdString();
    // The download's counts keep replacing each other, so only the final count line remains ahead
    // of the target info.
    EXPECT_EQ(report.log.lines,
              (QStringList{QStringLiteral("Download upgrade file from website ... %1/%1 Byte").arg(package.size()),
                           "Target Info:", "    Part Name: QV58Link Mini", "    Boot Version: V1.0",
                           "    Application Version: V1.9", "Upgrade File Info:", "    Part Name: QV58Link Mini",
                           "    Application Version: V1.10", "    Publish Time: 2026-12-01 10:00",
                           "    MD5: " + md5Of(package), Success}));
    EXPECT_EQ(outcome.packageVersion, QStringLiteral("V1.10"));
    EXPECT_EQ(outcome.packageMd5, md5Of(package));
    EXPECT_EQ(outcome.versionBefore, QStringLiteral("V1.9"));

    // A package the server does not have: the window's box gets the status line.
    entry.fileName = QStringLiteral("51563270_V9.9");
    Recorder missing;
    TUpgradeJob absent(world.chosen("A"), TPackageSource::fromEntry(entry), options, world.drives, world.clock,
                       missing);
    absent.setHttpClient(&http);
    EXPECT_EQ(absent.run().reason, TJobReason::DownloadFailed);
    EXPECT_TRUE(missing.window.errorText().contains(QStringLiteral("404"))) << missing.window.errorText().toStdString();
    // Ended before the target was read, so no target info is logged.
    EXPECT_FALSE(missing.log.lines.contains(QStringLiteral("Target Info:")));
}

// The window's download lines: the announce line, then each body's start
// and count over it, the length kept as the window keeps it.
TEST(WindowLog, DownloadLinesReplaceEachOther)
{
    LogLines lines;
    TWindowLog log(lines);
    log.stageBegan(TJobStage::Download);
    // The announce line stands alone until the first count replaces it.
    EXPECT_EQ(lines.lines, QStringList{"Download upgrade file from websuit ... "});
    log.downloadBytes(0, 11808);
    // The first count, for 0 bytes, is spelled without a space before the dots; later counts have
    // one.
    EXPECT_EQ(lines.lines, QStringList{"Download upgrade file from website... 0/11808 Byte"});
    log.downloadBytes(4096, 11808);
    log.downloadBytes(11808, 11808);
    // Each count replaces the last, so one line remains whatever the number of chunks.
    EXPECT_EQ(lines.lines, QStringList{"Download upgrade file from website ... 11808/11808 Byte"});
    // An announced length beyond 32 bits shows its low 32 bits, signed.
    log.downloadBytes(0, 0x1'0000'0005LL);
    log.downloadBytes(3, 0x1'0000'0005LL);
    // 0x1'0000'0005 keeps its low 32 bits, 5, so 3 of it reads "3/5".
    EXPECT_EQ(lines.lines, QStringList{"Download upgrade file from website ... 3/5 Byte"});
    log.downloadBytes(0, 0xFFFF'FFFFLL);
    // 0xFFFFFFFF taken as a signed 32-bit number is -1.
    EXPECT_EQ(lines.lines, QStringList{"Download upgrade file from website... 0/-1 Byte"});
}

namespace {

// A front that fails in one of its events, as a window closing under a
// question might.
class FailingFront final : public IJobReport
{
public:
    // failIn names the one event that throws, such as "stageBegan 4" or "finished".
    explicit FailingFront(const QString &failIn)
        : FFailIn(failIn)
    {
    }

    void stageBegan(TJobStage stage) override { at(QStringLiteral("stageBegan %1").arg(int(stage))); }
    void targetRead(const TQV58LinkConfig &) override { at(QStringLiteral("targetRead")); }
    void packageRead(const TUpgradeFile &) override { at(QStringLiteral("packageRead")); }
    void imageWriting(qint64) override { at(QStringLiteral("imageWriting")); }
    // Approves the older version unless this is the event that throws.
    bool confirmOlder(const QString &, const QString &) override
    {
        at(QStringLiteral("confirmOlder"));
        return true;
    }
    void finished(const TJobOutcome &) override
    {
        // Counted before the throw, so a throwing finished is still counted once.
        ++finishedCount;
        at(QStringLiteral("finished"));
    }

    int finishedCount = 0;

private:
    // Throws a std::runtime_error when this event is the chosen one; every other event passes.
    void at(const QString &event)
    {
        if (event == FFailIn)
            throw std::runtime_error("the front went away");
    }

    QString FFailIn;
};

} // namespace

// Whatever a front raises in an event ends the job as an error of the
// front's, with its message: never as the probe's or the package's reason,
// and never out of the job. finished still comes, once.
TEST(UpgradeJob, AnErrorOfTheFrontEndsTheJobAsAnError)
{
    // What the drive holds shows how far the job got before the front threw.
    const struct
    {
        const char *event;
        TJobReason reason;
        QStringList filesOnA;
    } cases[] = {
        {"targetRead", TJobReason::Error, Untouched},
        {"packageRead", TJobReason::Error, Untouched},
        {"confirmOlder", TJobReason::Error, Untouched},
        {"stageBegan 4", TJobReason::Error, Untouched},
        {"imageWriting", TJobReason::Error, {"DETAILS.txt", "START_BL.ACT"}},
        {"finished", TJobReason::None, Flashed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.event);
        World world;
        FolderProbe &a = world.add("A");
        // V1.11 makes the V1.10 package older, so the Ask policy calls confirmOlder.
        a.appVersion = QStringLiteral("V1.11");
        world.writeDetails(a);
        FailingFront front(QString::fromLatin1(c.event));
        TUpgradeJob job(world.chosen("A"), ready("V1.10"), withOlder(TOlderPolicy::Ask), world.drives, world.clock,
                        front);
        a.installs = QStringLiteral("V1.10");

        const TJobOutcome outcome = job.run();

        EXPECT_EQ(outcome.reason, c.reason) << outcome.message.toStdString();
        if (c.reason == TJobReason::Error) {
            // The front's own exception text becomes the outcome's message.
            EXPECT_EQ(outcome.message, QStringLiteral("the front went away"));
        }
        // finished is still delivered once even when an earlier event threw.
        EXPECT_EQ(front.finishedCount, 1);
        EXPECT_EQ(world.filesOn("A"), c.filesOnA);
    }
}

// A package fetched once for many jobs: the same events as a job's first two
// parts, and a failure as the job would have ended; nothing raised.
TEST(FetchPackage, FetchesChecksOrSaysWhyNot)
{
    const QTemporaryDir dir;
    const QString good = dir.filePath("good.dat");
    writeWholeFile(good, packageBytes("V1.10"));
    const QString junk = dir.filePath("junk.dat");
    writeWholeFile(junk, QByteArray(4096, 'x'));
    const QString fifo = dir.filePath("pipe.dat");
    ASSERT_TRUE(makeFifo(fifo));
    // An already-made package, for the case that needs no fetch and so reports no events.
    const TPackage ready = packageOf("V1.10");
    const struct
    {
        const char *name;
        TPackageSource source;
        bool fetched;
        TJobReason reason;
        QString message; // its start
        QStringList events;
    } cases[] = {
        {"a good file", TPackageSource::fromFile(good), true, TJobReason::None, {},
         {"began 0", "ended 0", "began 1", "ended 1"}},
        {"not a package", TPackageSource::fromFile(junk), false, TJobReason::InvalidPackage, "Invalid upgrade file!",
         {"began 0", "ended 0", "began 1"}},
        {"a pipe, never read", TPackageSource::fromFile(fifo), false, TJobReason::DownloadFailed, "Cannot open file \"",
         {"began 0"}},
        {"no file", TPackageSource::fromFile(dir.filePath("none.dat")), false, TJobReason::DownloadFailed,
         "Cannot open file \"", {"began 0"}},
        {"ready", TPackageSource::fromPackage(ready), true, TJobReason::None, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder report;
        TJobOutcome failure;
        // No HTTP client: only file and ready sources occur here, which need none.
        const TPackage package = fetchPackage(c.source, nullptr, report, failure);
        EXPECT_EQ(bool(package), c.fetched);
        if (c.fetched) {
            EXPECT_EQ(package->file().version(), QStringLiteral("V1.10"));
        } else {
            // With no package, failure holds the outcome the job would have ended with, always a
            // fail.
            EXPECT_EQ(failure.result, TJobResult::Fail);
            EXPECT_EQ(failure.reason, c.reason);
            EXPECT_TRUE(failure.message.startsWith(c.message)) << failure.message.toStdString();
        }
        EXPECT_EQ(report.events, c.events);
    }
}
