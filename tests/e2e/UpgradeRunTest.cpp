/*
 * Drives the upgrade window end to end against a simulated probe and a local download server, and
 * checks its log, message boxes, probe transcript and drive folders after each run. SetUp
 * publishes the packages, damages one of them and writes the catalogue before the server starts,
 * so every test sees the same entries. openWithProbe must come first in each test: it starts the
 * probe, opens the window and picks a catalogue row. upgrade() then runs the whole flow, and the
 * helpers compare the outcome with the expected log or check that nothing reached the probe's
 * drive.
 */
#include "UpgradeRunFixture.h"

#include <QComboBox>
#include <QFileInfo>

namespace {

// Catalogue lines are "package;description" with CRLF between entries; the escaped \\r\\n inside
// the first description is literal text in the file, not an entry break.
const QByteArray Catalogue = "51563270_V1.10;Mini firmware V1.10\\r\\nFaster flashing\r\n"
                             "51563270_V1.9;Mini firmware V1.9\r\n"
                             "51560059_V2.1;Max firmware\r\n"
                             "51563270_V1.11;Built for another model\r\n"
                             "51563270_V9.9;Announced but not on the server\r\n"
                             "51563270_V1.12;Damaged on the server\r\n";

// The values are passed straight to the version combo box as row indexes, so their order must
// match the rows the window lists for the Mini probe.
enum Entry { V1_10, V1_9, OtherModel, NotOnServer, Damaged };

} // namespace

class UpgradeRun : public UpgradeRunFixture
{
protected:
    void SetUp() override
    {
        mini110 = publish("51563270_V1.10", "V1.10", "QV58Link Mini");
        mini19 = publish("51563270_V1.9", "V1.9", "QV58Link Mini");
        publish("51560059_V2.1", "V2.1", "QV58Link Max");
        publish("51563270_V1.11", "V1.11", "QV58Link Max");
        // Published as a valid package first; the header byte is altered below so that it fails
        // validation only after download.
        publish("51563270_V1.12", "V1.12", "QV58Link Mini");
        // A header digest that no longer matches the image.
        QByteArray damaged = readWholeFile(sitePath("51563270_V1.12.dat"));
        // Flips between '0' and '1' so the byte always changes, whatever it held.
        damaged[68] = damaged[68] == '0' ? '1' : '0';
        writeWholeFile(sitePath("51563270_V1.12.dat"), damaged);
        // Written after every package is on the site; 51563270_V9.9 is listed here but was never
        // published, which makes the NotOnServer entry.
        writeCatalogue(Catalogue);
        startServer();
    }

    void openWithProbe(const QStringList &options, Entry entry)
    {
        startProbe(options);
        openWindow();
        // Opening must raise no message box; otherwise every later expectation about boxes would
        // be off by one.
        ASSERT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join(u'|').toStdString();
        window->findChild<QComboBox *>(QStringLiteral("cmbVersions"))->setCurrentIndex(int(entry));
    }

    QStringList successLog(const QString &probeVersion, const QString &package, const QByteArray &image) const
    {
        // The size is read from the published file, so the expected download line tracks whatever
        // publish produced.
        const qint64 size = readWholeFile(sitePath(package + ".dat")).size();
        // Takes the part after the first '_', for example "51563270_V1.10" gives "V1.10".
        const QString version = package.mid(package.indexOf(u'_') + 1);
        // The size appears twice because a completed download reports received/total bytes.
        return {QStringLiteral("Download upgrade file from website ... %1/%1 Byte").arg(size),
                "Target Info:",
                "    Part Name: QV58Link Mini",
                "    Boot Version: V1.0.0",
                "    Application Version: " + probeVersion,
                "Upgrade File Info:",
                "    Part Name: QV58Link Mini",
                "    Application Version: " + version,
                "    Publish Time: 2026-12-01 10:00",
                "    MD5: " + md5Of(image),
                "Upgrade QV58-Link fireware success!"};
    }

    void expectNothingWritten()
    {
        // Each file the probe notices is logged as "seen NAME", so no such line means nothing
        // reached the drive.
        EXPECT_TRUE(probe->lines().filter(QStringLiteral("seen ")).isEmpty()) << probe->transcript().toStdString();
        // Only the probe's own DETAILS.txt may remain on drive A.
        EXPECT_EQ(QDir(drive("A")).entryList(QDir::Files), QStringList{"DETAILS.txt"});
        EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().join(u' ').toStdString();
    }

    void expectActionsBack()
    {
        // After any outcome, success, failure or refusal, the window must enable these actions
        // again.
        EXPECT_TRUE(actionEnabled("actUpgrade"));
        EXPECT_TRUE(actionEnabled("actRefersh"));
        EXPECT_TRUE(actionEnabled("actClose"));
    }

    QByteArray mini110, mini19;
};

TEST_F(UpgradeRun, SuccessThenUpgradeAgain)
{
    openWithProbe({"--app-version", "V1.9", "--new-version", "V1.10"}, V1_10);
    upgrade();

    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join(u'|').toStdString();
    // The probe starts at V1.9 and the package is V1.10, so the target line shows the old version
    // and the file line the new one.
    EXPECT_EQ(logLines(), successLog("V1.9", "51563270_V1.10", mini110));
    // The marker first, then exactly the image of the package.
    EXPECT_EQ(probe->waitFor("seen "), QStringLiteral("seen START_BL.ACT"));
    EXPECT_EQ(probe->waitFor("seen "), QStringLiteral("seen upgrade.Hex"));
    EXPECT_EQ(probe->waitFor("image "), QStringLiteral("image bytes=%1 md5=%2").arg(mini110.size()).arg(md5Of(mini110)));
    EXPECT_EQ(probe->waitFor("installed "), QStringLiteral("installed version=V1.10"));
    EXPECT_TRUE(strayFiles().isEmpty());
    expectActionsBack();
    // Optional: a screenshot is saved only when the environment variable names a folder.
    if (qEnvironmentVariableIsSet("QV58_SCREENSHOT_DIR")) {
        QDir().mkpath(qEnvironmentVariable("QV58_SCREENSHOT_DIR"));
        window->grab().save(qEnvironmentVariable("QV58_SCREENSHOT_DIR") + QStringLiteral("/upgrade-success.png"));
    }

    // A second press downloads again and runs every step once more; the
    // probe now holds V1.10 (read at Refresh), so no question is asked.
    refresh();
    // The probe was restarted with --new-version V1.10, so after the refresh it reports V1.10 and
    // the versions are equal.
    upgrade();
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(logLines(), successLog("V1.10", "51563270_V1.10", mini110));
    EXPECT_EQ(probe->waitFor("installed "), QStringLiteral("installed version=V1.10"));
    expectActionsBack();
}

TEST_F(UpgradeRun, FailFileLeftByTheProbe)
{
    // Without --new-version the probe keeps V1.9, but --fail makes it leave a fail file that
    // decides the result.
    openWithProbe({"--app-version", "V1.9", "--fail"}, V1_10);
    upgrade();
    // The full image still reached the probe; the failure comes only from the file it leaves
    // afterwards.
    EXPECT_EQ(probe->waitFor("image "), QStringLiteral("image bytes=%1 md5=%2").arg(mini110.size()).arg(md5Of(mini110)));
    EXPECT_EQ(logLines().last(), QStringLiteral("Upgrade QV58-Link fireware fail!"));
    EXPECT_TRUE(boxes.shown.isEmpty());
    expectActionsBack();
}

TEST_F(UpgradeRun, PartNamesDifferNothingWritten)
{
    openWithProbe({"--app-version", "V1.9"}, OtherModel);
    upgrade();
    const QStringList lines = logLines();
    // Only the last four log lines are compared, because the target and file info printed before
    // them are covered by the success test.
    EXPECT_EQ(lines.mid(lines.size() - 4),
              (QStringList{"Upgrade QV58-Link fireware ... ", "Result",
                           "    Error: Target is \"QV58Link Mini\", Upgrade file is \"QV58Link Max\", not match",
                           "Upgrade QV58-Link fireware fail!"}));
    expectNothingWritten();
    expectActionsBack();
}

TEST_F(UpgradeRun, LowerVersionAskedNoThenYes)
{
    openWithProbe({"--app-version", "V1.10", "--new-version", "V1.9"}, V1_9);
    // Answers are consumed in order, one per question; No ends the run before anything is written.
    boxes.answers = {QMessageBox::No};
    upgrade();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text,
              QStringLiteral("The current hardware version is higher than the upgrade file version!\r\nContinue?    "));
    // The question is shown without an owner window.
    EXPECT_FALSE(boxes.shown[0].hadOwner);
    const QStringList lines = logLines();
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{"Result", "    Error: The current hardware version is higher than the upgrade file version",
                           "Upgrade QV58-Link fireware fail!"}));
    expectNothingWritten();

    boxes.answers = {QMessageBox::Yes};
    upgrade();
    // boxes.shown is not cleared between the two presses, so 2 means exactly one new question.
    EXPECT_EQ(boxes.shown.size(), 2);
    EXPECT_EQ(logLines().last(), QStringLiteral("Upgrade QV58-Link fireware success!"));
    EXPECT_EQ(probe->waitFor("image "), QStringLiteral("image bytes=%1 md5=%2").arg(mini19.size()).arg(md5Of(mini19)));
}

// A folder drive is a device of its own: a probe that comes back in another
// folder is, to the window, another drive than the one it showed, and the
// upgrade follows the shown one alone. (A real probe that comes back under
// another drive letter keeps its USB port, and with it its identity.)
TEST_F(UpgradeRun, ProbeThatComesBackOnAnotherDriveIsNotFollowed)
{
    openWithProbe({"--app-version", "V1.9", "--new-version", "V1.10", "--return-to", drive("B")}, V1_10);
    upgrade();
    const QStringList lines = logLines();
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{"Result", "    Error: QV58-Link not found, please check if it is connected",
                           "Upgrade QV58-Link fireware fail!"}));
    // The probe did come back, on drive B, yet the window looked only on A and reports it missing.
    EXPECT_FALSE(probe->lines().filter(QStringLiteral("present ") + drive("B")).isEmpty())
        << probe->transcript().toStdString();
    EXPECT_TRUE(probe->lines().filter(QStringLiteral("seen upgrade.Hex")).isEmpty()) << probe->transcript().toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(drive("B")).filePath(QStringLiteral("upgrade.Hex"))));
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join(u'|').toStdString();
    expectActionsBack();
}

// A probe that comes back on its old version without leaving Fail.txt has
// not been upgraded, whatever it says about the image.
TEST_F(UpgradeRun, ProbeThatInstallsNothingIsAFailure)
{
    // No --new-version, so the probe restarts still on V1.9 and leaves no Fail.txt.
    openWithProbe({"--app-version", "V1.9"}, V1_10);
    upgrade();
    const QStringList lines = logLines();
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{"Result",
                           "    Error: QV58-Link reports version \"V1.9\" after the upgrade, the upgrade file is "
                           "version \"V1.10\"",
                           "Upgrade QV58-Link fireware fail!"}));
    EXPECT_EQ(probe->waitFor("installed "), QStringLiteral("installed version=V1.9"));
    // Each of the probe's files was written once.
    EXPECT_EQ(probe->lines().filter(QStringLiteral("seen START_BL.ACT")).size(), 1);
    EXPECT_EQ(probe->lines().filter(QStringLiteral("seen upgrade.Hex")).size(), 1);
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().join(u' ').toStdString();
    EXPECT_TRUE(boxes.shown.isEmpty());
    expectActionsBack();
}

// After the image the probe comes back under the other folder and leaves
// Fail.txt there: the result is looked for where the probe is now.
TEST_F(UpgradeRun, FailFileUnderTheFolderTheProbeCameBackTo)
{
    // --fail together with --return-to makes the fail file appear on B, the folder the probe came
    // back in.
    openWithProbe({"--app-version", "V1.9", "--new-version", "V1.10", "--fail", "--misbehave-from", "2",
                   "--return-to", drive("B")},
                  V1_10);
    upgrade();
    EXPECT_EQ(probe->waitFor("image "), QStringLiteral("image bytes=%1 md5=%2").arg(mini110.size()).arg(md5Of(mini110)));
    EXPECT_EQ(logLines().last(), QStringLiteral("Upgrade QV58-Link fireware fail!"));
    EXPECT_TRUE(QFileInfo(drive("B") + QStringLiteral("/Fail.txt")).isFile());
    // Drive A is gone after the probe moves, so finding Fail.txt requires following the probe to
    // B.
    EXPECT_FALSE(QDir(drive("A")).exists());
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().join(u' ').toStdString();
    expectActionsBack();
}

TEST_F(UpgradeRun, ProbeNeverComesBack)
{
    openWithProbe({"--app-version", "V1.9", "--never-return"}, V1_10);
    upgrade();
    const QStringList lines = logLines();
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{"Result", "    Error: QV58-Link not found, please check if it is connected",
                           "Upgrade QV58-Link fireware fail!"}));
    // The prefix "seen upgrade" also covers upgrade.Hex, so neither the image nor any other
    // upgrade file was written.
    EXPECT_TRUE(probe->lines().filter(QStringLiteral("seen upgrade")).isEmpty());
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().join(u' ').toStdString();
    EXPECT_FALSE(QDir(drive("A")).exists());
    EXPECT_FALSE(QDir(drive("B")).exists());
    expectActionsBack();
}

TEST_F(UpgradeRun, FailedDownloadOrValidationStopsTheRun)
{
    // Both cases run in one window, so boxes.shown is cleared before each case.
    const struct
    {
        const char *name;
        Entry entry;
        QString box;
    } cases[] = {
        {"package missing on the server", NotOnServer, "Resource file not exit, please check you network    "},
        {"package fails validation", Damaged, "Invalid upgrade file!    "},
    };
    // V1.9 on the probe is lower than both entries, so no version question can add a box.
    startProbe({"--app-version", "V1.9"});
    openWindow();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.shown.clear();
        window->findChild<QComboBox *>(QStringLiteral("cmbVersions"))->setCurrentIndex(int(c.entry));
        upgrade();
        // Exactly one box: the error stops the run before any other question.
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_EQ(boxes.shown[0].text, c.box);
        EXPECT_EQ(boxes.shown[0].caption, QStringLiteral("Message"));
        // Steps 2 and 3 never ran.
        EXPECT_FALSE(logLines().contains(QStringLiteral("Target Info:"))) << logLines().join(u'\n').toStdString();
        EXPECT_FALSE(logLines().contains(QStringLiteral("Upgrade File Info:")));
        expectNothingWritten();
        expectActionsBack();
    }
}
