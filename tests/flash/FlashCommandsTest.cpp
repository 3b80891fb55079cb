/*
 * Runs the qv58link-flash commands in this process against drives made of folders in a temporary
 * directory, capturing both output streams as strings. The fixture rebuilds the drive list on
 * every run from the names added so far, so tests can add drives or start simulated probes between
 * runs. Drives named in FPortUnknown are passed through TPortUnknownDrives, which marks them as
 * having no known USB port. Tests cover listing, catalogue versions, install outcomes (not
 * published, wrong model, invalid package, success, several probes), the line prefixing of
 * TLineSink, usage errors and help produced from the command registry.
 */
#include "app/LocalSite.h"
#include "e2e/ToolProcess.h"

#include "common/FileIO.h"
#include "package/PackageBuilder.h"
#include "platform/FolderDriveList.h"
#include "tools/flash/Commands.h"
#include "tools/flash/FlashCommand.h"
#include "tools/flash/JobLines.h"
#include "tools/probe-sim/IntelHex.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

struct TRun
{
    // Stays -1 only if runFlashCommand was never reached.
    int code = -1;
    QString out;
    QString err;
};

// The DETAILS.txt a probe exposes; list reads HIC ID, mode and both versions from these lines.
const QByteArray MiniDetails = "HIC ID: 51563270\r\nQV58-LINK Mode: Interface\r\nInterface Version: V1.9\r\n"
                               "Bootloader Version: B1.2\r\n";
const QByteArray MaxDetails = "HIC ID: 51560059\r\nQV58-LINK Mode: Bootloader\r\nInterface Version: V2.0\r\n"
                              "Bootloader Version: B2.0\r\n";

// A drive list as one that cannot tell the USB port of some drives gives
// it: those drives are followed by their roots alone.
class TPortUnknownDrives final : public IDriveList
{
public:
    TPortUnknownDrives(IDriveList &drives, const QStringList &roots)
        : FDrives(drives)
        , FRoots(roots)
    {
    }

    // Overwrites portUnknown on every drive, so a drive not in FRoots is reported as having a
    // known port even if the wrapped list said otherwise.
    QList<TDriveInfo> drives() override
    {
        // Roots in FRoots must be written as the wrapped list writes them, with the trailing '/',
        // for the match to hit.
        QList<TDriveInfo> found = FDrives.drives();
        for (TDriveInfo &drive : found)
            drive.portUnknown = FRoots.contains(drive.root);
        return found;
    }

private:
    IDriveList &FDrives;
    QStringList FRoots;
};

// The commands in process: their drives are folders below a temporary one,
// their streams are texts.
class FlashCommands : public ::testing::Test
{
protected:
    QString drive(const QString &name) const { return FDir.filePath(QStringLiteral("drives/") + name); }
    // The trailing slash matches how the commands print drive roots, for example ".../drives/A/".
    QString root(const QString &name) const { return drive(name) + u'/'; }
    QString path(const QString &name) const { return FDir.filePath(name); }

    // A drive of the list; with details, a probe that answers nothing.
    void addDrive(const QString &name, const QByteArray &details = {})
    {
        // The folder is created even without details; a drive without DETAILS.txt is still in the
        // list but is not a probe.
        QDir().mkpath(drive(name));
        if (!details.isEmpty())
            writeWholeFile(drive(name) + QStringLiteral("/DETAILS.txt"), details);
        // The order of names is the order of the folders passed to the drive list in run.
        FNames.append(name);
    }

    // A drive a child process looks after: it is in the list from now on.
    void listDrive(const QString &name) { FNames.append(name); }

    // A new drive list is built from FNames and FPortUnknown on every call, so changes made
    // between runs take effect on the next run.
    TRun run(const QStringList &arguments)
    {
        QStringList folders;
        for (const QString &name : FNames)
            folders.append(drive(name));
        // Folders are joined with ':' in the format TFolderDriveList expects.
        TFolderDriveList folderDrives(folders.join(u':'));
        QStringList portUnknownRoots;
        for (const QString &name : FPortUnknown)
            portUnknownRoots.append(root(name));
        TPortUnknownDrives drives(folderDrives, portUnknownRoots);
        TRun done;
        QTextStream out(&done.out);
        QTextStream err(&done.err);
        // The false flag tells the command that its streams are not a terminal.
        TCommandContext context{out, err, false, drives};
        done.code = runFlashCommand(arguments, context);
        // QTextStream buffers, so both streams are flushed before the strings are returned.
        out.flush();
        err.flush();
        return done;
    }

    static QJsonArray arrayOf(const TRun &done)
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(done.out.toUtf8(), &error);
        // Output must be a single JSON array; parse errors report both streams to make failures
        // readable.
        EXPECT_EQ(error.error, QJsonParseError::NoError) << done.out.toStdString() << done.err.toStdString();
        EXPECT_TRUE(document.isArray()) << done.out.toStdString();
        return document.array();
    }

    QStringList filesOn(const QString &name) const { return QDir(drive(name)).entryList(QDir::Files); }

    QTemporaryDir FDir;
    QStringList FNames;
    // Drives whose USB port the list cannot tell.
    QStringList FPortUnknown;
};

QString md5Of(const QByteArray &bytes)
{
    // Uppercase hex, the form the commands print in MD5 fields.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

} // namespace

TEST_F(FlashCommands, ListShowsEachProbeAndSaysWhenThereIsNone)
{
    const TRun none = run({"list"});
    // With no drives, list fails with feNoProbe and writes only to err.
    EXPECT_EQ(none.code, feNoProbe);
    EXPECT_EQ(none.out, QString());
    EXPECT_EQ(none.err, "qv58link-flash: QV58-Link not detected, please check if it is connected\n");

    addDrive("A", MiniDetails);
    // "Stick" has no DETAILS.txt, so it does not appear in either listing below.
    addDrive("Stick");
    addDrive("B", MaxDetails);

    const TRun plain = run({"list"});
    EXPECT_EQ(plain.code, feOk) << plain.err.toStdString();
    // One line per probe, in drive order, with fields separated by two spaces.
    EXPECT_EQ(plain.out, root("A") + "  HIC ID 51563270  QV58Link Mini  mode Interface  interface V1.9  bootloader B1.2\n"
                             + root("B") + "  HIC ID 51560059  QV58Link Max  mode Bootloader  interface V2.0  bootloader B2.0\n");
    EXPECT_EQ(plain.err, QString());

    const TRun json = run({"list", "--json"});
    EXPECT_EQ(json.code, feOk);
    EXPECT_EQ(arrayOf(json),
              (QJsonArray{QJsonObject{{"drive", root("A")}, {"hicId", "51563270"}, {"partName", "QV58Link Mini"},
                                      {"mode", "Interface"}, {"appVersion", "V1.9"}, {"bootVersion", "B1.2"}},
                          QJsonObject{{"drive", root("B")}, {"hicId", "51560059"}, {"partName", "QV58Link Max"},
                                      {"mode", "Bootloader"}, {"appVersion", "V2.0"}, {"bootVersion", "B2.0"}}}));
}

TEST_F(FlashCommands, VersionsAreTheCataloguesForTheChosenProbe)
{
    LocalSite site;
    // The escaped \\r\\n in the first description is turned into a real CRLF in descript.
    site.put("filelist.txt", "51563270_V1.10;Faster SWD\\r\\nFixes\r\n51560059_V2.1;Max release\r\n"
                             "51563270_V1.8;Older\r\n");
    addDrive("A", MiniDetails);
    addDrive("B", MaxDetails);

    // Without --probe, the result is only the entries for A's HIC ID 51563270, in catalogue order;
    // the Max entry is left out.
    const TRun first = run({"versions", "--json"});
    EXPECT_EQ(first.code, feOk) << first.err.toStdString();
    EXPECT_EQ(arrayOf(first),
              (QJsonArray{QJsonObject{{"hicId", "51563270"}, {"version", "V1.10"}, {"fileName", "51563270_V1.10"},
                                      {"descript", "Faster SWD\r\nFixes"}},
                          QJsonObject{{"hicId", "51563270"}, {"version", "V1.8"}, {"fileName", "51563270_V1.8"},
                                      {"descript", "Older"}}}));

    // --probe=VALUE and --probe VALUE are both accepted; plain output lists version, file name and
    // description.
    const TRun named = run({"versions", "--probe=" + drive("B")});
    EXPECT_EQ(named.code, feOk) << named.err.toStdString();
    EXPECT_EQ(named.out, "V2.1  51560059_V2.1.dat  Max release\n");

    // A path that is no listed drive counts as no probe.
    const TRun elsewhere = run({"versions", "--probe", path("nowhere")});
    EXPECT_EQ(elsewhere.code, feNoProbe);
    EXPECT_EQ(elsewhere.out, QString());
}

// A version the catalogue does not offer for the probe's HIC ID ends that
// probe before anything is fetched, with its own reason.
TEST_F(FlashCommands, InstallOfAVersionNotPublishedSaysSo)
{
    LocalSite site;
    // V9.9 exists in the catalogue, but only for the other HIC ID 51560059.
    site.put("filelist.txt", "51563270_V1.10;Faster SWD\r\n51560059_V9.9;Max only\r\n");
    addDrive("A", MiniDetails);

    const TRun json = run({"install", "--version", "V9.9", "--json"});
    // A not-published result is a failure of the run: feFailed, not feUsage.
    EXPECT_EQ(json.code, feFailed) << json.err.toStdString();
    EXPECT_EQ(arrayOf(json),
              (QJsonArray{QJsonObject{{"drive", root("A")},
                                      {"result", "fail"},
                                      {"reason", "not-published"},
                                      {"message", "Version V9.9 is not published for HIC ID 51563270"},
                                      {"hicId", "51563270"},
                                      {"partName", "QV58Link Mini"},
                                      // Its details were read: the version it had.
                                      {"versionBefore", "V1.9"},
                                      {"versionAfter", ""},
                                      {"packageVersion", ""},
                                      {"packageMd5", ""}}}));
    // With --json the human-readable line goes to err, so out holds only the array.
    EXPECT_EQ(json.err, "Failed (not-published): Version V9.9 is not published for HIC ID 51563270\n");
    // Refused before any download, so the drive is untouched.
    EXPECT_EQ(filesOn("A"), QStringList{"DETAILS.txt"});
}

// A package for another model is refused before anything is written; the
// refusal is the probe's result, not an error of the run.
TEST_F(FlashCommands, InstallRefusesAnotherModelsPackage)
{
    addDrive("A", MiniDetails);
    // A valid package for the Max part, 512 bytes of image.
    writeWholeFile(path("max.dat"), buildPackage(makeFirmwareImage(512, "max"), "App", "V2.1", "QV58Link Max",
                                                 "2026-12-01 10:00"));

    const TRun refused = run({"install", "--package", path("max.dat"), "--json"});
    EXPECT_EQ(refused.code, feFailed) << refused.err.toStdString();
    // packageMd5 is the MD5 of the image inside the package, not of the .dat file.
    EXPECT_EQ(arrayOf(refused),
              (QJsonArray{QJsonObject{{"drive", root("A")},
                                      {"result", "refused"},
                                      {"reason", "wrong-model"},
                                      {"message", "Target is \"QV58Link Mini\", Upgrade file is \"QV58Link Max\", not match"},
                                      {"hicId", "51563270"},
                                      {"partName", "QV58Link Mini"},
                                      {"versionBefore", "V1.9"},
                                      {"versionAfter", ""},
                                      {"packageVersion", "V2.1"},
                                      {"packageMd5", md5Of(makeFirmwareImage(512, "max"))}}}));
    // endsWith, because progress lines precede the refusal on err.
    EXPECT_TRUE(refused.err.endsWith(
        "Refused (wrong-model): Target is \"QV58Link Mini\", Upgrade file is \"QV58Link Max\", not match\n"))
        << refused.err.toStdString();
    EXPECT_EQ(filesOn("A"), QStringList{"DETAILS.txt"});

    // Not a package at all: refused alike, and named so.
    writeWholeFile(path("junk.dat"), QByteArray(4096, 'x'));
    const TRun junk = run({"install", "--package", path("junk.dat")});
    EXPECT_EQ(junk.code, feFailed);
    // Without --json both lines go to out: one for the unusable package and one as the probe's
    // result.
    EXPECT_EQ(junk.out, "Cannot use " + path("junk.dat") + " (invalid-package): Invalid upgrade file!\n"
                            "Failed (invalid-package): Invalid upgrade file!\n");
    EXPECT_EQ(filesOn("A"), QStringList{"DETAILS.txt"});
}

// A whole install of a local package onto a probe played by qv58link-probe-sim.
TEST_F(FlashCommands, InstallFlashesALocalPackage)
{
    const QByteArray image = makeFirmwareImage(6000, "mini");
    writeWholeFile(path("mini.dat"), buildPackage(image, "App", "V1.10", "QV58Link Mini", "2026-12-01 10:00"));
    // The simulator plays the probe on drive A: it restarts after 300 ms and comes back reporting
    // V1.10.
    ToolProcess probe(QStringLiteral("qv58link-probe-sim"),
                      {"--drive", drive("A"), "--restart-ms", "300", "--app-version", "V1.9", "--new-version", "V1.10"});
    ASSERT_FALSE(probe.waitFor(QStringLiteral("present ")).isEmpty()) << probe.transcript().toStdString();
    // Added to the list only after the simulator has reported the drive present.
    listDrive("A");

    const TRun done = run({"install", "--package", path("mini.dat"), "--json"});
    EXPECT_EQ(done.code, feOk) << done.out.toStdString() << done.err.toStdString();
    EXPECT_EQ(arrayOf(done),
              (QJsonArray{QJsonObject{{"drive", root("A")},
                                      {"result", "success"},
                                      {"reason", ""},
                                      {"message", "Upgrade QV58-Link fireware success!"},
                                      {"hicId", "51563270"},
                                      {"partName", "QV58Link Mini"},
                                      {"versionBefore", "V1.9"},
                                      {"versionAfter", "V1.10"},
                                      {"packageVersion", "V1.10"},
                                      {"packageMd5", md5Of(image)}}}));
    // With --json the lines go to err: one per stage in plain words, one
    // probe and so no drive before them; the waits take what they take.
    QStringList lines = done.err.split(u'\n');
    // Wait times vary, so for example "Waited 1.3 s for the probe" is turned into "Waited N s for
    // the probe" before comparing.
    for (QString &line : lines)
        line.replace(QRegularExpression(QStringLiteral("^Waited \\d+\\.\\d s ")), QStringLiteral("Waited N s "));
    // The final "" comes from splitting on the newline that ends the last line.
    EXPECT_EQ(lines,
              (QStringList{"Fetched " + path("mini.dat") + QStringLiteral(", %1 bytes").arg(readWholeFile(path("mini.dat")).size()),
                           "Probe: QV58Link Mini, HIC ID 51563270, interface V1.9, bootloader V1.0.0",
                           "Package: QV58Link Mini, App V1.10, MD5 " + md5Of(image),
                           "Restarting into the bootloader",
                           "Waited N s for the probe",
                           QStringLiteral("Writing the image, %1 bytes").arg(image.size()),
                           "Installing: the probe restarts with the image",
                           "Waited N s for the probe",
                           "Upgraded: the probe now reports version V1.10 (was V1.9)",
                           ""}))
        << done.err.toStdString();
    // The simulator received the exact image: same byte count and same MD5.
    EXPECT_EQ(probe.waitFor("image "), QStringLiteral("image bytes=%1 md5=%2").arg(image.size()).arg(md5Of(image)));
}

// A text of several lines shows as several lines, each after the same
// prefix and indented under the first, so every line still names its probe;
// controls stay escaped on every line.
TEST(LineSink, ATextOfSeveralLinesKeepsItsLineBreaksAndItsPrefix)
{
    // Every line break (\r\n, \n or \r) starts a new line that repeats the prefix followed by two
    // spaces; other control characters are written escaped, in the prefix as well as in the text.
    const struct
    {
        const char *prefix;
        const char *text;
        const char *written;
    } cases[] = {
        {"", "Upgraded", "Upgraded\n"},
        {"", "Socket Error # 111\r\nConnection refused.", "Socket Error # 111\n  Connection refused.\n"},
        {"/d/A/: ", "one\ntwo\rthree", "/d/A/: one\n/d/A/:   two\n/d/A/:   three\n"},
        {"/d/A/: ", "a\r\n\x1b[2Jb\tc", "/d/A/: a\n/d/A/:   \\x1b[2Jb\\tc\n"},
        {"/d/\x1b/: ", "x", "/d/\\x1b/: x\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        QString written;
        QTextStream out(&written);
        TLineSink sink(out);
        sink.line(QString::fromLatin1(c.prefix), QString::fromLatin1(c.text));
        EXPECT_EQ(written, QString::fromLatin1(c.written));
    }
}

// Two probes flashed at once, one of them on a drive whose USB port is
// unknown: that one is named once, and both are flashed.
TEST_F(FlashCommands, InstallAllNamesEachProbeFollowedByItsLetterAlone)
{
    const QByteArray image = makeFirmwareImage(6000, "mini");
    writeWholeFile(path("mini.dat"), buildPackage(image, "App", "V1.10", "QV58Link Mini", "2026-12-01 10:00"));
    std::vector<std::unique_ptr<ToolProcess>> probes;
    for (const char *name : {"A", "B"}) {
        probes.push_back(std::make_unique<ToolProcess>(
            QStringLiteral("qv58link-probe-sim"), QStringList{"--drive", drive(name), "--restart-ms", "300",
                                                              "--app-version", "V1.9", "--new-version", "V1.10"}));
        ASSERT_FALSE(probes.back()->waitFor(QStringLiteral("present ")).isEmpty())
            << probes.back()->transcript().toStdString();
        listDrive(name);
    }
    // Set after both simulators are running; it applies from the next run on.
    FPortUnknown = {"B"};
    const QString notice = "qv58link-flash: " + root("B")
        + ": the USB port of this drive is unknown; the probe is followed by its drive letter\n";

    const TRun done = run({"install", "--all", "--package", path("mini.dat"), "--json"});
    EXPECT_EQ(done.code, feOk) << done.out.toStdString() << done.err.toStdString();
    // The notice about B's unknown port is printed once for the whole run, not once per stage.
    EXPECT_EQ(done.err.count(notice), 1) << done.err.toStdString();
    EXPECT_FALSE(done.err.contains(root("A") + ": the USB port")) << done.err.toStdString();
    const QJsonArray results = arrayOf(done);
    ASSERT_EQ(results.size(), 2);
    for (const QJsonValue &result : results) {
        const QJsonObject object = result.toObject();
        EXPECT_EQ(object.value("result").toString().toStdString(), "success")
            << object.value("message").toString().toStdString();
        EXPECT_EQ(object.value("versionAfter").toString().toStdString(), "V1.10");
    }
    // Several probes: each probe's line names its drive; the package was fetched once.
    for (const char *name : {"A", "B"}) {
        // With several probes, every stage line starts with its drive root and ": ".
        EXPECT_EQ(done.err.count(root(name) + ": Restarting into the bootloader\n"), 1) << done.err.toStdString();
        EXPECT_EQ(done.err.count(root(name) + ": Upgraded: the probe now reports version V1.10 (was V1.9)\n"), 1)
            << done.err.toStdString();
    }
    // One package fetch serves both probes.
    EXPECT_EQ(done.err.count("Fetched " + path("mini.dat")), 1) << done.err.toStdString();
    const QString flashed = QStringLiteral("image bytes=%1 md5=%2").arg(image.size()).arg(md5Of(image));
    for (const auto &probe : probes) {
        EXPECT_EQ(probe->waitFor("image "), flashed);
    }

    // A single probe has no other one restarting beside it that could come
    // back on its letter: nothing is said.
    writeWholeFile(path("max.dat"), buildPackage(makeFirmwareImage(512, "max"), "App", "V2.1", "QV58Link Max",
                                                 "2026-12-01 10:00"));
    // The Max package on a Mini probe is refused, hence feFailed; with one probe no port notice is
    // printed.
    const TRun one = run({"install", "--probe", drive("B"), "--package", path("max.dat")});
    EXPECT_EQ(one.code, feFailed) << one.out.toStdString() << one.err.toStdString();
    EXPECT_FALSE(one.err.contains("the USB port")) << one.err.toStdString();
}

TEST_F(FlashCommands, BadCommandLinesAreNamedWithTheUsage)
{
    // Each case must fail with feUsage, leave out empty, put the error on err's first line and the
    // matching usage on the second.
    const struct
    {
        QStringList arguments;
        QString error;
        QString usage; // the first line of the usage that follows
    } cases[] = {
        {{}, "a command is needed: list, versions, install, watch or mirror", "Usage: qv58link-flash <command> [options]"},
        {{"flash"}, "unknown command \"flash\"", "Usage: qv58link-flash <command> [options]"},
        {{"help", "flash"}, "unknown command \"flash\"", "Usage: qv58link-flash <command> [options]"},
        {{"--json", "list"}, "unknown option \"--json\"", "Usage: qv58link-flash <command> [options]"},
        {{"list", "--all"}, "list does not take \"--all\"", "Usage: qv58link-flash list [--json]"},
        {{"list", "--probe=A"}, "list does not take \"--probe=A\"", "Usage: qv58link-flash list [--json]"},
        {{"list", "drive"}, "list does not take \"drive\"", "Usage: qv58link-flash list [--json]"},
        {{"versions", "--probe"}, "--probe needs a value", "Usage: qv58link-flash versions [--probe DRIVE] [--json]"},
        {{"versions", "--probe", ""}, "--probe needs a value", "Usage: qv58link-flash versions [--probe DRIVE] [--json]"},
        {{"install", "--package="}, "--package needs a value", "Usage: qv58link-flash install [--probe DRIVE | --all]"},
        {{"install", "--json", "--version"}, "--version needs a value", "Usage: qv58link-flash install"},
        {{"install", "--all=no"}, "--all takes no value", "Usage: qv58link-flash install"},
        {{"install", "--all", "--probe", "A"}, "--probe and --all exclude each other", "Usage: qv58link-flash install"},
        {{"install", "--package", "p.dat", "--version", "V1"}, "--version and --package exclude each other",
         "Usage: qv58link-flash install"},
    };
    addDrive("A", MiniDetails);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const TRun done = run(c.arguments);
        EXPECT_EQ(done.code, feUsage);
        EXPECT_EQ(done.out, QString());
        const QStringList lines = done.err.split(u'\n');
        // At least the error line and the first usage line must be present.
        ASSERT_GE(lines.size(), 2) << done.err.toStdString();
        EXPECT_EQ(lines.at(0), "qv58link-flash: " + c.error);
        EXPECT_TRUE(lines.at(1).startsWith(c.usage)) << lines.at(1).toStdString();
    }
    // No bad command line writes anything to the probe.
    EXPECT_EQ(filesOn("A"), QStringList{"DETAILS.txt"});
}

// The help is made from the registry: every command with its synopsis, and
// each command's own help with every option and what it does.
TEST_F(FlashCommands, HelpNamesEveryCommandAndOption)
{
    // All three forms must print the same general help on out with feOk.
    for (const QStringList &arguments : {QStringList{"--help"}, QStringList{"-h"}, QStringList{"help"}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const TRun done = run(arguments);
        EXPECT_EQ(done.code, feOk);
        EXPECT_EQ(done.err, QString());
        EXPECT_TRUE(done.out.startsWith("Usage: qv58link-flash <command> [options]\n")) << done.out.toStdString();
        EXPECT_TRUE(done.out.contains("  install [--probe DRIVE | --all] [--version V | --package FILE.dat] "
                                      "[--allow-older] [--expected N] [--json]\n"))
            << done.out.toStdString();
        // Each command from the registry must appear with its name and description, so adding a
        // command without help text fails here.
        for (const auto &command : makeFlashCommands()) {
            EXPECT_TRUE(done.out.contains("  " + command->name() + " ")) << command->name().toStdString();
            EXPECT_TRUE(done.out.contains(command->description())) << command->name().toStdString();
        }
    }
    for (const auto &command : makeFlashCommands()) {
        SCOPED_TRACE(command->name().toStdString());
        const TRun own = run({command->name(), "--help"});
        EXPECT_EQ(own.code, feOk);
        // "help NAME" and "NAME --help" must print the same text.
        EXPECT_EQ(run({"help", command->name()}).out, own.out);
        for (const QCommandLineOption &option : command->options()) {
            // Matches a help row "  --name", an optional value placeholder such as DRIVE, then the
            // option's description on the same line.
            const QRegularExpression row("\n  --" + QRegularExpression::escape(option.names().first()) + "[ A-Z.a-z]* "
                                         + QRegularExpression::escape(option.description()) + "\n");
            EXPECT_TRUE(own.out.contains(row)) << own.out.toStdString();
        }
    }

    const TRun version = run({"-v"});
    EXPECT_EQ(version.code, feOk);
    EXPECT_TRUE(version.out.startsWith("qv58link-flash ")) << version.out.toStdString();
    // A --version placed before the command prints the version and ignores the command.
    EXPECT_EQ(run({"--version", "list"}).out, version.out);
}
