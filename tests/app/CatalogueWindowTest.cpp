/*
 * Tests the main window's catalogue handling against one simulated probe and a catalogue served on
 * this machine. Each test starts from a window that has already loaded Catalogue for a probe
 * reporting V1.1. The tests change the served files or the probe, call refresh or startRun, and
 * then check the version list, the description, the message boxes and the log. The package file an
 * upgrade fetches is found through packageRequested, which tells the candidate names apart by
 * their sizes.
 */
#include "UpgradeBench.h"

namespace {

// Only the three 51563270 lines belong to the probe, so the window lists V1.2.0, V1.1, V1.1. The
// first line's description holds the literal characters backslash r backslash n, which the window
// shows as a line break. On the third line everything after the first ";" is description,
// including the later ";". Its version text ends in a blank that is cut from the version shown but
// kept in the file name.
const QByteArray Catalogue = "51563270_V1.2.0;Faster flashing\\r\\nNew LED codes\r\n"
                             "51560059_V2.0;Max firmware\r\n"
                             "51563270_V1.1 ;Older; kept for rollbacks\r\n"
                             "51563270_V1.1 ;Same version text, other line\r\n";

} // namespace

// The window against a simulated probe (a folder drive) and a catalogue
// served over HTTPS on this machine, from its creation on.
class CatalogueWindowTest : public UpgradeBench
{
protected:
    CatalogueWindowTest()
    {
        useDrives({"A"});
        ScriptedProbe &probe = addProbe("A");
        probe.appVersion = QStringLiteral("V1.1");
        probe.plugIn();
        site.put("filelist.txt", Catalogue);
        openWindow();
    }

    // The package file an upgrade asks the server for: each name offered
    // here is served with a size of its own, which the download line shows.
    QString packageRequested()
    {
        // The name without the blank is a decoy: if the window trimmed the blank before ";", this
        // name's size would appear instead of that of "51563270_V1.1 .dat".
        const QStringList names = {"51563270_V1.2.0.dat", "51563270_V1.1 .dat", "51563270_V1.1.dat",
                                   "51560059_V2.0.dat"};
        for (int i = 0; i < names.size(); ++i)
            site.put(names[i], QByteArray(1000 + i, 'x'));
        boxes.shown.clear();
        startRun();
        waitRunEnded();
        for (const QString &name : names)
            site.remove(name);
        // The first log line ends in "N/N Byte", where N is the size of the file fetched, for
        // example 1001 for the second name. If no size matches, the line itself is returned, so a
        // failure shows what was logged.
        const QString line = logLines().first();
        for (int i = 0; i < names.size(); ++i)
            if (line.endsWith(QStringLiteral(" %1/%1 Byte").arg(1000 + i)))
                return names[i];
        return line;
    }
};

TEST_F(CatalogueWindowTest, StartSelectsTheFirstVersionOfTheProbe)
{
    runUntilIdle();
    EXPECT_TRUE(startupBoxes.isEmpty()) << startupBoxes.size();
    // The probe reports V1.1, yet the first line, V1.2.0, is selected: the choice follows the
    // catalogue's order, not the installed version.
    EXPECT_EQ(versions(), (QStringList{"V1.2.0", "V1.1", "V1.1"}));
    EXPECT_EQ(child<QComboBox>("cmbVersions")->currentIndex(), 0);
    EXPECT_EQ(description(), QStringLiteral("Faster flashing\nNew LED codes"));
    EXPECT_TRUE(child<QAction>("actUpgrade")->isEnabled());
    // The catalogue's own download writes nothing into the log.
    EXPECT_TRUE(logText().isEmpty());
    EXPECT_EQ(packageRequested(), QStringLiteral("51563270_V1.2.0.dat"));
}

TEST_F(CatalogueWindowTest, EqualVersionTextsLeadToTheirOwnLines)
{
    // Index 2 and index 1 both show "V1.1", so the window must keep to the chosen line rather than
    // look up its version text.
    child<QComboBox>("cmbVersions")->setCurrentIndex(2);
    EXPECT_EQ(description(), QStringLiteral("Same version text, other line"));
    // The blank before ";" belongs to the file name.
    EXPECT_EQ(packageRequested(), QStringLiteral("51563270_V1.1 .dat"));
    child<QComboBox>("cmbVersions")->setCurrentIndex(1);
    EXPECT_EQ(description(), QStringLiteral("Older; kept for rollbacks"));
}

TEST_F(CatalogueWindowTest, ReloadWithoutAMatchKeepsTheEarlierChoice)
{
    // The new catalogue has no line for the probe's model. The list empties, but the earlier
    // description and selection stay, and an upgrade still fetches the earlier line's file.
    site.put("filelist.txt", "51560059_V2.0;Max firmware\r\n");
    refresh();
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_TRUE(versions().isEmpty());
    EXPECT_EQ(description(), QStringLiteral("Faster flashing\nNew LED codes"));
    runUntilIdle();
    EXPECT_TRUE(child<QAction>("actUpgrade")->isEnabled());
    EXPECT_EQ(packageRequested(), QStringLiteral("51563270_V1.2.0.dat"));
}

TEST_F(CatalogueWindowTest, FailedReloadsKeepListSelectionAndProbe)
{
    const struct
    {
        const char *name;
        std::function<void()> breakIt;
        QString box;
    } cases[] = {
        {"catalogue missing", [this] { site.remove("filelist.txt"); },
         "Resource file not exit, please check you network    "},
        {"probe unplugged",
         [this] { QFile::remove(folder("A/DETAILS.txt")); },
         "QV58-Link not detected, please check if it is connected    "},
    };
    // Index 1 is chosen first, so each failed refresh must keep a selection other than the
    // default.
    child<QComboBox>("cmbVersions")->setCurrentIndex(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.shown.clear();
        c.breakIt();
        refresh();
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_EQ(boxes.shown.first().text, c.box);
        EXPECT_EQ(boxes.shown.first().owner, window.get());
        EXPECT_EQ(versions(), (QStringList{"V1.2.0", "V1.1", "V1.1"}));
        EXPECT_EQ(child<QComboBox>("cmbVersions")->currentIndex(), 1);
        EXPECT_EQ(description(), QStringLiteral("Older; kept for rollbacks"));
    }
    // The chosen line's file is still the one an upgrade fetches.
    probes.front()->plugIn();
    // The probe was unplugged by the second case and is plugged in again before this line, so the
    // upgrade can run.
    EXPECT_EQ(packageRequested(), QStringLiteral("51563270_V1.1 .dat"));
}

TEST_F(CatalogueWindowTest, AServerThatIsGoneIsReportedByTheTransportsText)
{
    site.stop();
    refresh();
    ASSERT_EQ(boxes.shown.size(), 1);
    // When the server is stopped, the box shows the transport's own text, and the version list
    // from before stays.
    EXPECT_TRUE(boxes.shown.first().text.startsWith("Socket Error # ")) << boxes.texts().join('|').toStdString();
    EXPECT_EQ(versions(), (QStringList{"V1.2.0", "V1.1", "V1.1"}));
}

TEST_F(CatalogueWindowTest, OtherProbeWithAFailedDownloadLeavesTheListAlone)
{
    // The probe now is another model while the list still shows the first
    // one's versions: choosing among them must not pick a wrong line.
    ScriptedProbe &probe = *probes.front();
    // The probe now reports the other model, and the catalogue download fails, so the list still
    // holds the first model's lines. Selecting index 2 changes neither the description nor the
    // file fetched, which is still the earlier choice.
    probe.hicId = QStringLiteral("51560059");
    probe.plugIn();
    site.remove("filelist.txt");
    refresh();
    child<QComboBox>("cmbVersions")->setCurrentIndex(2);
    EXPECT_EQ(description(), QStringLiteral("Faster flashing\nNew LED codes"));
    site.put("filelist.txt", Catalogue);
    EXPECT_EQ(packageRequested(), QStringLiteral("51563270_V1.2.0.dat"));
}

TEST_F(CatalogueWindowTest, PackageDownloadRewritesTheLastLineWithProgress)
{
    const QByteArray package = buildPackage(QByteArray(100000, 'x'), "App", "V1.2.0", "QV58Link Mini", "today");
    site.put("51563270_V1.2.0.dat", package);
    QStringList seen;
    // Every change of the log is recorded, so the intermediate progress texts can be checked even
    // though each one overwrites the last line.
    QObject::connect(child<QPlainTextEdit>("logs"), &QPlainTextEdit::textChanged, window.get(),
                     [&] { seen.append(logText()); });
    startRun();
    ASSERT_TRUE(spinUntil([this] { return logText().contains("Target Info:"); }, 30000));
    QStringList firstLines;
    for (const QString &text : seen)
        if (!text.isEmpty())
            firstLines.append(text.split('\n').first());
    firstLines.removeDuplicates();
    // There must be at least three distinct first lines: the start of the download, at least one
    // progress step, and the final count. The final count gives the full package size twice.
    ASSERT_GE(firstLines.size(), 3) << firstLines.join('|').toStdString();
    EXPECT_EQ(firstLines.first(), QStringLiteral("Download upgrade file from websuit ... "));
    EXPECT_EQ(firstLines.last(), QStringLiteral("Download upgrade file from website ... %1/%1 Byte").arg(package.size()));
    EXPECT_EQ(logLines().first(), firstLines.last());
    waitRunEnded();

    // A missing package is the status line, which the handler shows as its
    // resource text.
    site.remove("51563270_V1.2.0.dat");
    boxes.shown.clear();
    startRun();
    waitRunEnded();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown.first().text, QStringLiteral("Resource file not exit, please check you network    "));
    EXPECT_FALSE(logText().contains("Target Info:"));
}
