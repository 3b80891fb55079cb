/*
 * Drives the upgrade window's flashing steps against scripted probes on folder-backed drives. Each
 * test plugs in probes, puts a file list and a package on the local site, and opens the window. It
 * then runs an upgrade and checks the log lines, the files left on each drive, the probe restart
 * counts and the message boxes shown. The fixture moves the working directory into a fresh "cwd"
 * folder, so a test can check that a run leaves nothing there. Table-driven tests reset the
 * window, the probes and the drive folders after each case, so the next case starts from scratch.
 */
#include "UpgradeBench.h"

#include <QThread>

// The window's last two steps against probes on folder drives: the probes
// restart on fake time while the tool waits for them.
class FlashingTest : public UpgradeBench
{
protected:
    FlashingTest()
    {
        // The folder must exist before setCurrent, and the old path is saved first so the
        // destructor can go back to it.
        QDir(dir.path()).mkpath(QStringLiteral("cwd"));
        oldCwd = QDir::currentPath();
        QDir::setCurrent(folder("cwd"));
    }
    // Restores the working directory, so later tests do not run inside this test's temporary
    // folder.
    ~FlashingTest() override { QDir::setCurrent(oldCwd); }

    // One probe on drive A offered one version of its model.
    void oneProbe(const QString &appVersion, const QString &packageVersion, const QString &partName = "QV58Link Mini",
                  const QString &hicId = "51563270", const QString &mode = "App")
    {
        useDrives({"A"});
        ScriptedProbe &probe = addProbe("A");
        probe.hicId = hicId;
        probe.appVersion = appVersion;
        probe.plugIn();
        // With the defaults this gives "51563270_V1.10": the list line reads
        // "51563270_V1.10;Offered" and the package is "51563270_V1.10.dat".
        const QString fileName = hicId + "_" + packageVersion;
        site.put("filelist.txt", (fileName + ";Offered\r\n").toUtf8());
        putPackage(fileName + ".dat", packageVersion, partName, mode);
    }

    // Starts an upgrade and blocks until it has ended, so the checks that follow see the finished
    // run.
    void run()
    {
        startRun();
        waitRunEnded();
    }

    QString oldCwd;
};

TEST_F(FlashingTest, SuccessWritesMarkerThenImageAndLogsEveryLine)
{
    oneProbe("V1.9", "V1.10");
    openWindow();
    run();

    // The first log line is left out of the comparison; everything after it must match exactly and
    // in order.
    const QStringList lines = logLines();
    EXPECT_EQ(lines.mid(1), (QStringList{"Target Info:", "    Part Name: QV58Link Mini", "    Boot Version: V1.0",
                                         "    Application Version: V1.9", "Upgrade File Info:",
                                         "    Part Name: QV58Link Mini", "    Application Version: V1.10",
                                         "    Publish Time: 2026-12-01 10:00", "    MD5: " + imageMd5(),
                                         "Upgrade QV58-Link fireware success!"}));
    // The marker must exist and be empty, the image must be byte-for-byte the package's image, and
    // the probe must have restarted twice.
    EXPECT_EQ(fileIn("A", "START_BL.ACT"), QByteArray());
    EXPECT_EQ(fileIn("A", "upgrade.Hex"), image);
    EXPECT_EQ(probes.front()->restarts, 2);
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join('|').toStdString();
    // The run must leave no working files in the current directory.
    EXPECT_TRUE(QDir(folder("cwd")).isEmpty());
}

// Each case gives the probe and the package, the scripted answers to any boxes, whether flashing
// should succeed, and the last log lines expected.
TEST_F(FlashingTest, ChecksThatSayNoWriteNothingOnTheProbe)
{
    const struct
    {
        const char *name;
        const char *hicId, *appVersion, *mode, *version, *partName;
        QList<QMessageBox::StandardButton> answers;
        bool ok;
        QStringList tail;
    } cases[] = {
        {"part names differ", "51563270", "V1.9", "App", "V1.10", "QV58Link Max", {}, false,
         {"Result", "    Error: Target is \"QV58Link Mini\", Upgrade file is \"QV58Link Max\", not match",
          "Upgrade QV58-Link fireware fail!"}},
        {"part names differ in letter case only", "51563270", "V1.9", "App", "V1.10", "qv58link MINI", {}, true,
         {"Upgrade QV58-Link fireware success!"}},
        {"lower version declined", "51563270", "V1.10", "App", "V1.9", "QV58Link Mini", {QMessageBox::No}, false,
         {"Result", "    Error: The current hardware version is higher than the upgrade file version",
          "Upgrade QV58-Link fireware fail!"}},
        {"lower version accepted", "51563270", "V1.10", "App", "V1.9", "QV58Link Mini", {QMessageBox::Yes}, true,
         {"Upgrade QV58-Link fireware success!"}},
        {"unknown model takes any part, boot package logged as boot", "12345678", "", "boot", "B2", "Other", {}, true,
         {"Upgrade QV58-Link fireware success!"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        oneProbe(QString::fromLatin1(c.appVersion), QString::fromLatin1(c.version), QString::fromLatin1(c.partName),
                 QString::fromLatin1(c.hicId), QString::fromLatin1(c.mode));
        boxes.answers = c.answers;
        openWindow();
        run();

        const QStringList lines = logLines();
        EXPECT_EQ(lines.mid(lines.size() - c.tail.size()), c.tail) << logText().toStdString();
        // An untouched drive holds only DETAILS.txt (see the two-probe test); a flashed one also
        // holds the marker and the image, making three files.
        EXPECT_EQ(filesIn("A").size(), c.ok ? 3 : 1) << filesIn("A").join(',').toStdString();
        // Every scripted answer must be used by exactly one box. A part-name mismatch fails
        // without asking anything, and names that differ only in letter case pass.
        EXPECT_EQ(boxes.shown.size(), c.answers.size());
        // A package in boot mode reports its version as the boot version, e.g. "    Boot Version:
        // B2".
        if (QString::fromLatin1(c.mode) != "App") {
            EXPECT_TRUE(lines.contains(QStringLiteral("    Boot Version: ") + c.version));
        }

        // Reset per case: a new window, no probes and an empty drive A, so one case's files cannot
        // satisfy the next case's checks.
        window.reset();
        probes.clear();
        QDir(folder("A")).removeRecursively();
    }
}

// The older-version question is the window's box, asked on the window's
// thread while the step waits, and its answer decides what is written.
TEST_F(FlashingTest, TheVersionQuestionIsAskedOnTheWindowsThreadAndItsAnswerCounts)
{
    // A box is expected only when the probe's version is higher than the package's; an equal
    // version or an empty probe version flashes without asking.
    const struct
    {
        const char *probe, *package;
        bool asks;
        QMessageBox::StandardButton answer;
        bool flashed;
    } cases[] = {
        {"V1.9", "V1.10", false, QMessageBox::NoButton, true},
        {"V1.9", "V1.9", false, QMessageBox::NoButton, true},
        {"", "V0.1", false, QMessageBox::NoButton, true},
        {"V1.10", "V1.9", true, QMessageBox::No, false},
        {"V1.10", "V1.9", true, QMessageBox::Yes, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.probe) + " <- " + c.package);
        oneProbe(QString::fromLatin1(c.probe), QString::fromLatin1(c.package));
        openWindow();
        if (c.asks)
            boxes.answers = {c.answer};
        bool onWindowThread = false;
        bool timerIdle = false;
        QString logWhileAsked;
        QString logAfterAWhile;
        // Runs while the box is up. It records the thread, keeps the event loop going for 100 ms,
        // and checks that the log does not change and the step timer is stopped meanwhile, so the
        // run does not advance under the question.
        boxes.whileShown = [&](const ScriptedMessageBoxes::Shown &) {
            onWindowThread = QThread::currentThread() == window->thread();
            // A real box keeps the event loop going for as long as the user takes.
            logWhileAsked = logText();
            spinFor(100);
            logAfterAWhile = logText();
            timerIdle = !child<QTimer>("FTimer")->isActive();
        };
        run();

        // ASSERT stops the case here, so first() is never read from an empty list.
        ASSERT_EQ(boxes.shown.size(), c.asks ? 1 : 0);
        if (c.asks) {
            const auto &box = boxes.shown.first();
            EXPECT_TRUE(onWindowThread);
            EXPECT_TRUE(timerIdle);
            EXPECT_EQ(logAfterAWhile, logWhileAsked);
            // The box must be shown without an owner window.
            EXPECT_FALSE(box.hadOwner);
            EXPECT_EQ(box.caption, QStringLiteral("Message"));
            EXPECT_EQ(box.text,
                      QStringLiteral("The current hardware version is higher than the upgrade file version!\r\nContinue?    "));
            EXPECT_EQ(box.buttons, (QList<QMessageBox::StandardButton>{QMessageBox::Yes, QMessageBox::No}));
            EXPECT_EQ(box.icon, QMessageBox::Question);
        }
        // Only an accepted or unasked case writes the image.
        EXPECT_EQ(fileIn("A", "upgrade.Hex") == image, c.flashed);
        EXPECT_EQ(logLines().last(), c.flashed ? QStringLiteral("Upgrade QV58-Link fireware success!")
                                               : QStringLiteral("Upgrade QV58-Link fireware fail!"));

        window.reset();
        boxes.shown.clear();
        probes.clear();
        QDir(folder("A")).removeRecursively();
    }
}

TEST_F(FlashingTest, AFailureFileLeftByTheProbeIsAFailedUpgrade)
{
    oneProbe("V1.9", "V1.10");
    // The image is still written in full, but the file the probe leaves behind turns the result
    // into failure.
    probes.front()->leaveFailFile = true;
    openWindow();
    run();
    EXPECT_EQ(logLines().last(), QStringLiteral("Upgrade QV58-Link fireware fail!"));
    EXPECT_EQ(fileIn("A", "upgrade.Hex"), image);
}

// Two probes plugged in: whichever is slower to come back, and whichever
// the drive list names first, only the probe the window shows is written.
TEST_F(FlashingTest, WithTwoProbesOnlyTheShownOneIsWritten)
{
    // Cases vary the shown probe's restart time, short or past the settle time, and whether probe
    // B is plugged in after the window's refresh and listed ahead of A.
    const struct
    {
        const char *name;
        QStringList order;
        quint32 shownRestartMs;
        bool otherPluggedAfterRefresh;
    } cases[] = {
        {"shown probe first, back quickly", {"A", "B"}, 100, false},
        {"shown probe first, back after the settle time", {"A", "B"}, 4000, false},
        {"other probe plugged in later ahead of it", {"B", "A"}, 100, true},
        {"other probe plugged in later ahead of it, shown one slow", {"B", "A"}, 4000, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        useDrives(c.order);
        site.put("filelist.txt", "51563270_V1.10;Offered\r\n");
        putPackage("51563270_V1.10.dat", "V1.10");
        ScriptedProbe &shown = addProbe("A");
        shown.restartMs = c.shownRestartMs;
        shown.plugIn();
        ScriptedProbe &other = addProbe("B");
        other.restartMs = 100;
        // Plugged in before openWindow, B is present at the refresh; otherwise it appears only
        // afterwards.
        if (!c.otherPluggedAfterRefresh)
            other.plugIn();
        openWindow();
        // Opening the window with two probes must not raise any box.
        ASSERT_TRUE(boxes.shown.isEmpty() && startupBoxes.isEmpty());
        if (c.otherPluggedAfterRefresh)
            other.plugIn();

        run();
        // B keeps only its DETAILS.txt and never restarts, so nothing was written to it.
        EXPECT_EQ(filesIn("B"), QStringList{"DETAILS.txt"});
        EXPECT_EQ(other.restarts, 0);
        EXPECT_EQ(fileIn("A", "upgrade.Hex"), image);
        EXPECT_EQ(logLines().last(), QStringLiteral("Upgrade QV58-Link fireware success!")) << logText().toStdString();

        window.reset();
        probes.clear();
        QDir(folder("A")).removeRecursively();
        QDir(folder("B")).removeRecursively();
    }
}
// Another probe model on the drive by the time Upgrade is pressed: it is
// checked as it is now, and nothing is written to it.
TEST_F(FlashingTest, AProbeSwappedAfterRefreshIsNotWritten)
{
    // The window has listed V1.10 for the first model before the probe is replugged as another
    // model.
    oneProbe("V1.9", "V1.10");
    openWindow();
    ASSERT_EQ(versions(), QStringList{"V1.10"});
    ScriptedProbe &probe = *probes.front();
    probe.hicId = QStringLiteral("51560059");
    probe.plugIn();

    run();
    EXPECT_EQ(filesIn("A"), QStringList{"DETAILS.txt"});
    const QStringList lines = logLines();
    // The run reads the probe again and logs the new model's part name, not the one seen at
    // refresh.
    EXPECT_TRUE(lines.contains("    Part Name: QV58Link Max")) << logText().toStdString();
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{"Result", "    Error: Target is \"QV58Link Max\", Upgrade file is \"QV58Link Mini\", not match",
                           "Upgrade QV58-Link fireware fail!"}));
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join('|').toStdString();
}
