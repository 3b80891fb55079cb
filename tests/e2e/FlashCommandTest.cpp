/*
 * Runs the qv58link-flash command as its own process against a catalogue and packages served by
 * qv58link-serve, with probes played by qv58link-probe-sim on folder drives. The fixture publishes
 * three packages and a catalogue, then starts the server. Each startProbe or addDrive call adds a
 * folder name and rewrites QV58LINK_DRIVES from all names so far, so the tool sees the drives in
 * the order they were added. flash runs the tool and captures its exit code and both output
 * streams, and arrayOf parses JSON output. expectNothingAstray then checks that nothing beside the
 * registered drive folders was created.
 */
#include "UpgradeRunFixture.h"

#include "package/UpgradeFile.h"
#include "platform/Clock.h"
#include "platform/DriveList.h"
#include "platform/FolderDriveList.h"
#include "platform/ProbeLock.h"
#include "probe/ProbeDrive.h"
#include "probe/QV58LinkConfig.h"
#include "upgrade/ProbeScan.h"
#include "upgrade/UpgradeJob.h"
#include "upgrade/WindowLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// code stays -1 unless the tool exits normally; a timeout or a crash leaves it at -1, so no
// exit-code expectation can pass by accident.
struct Finished
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

// qv58link-flash against the same companions as the window: a catalogue and
// packages on qv58link-serve, probes played by qv58link-probe-sim.
class FlashCommand : public UpgradeRunFixture
{
protected:
    FlashCommand()
    {
        mini = publish(QStringLiteral("51563270_V1.10"), QStringLiteral("V1.10"), QStringLiteral("QV58Link Mini"));
        max = publish(QStringLiteral("51560059_V2.1"), QStringLiteral("V2.1"), QStringLiteral("QV58Link Max"));
        miniOld = publish(QStringLiteral("51563270_V1.8"), QStringLiteral("V1.8"), QStringLiteral("QV58Link Mini"));
        // The first description carries the literal escape backslash-r-backslash-n, which the
        // versions output must show expanded. The mini's two lines are listed with Max's line
        // between them, which lets the versions test check that another model's line is skipped.
        writeCatalogue("51563270_V1.10;Faster SWD\\r\\nFixes\r\n51560059_V2.1;Max release\r\n"
                       "51563270_V1.8;Older\r\n");
        startServer();
    }
    // The simulated probes are destroyed in the body of this destructor, before the base fixture's
    // teardown runs.
    ~FlashCommand() override { probes.clear(); }

    // A simulated probe on drives/<name>; the tool sees every started one.
    void startProbe(const QString &name, const QStringList &options)
    {
        QStringList arguments{"--drive", drive(name), "--restart-ms", "300"};
        arguments += options;
        probes.push_back(std::make_unique<ToolProcess>(QStringLiteral("qv58link-probe-sim"), arguments));
        // Blocks until the simulator prints a line starting with "present "; an empty result fails
        // the test and shows the simulator's transcript.
        ASSERT_FALSE(probes.back()->waitFor(QStringLiteral("present ")).isEmpty())
            << probes.back()->transcript().toStdString();
        names.append(name);
        QStringList folders;
        for (const QString &n : names)
            folders.append(drive(n));
        // The whole list is rebuilt and colon-joined on every call, so its order is the order of
        // names. The install test matches result i to names[i] by relying on that order.
        qputenv("QV58LINK_DRIVES", folders.join(u':').toUtf8());
    }

    static Finished flash(const QStringList &arguments, int ms = 90000)
    {
        QProcess process;
        endWithTheTest(process);
        process.start(QStringLiteral(QV58_BIN_DIR "/qv58link-flash"), arguments);
        Finished done;
        // After a timeout the tool is killed and then reaped, and the code stays -1.
        if (!process.waitForFinished(ms)) {
            process.kill();
            process.waitForFinished();
        } else if (process.exitStatus() == QProcess::NormalExit) {
            done.code = process.exitCode();
        }
        // Both streams are read only after the process has ended, so they hold all of its output.
        done.out = process.readAllStandardOutput();
        done.err = process.readAllStandardError();
        return done;
    }

    static QJsonArray arrayOf(const Finished &done)
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(done.out, &error);
        // A parse failure prints both streams. document.array() gives an empty array when the
        // output is not an array, so later size checks fail instead of crashing.
        EXPECT_EQ(error.error, QJsonParseError::NoError) << done.out.toStdString() << done.err.toStdString();
        EXPECT_TRUE(document.isArray());
        return document.array();
    }

    // The tool reports each drive with a trailing separator; root builds the same form for
    // comparisons.
    QString root(const QString &name) const { return drive(name) + u'/'; }

    // A drive of the tool's list that holds just the given details file; no
    // probe answers on it.
    void addDrive(const QString &name, const QByteArray &details)
    {
        // Only a details file is written and no simulator runs on this drive, so the tool can read
        // the drive but nothing on it answers an install.
        QDir().mkpath(drive(name));
        writeWholeFile(drive(name) + QStringLiteral("/DETAILS.txt"), details);
        names.append(name);
        QStringList folders;
        for (const QString &n : names)
            folders.append(drive(n));
        qputenv("QV58LINK_DRIVES", folders.join(u':').toUtf8());
    }

    // Nothing beside the probes' own folders, and nothing in the working folder.
    void expectNothingAstray() const
    {
        EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().join(u' ').toStdString();
        // Any entry under drives that is not a registered name fails the test, for example a file
        // made by joining a drive root to a file name without a separator.
        const QStringList inDrives = QDir(path("drives")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString &entry : inDrives)
            EXPECT_TRUE(names.contains(entry)) << entry.toStdString();
    }

    QByteArray mini, max, miniOld;
    std::vector<std::unique_ptr<ToolProcess>> probes;
    QStringList names;
};

TEST_F(FlashCommand, ListAndVersionsFieldByField)
{
    startProbe("A", {"--app-version", "V1.9", "--boot-version", "B1.2", "--mode", "Interface"});
    startProbe("B", {"--hic-id", "51560059", "--app-version", "V2.0", "--boot-version", "B2.0"});

    // Drive B sets no --mode, so its "Interface" mode is the simulator's default. partName follows
    // the HIC ID: 51563270 gives the Mini, 51560059 the Max.
    const Finished list = flash({"list", "--json"});
    EXPECT_EQ(list.code, 0) << list.err.toStdString();
    const QJsonArray probesFound = arrayOf(list);
    ASSERT_EQ(probesFound.size(), 2);
    EXPECT_EQ(probesFound.at(0).toObject(),
              (QJsonObject{{"drive", root("A")}, {"hicId", "51563270"}, {"partName", "QV58Link Mini"},
                           {"mode", "Interface"}, {"appVersion", "V1.9"}, {"bootVersion", "B1.2"}}));
    EXPECT_EQ(probesFound.at(1).toObject(),
              (QJsonObject{{"drive", root("B")}, {"hicId", "51560059"}, {"partName", "QV58Link Max"},
                           {"mode", "Interface"}, {"appVersion", "V2.0"}, {"bootVersion", "B2.0"}}));

    const Finished versions = flash({"versions", "--json"});
    EXPECT_EQ(versions.code, 0) << versions.err.toStdString();
    // Without --probe, the listing is that of the first drive's model, the Mini on A. Both Mini
    // lines appear in catalogue order with the escape expanded, and Max's line is left out.
    EXPECT_EQ(arrayOf(versions),
              (QJsonArray{QJsonObject{{"hicId", "51563270"}, {"version", "V1.10"}, {"fileName", "51563270_V1.10"},
                                      {"descript", "Faster SWD\r\nFixes"}},
                          QJsonObject{{"hicId", "51563270"}, {"version", "V1.8"}, {"fileName", "51563270_V1.8"},
                                      {"descript", "Older"}}}));
    // Naming drive B switches the listing to its model, the Max.
    const Finished forMax = flash({"versions", "--probe", drive("B"), "--json"});
    EXPECT_EQ(arrayOf(forMax),
              (QJsonArray{QJsonObject{{"hicId", "51560059"}, {"version", "V2.1"}, {"fileName", "51560059_V2.1"},
                                      {"descript", "Max release"}}}));
    expectNothingAstray();
}

// Eight probes at once: each succeeds, fails or is lost on its own, and each
// gets exactly its own model's image on its own drive.
TEST_F(FlashCommand, EightProbesAtOnce)
{
    const QStringList good = {"A", "B", "C", "D", "E"};
    for (const QString &name : good)
        startProbe(name, {"--app-version", "V1.9", "--new-version", "V1.10"});
    // A to E are Minis that upgrade normally, F is a Max, G is told to fail, and H never comes
    // back after its restart.
    startProbe("F", {"--hic-id", "51560059", "--app-version", "V2.0", "--new-version", "V2.1"});
    startProbe("G", {"--app-version", "V1.9", "--new-version", "V1.10", "--fail"});
    startProbe("H", {"--app-version", "V1.9", "--new-version", "V1.10", "--never-return"});

    const Finished done = flash({"install", "--all", "--json"});
    // Exit code 1 because at least one probe did not succeed, even though six did.
    EXPECT_EQ(done.code, 1) << done.err.toStdString();
    const QJsonArray results = arrayOf(done);
    ASSERT_EQ(results.size(), 8) << done.out.toStdString();
    for (qsizetype i = 0; i < results.size(); ++i) {
        const QJsonObject result = results.at(i).toObject();
        const QString name = names.at(i);
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(result.value("drive").toString(), root(name));
        const bool shouldSucceed = name != "G" && name != "H";
        EXPECT_EQ(result.value("result").toString(), shouldSucceed ? "success" : "fail");
        // G's failure is reported as "fail-file" and H's loss as "probe-gone"; successful probes
        // have an empty reason.
        EXPECT_EQ(result.value("reason").toString(), name == "G" ? "fail-file" : name == "H" ? "probe-gone" : "");
        EXPECT_EQ(result.value("versionBefore").toString(), name == "F" ? "V2.0" : "V1.9");
        if (shouldSucceed) {
            EXPECT_EQ(result.value("versionAfter").toString(), name == "F" ? "V2.1" : "V1.10");
            EXPECT_EQ(result.value("message").toString(), "Upgrade QV58-Link fireware success!");
        }
        if (name == "H") {
            EXPECT_EQ(result.value("message").toString(), "QV58-Link not found, please check if it is connected");
        }
        // The image the probe received is its own model's, byte for byte.
        if (name != "H") {
            const QByteArray &image = name == "F" ? max : mini;
            EXPECT_EQ(probes.at(i)->waitFor("image "),
                      QStringLiteral("image bytes=%1 md5=%2").arg(image.size()).arg(md5Of(image)))
                << probes.at(i)->transcript().toStdString();
            // Exactly one "seen upgrade.Hex" line per probe shows that each probe's image was
            // written once. H reports no "seen upgrade" line at all.
            EXPECT_EQ(probes.at(i)->lines().filter(QStringLiteral("seen upgrade.Hex")).size(), 1);
        } else {
            EXPECT_TRUE(probes.at(i)->lines().filter(QStringLiteral("seen upgrade")).isEmpty());
        }
    }
    // The catalogue once, each package once however many probes took it.
    const QStringList served = server->lines().filter(QStringLiteral("GET "));
    // Six probes needed packages, yet the catalogue and each package were fetched once, so one
    // download is shared by all probes of a model.
    EXPECT_EQ(served.filter(QStringLiteral("filelist.txt")).size(), 1) << served.join(u'\n').toStdString();
    EXPECT_EQ(served.filter(QStringLiteral("51563270_V1.10.dat")).size(), 1);
    EXPECT_EQ(served.filter(QStringLiteral("51560059_V2.1.dat")).size(), 1);
    expectNothingAstray();
}

TEST_F(FlashCommand, LocalPackageNeedsNoServer)
{
    startProbe("A", {"--app-version", "V1.9", "--new-version", "V1.10"});
    // The server is stopped before the run, so any download attempt would fail and the success
    // must come from the local file.
    server.reset();
    const Finished done = flash({"install", "--package", sitePath("51563270_V1.10.dat"), "--json"});
    EXPECT_EQ(done.code, 0) << done.out.toStdString() << done.err.toStdString();
    const QJsonArray results = arrayOf(done);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results.at(0).toObject().value("result").toString(), "success");
    EXPECT_EQ(probes.front()->waitFor("image "), QStringLiteral("image bytes=%1 md5=%2").arg(mini.size()).arg(md5Of(mini)));
    expectNothingAstray();
}

TEST_F(FlashCommand, DowngradeOnlyWhenAllowed)
{
    startProbe("A", {"--app-version", "V1.9", "--new-version", "V1.8"});
    // V1.8 is older than the probe's V1.9. Without --allow-older the tool refuses before writing:
    // the probe sees no file and only DETAILS.txt stays on the drive.
    const Finished refused = flash({"install", "--version", "V1.8", "--json"});
    EXPECT_EQ(refused.code, 1);
    const QJsonObject result = arrayOf(refused).at(0).toObject();
    EXPECT_EQ(result.value("result").toString(), "refused");
    EXPECT_EQ(result.value("reason").toString(), "older-refused");
    EXPECT_EQ(result.value("message").toString(), "The current hardware version is higher than the upgrade file version");
    EXPECT_TRUE(probes.front()->lines().filter(QStringLiteral("seen ")).isEmpty());
    EXPECT_EQ(QDir(drive("A")).entryList(QDir::Files), QStringList{"DETAILS.txt"});

    // The same request with --allow-older flashes the older package, and without --json the last
    // output line compares the new and old versions.
    const Finished allowed = flash({"install", "--version", "V1.8", "--allow-older"});
    EXPECT_EQ(allowed.code, 0) << allowed.out.toStdString();
    EXPECT_EQ(probes.front()->waitFor("image "),
              QStringLiteral("image bytes=%1 md5=%2").arg(miniOld.size()).arg(md5Of(miniOld)));
    // Without --json: plain lines, one per event; one probe, so no drive before them.
    EXPECT_TRUE(QString::fromUtf8(allowed.out).endsWith("\nUpgraded: the probe now reports version V1.8 (was V1.9)\n"))
        << allowed.out.toStdString();
    expectNothingAstray();
}

TEST_F(FlashCommand, ExitCodesForBadCommandLinesAndNoProbe)
{
    const struct
    {
        QStringList arguments;
        int code;
    } cases[] = {
        {{}, 2},
        {{"flash"}, 2},
        {{"list", "--all"}, 2},
        {{"install", "--probe"}, 2},
        {{"install", "--all", "--probe", "x"}, 2},
        {{"install", "--version", "V1", "--package", "p.dat"}, 2},
        {{"list"}, 3},
        {{"versions"}, 3},
        {{"install", "--all"}, 3},
        {{"--version"}, 0},
        {{"--help"}, 0},
    };
    // An empty drive list makes every command that needs a probe find none.
    qputenv("QV58LINK_DRIVES", "");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        EXPECT_EQ(flash(c.arguments).code, c.code);
    }
}

namespace {

// Terminal controls that must never reach a terminal raw: ESC, BEL and the
// C1 control CSI (U+009B) in UTF-8.
bool holdsControls(const QByteArray &text)
{
    return text.contains('\x1b') || text.contains('\x07') || text.contains("\xc2\x9b");
}

} // namespace

// Texts from a drive, the catalogue and the download on their way to a
// terminal: shown with their controls escaped, in the drive list, the
// versions, the progress lines and the errors alike. JSON keeps them as they are.
TEST_F(FlashCommand, ControlCharactersNeverReachTheTerminalRaw)
{
    // Control sequences are placed in three sources: drive A's mode field in its details file,
    // drive B's folder name, and a catalogue line's version and description.
    addDrive("A", "HIC ID: 51563270\r\nQV58-LINK Mode: Inter\x1b]0;evil\x07" "face\r\nInterface Version: V1.9\r\n"
                  "Bootloader Version: B1.2\r\n");
    addDrive("B\x1b[31m", "HIC ID: 51560059\r\nQV58-LINK Mode: Interface\r\n");
    writeCatalogue("51563270_V1.11\x1b[2J;Clears\xc2\x9bthe\\r\\nscreen\r\n51563270_V1.10;Faster SWD\r\n");

    const Finished list = flash({"list"});
    EXPECT_EQ(list.code, 0) << list.err.toStdString();
    EXPECT_FALSE(holdsControls(list.out)) << list.out.toStdString();
    const QString listed = QString::fromUtf8(list.out);
    // On the terminal each control byte appears as a \x escape, inside otherwise unchanged text.
    EXPECT_TRUE(listed.contains(root("A") + "  HIC ID 51563270  QV58Link Mini  mode Inter\\x1b]0;evil\\x07face  "
                                            "interface V1.9  bootloader B1.2\n"))
        << list.out.toStdString();
    EXPECT_TRUE(listed.contains(drive("B") + "\\x1b[31m/  HIC ID 51560059")) << list.out.toStdString();

    const Finished json = flash({"list", "--json"});
    // The JSON output keeps the raw characters; only the plain-text output escapes them.
    EXPECT_EQ(arrayOf(json).at(0).toObject().value("mode").toString(), "Inter\x1b]0;evil\x07" "face");

    const Finished versions = flash({"versions"});
    EXPECT_EQ(versions.code, 0) << versions.err.toStdString();
    EXPECT_FALSE(holdsControls(versions.out)) << versions.out.toStdString();
    // The C1 control appears as \x9b, its code point rather than its UTF-8 bytes. The expanded
    // line break in the description is shown as a single space, so each entry stays on one line.
    EXPECT_EQ(versions.out.toStdString(),
              "V1.11\\x1b[2J  51563270_V1.11\\x1b[2J.dat  Clears\\x9bthe screen\n"
              "V1.10  51563270_V1.10.dat  Faster SWD\n");

    // The entry names a package the site does not have: the download's line
    // carries the name, the probe's line the reason.
    const Finished install = flash({"install", "--version", "V1.11\x1b[2J"});
    EXPECT_EQ(install.code, 1) << install.out.toStdString() << install.err.toStdString();
    EXPECT_FALSE(holdsControls(install.out)) << install.out.toStdString();
    EXPECT_FALSE(holdsControls(install.err)) << install.err.toStdString();
    EXPECT_TRUE(install.out.contains("Cannot use 51563270_V1.11\\x1b[2J.dat (download-failed): "))
        << install.out.toStdString();
    EXPECT_TRUE(install.out.contains("\nFailed (download-failed): ")) << install.out.toStdString();
}

// A drive whose details cannot be read (reading it fails with an I/O error)
// is named with its reason; the probes beside it are still served.
TEST_F(FlashCommand, ABadDriveDoesNotHideTheOthers)
{
    QDir().mkpath(drive("Bad"));
    ASSERT_EQ(::symlink("/proc/self/mem", QFile::encodeName(drive("Bad") + "/DETAILS.txt").constData()), 0);
    // Bad is registered by hand, without addDrive, so no details file is written over the link.
    // The addDrive call that follows still puts Bad in QV58LINK_DRIVES, because it rebuilds the
    // list from every name.
    names.append("Bad");
    addDrive("Good", "HIC ID: 51563270\r\nQV58-LINK Mode: Interface\r\nInterface Version: V1.9\r\n");

    const QByteArray named = (QStringLiteral("qv58link-flash: ") + root("Bad") + ": not a probe: ").toUtf8();
    const Finished list = flash({"list"});
    EXPECT_EQ(list.code, 0) << list.err.toStdString();
    EXPECT_TRUE(list.out.startsWith(root("Good").toUtf8() + "  HIC ID 51563270")) << list.out.toStdString();
    // A single output line: the bad drive is reported only on standard error, prefixed with the
    // tool's name, the drive and "not a probe".
    EXPECT_EQ(list.out.count('\n'), 1) << list.out.toStdString();
    EXPECT_TRUE(list.err.contains(named + "Cannot open file \"")) << list.err.toStdString();

    const Finished versions = flash({"versions", "--json"});
    EXPECT_EQ(versions.code, 0) << versions.err.toStdString();
    // Two entries, the Mini's catalogue lines for the good drive; the bad drive still gets its
    // line on standard error.
    EXPECT_EQ(arrayOf(versions).size(), 2);
    EXPECT_TRUE(versions.err.contains(named)) << versions.err.toStdString();

    const Finished json = flash({"list", "--json"});
    ASSERT_EQ(arrayOf(json).size(), 1);
    EXPECT_EQ(arrayOf(json).at(0).toObject().value("drive").toString(), root("Good"));
}

namespace {

// The user's private runtime folder for this test and the tools it starts.
class ScopedRuntimeFolder
{
public:
    // The runtime folder is a fresh temporary directory limited to its owner. Setting the variable
    // here makes both this process and the tools started after it use the same folder.
    ScopedRuntimeFolder()
        : FWasSet(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        , FOld(qgetenv("XDG_RUNTIME_DIR"))
    {
        ::chmod(QFile::encodeName(FDir.path()).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FDir.path()));
    }
    ~ScopedRuntimeFolder()
    {
        // The variable is put back as it was, or removed if it was unset; the temporary folder is
        // deleted only after that, when its member is destroyed.
        if (FWasSet)
            qputenv("XDG_RUNTIME_DIR", FOld);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }
    // Lets the test check that no file, such as a leftover lock, stays in the runtime folder.
    QStringList files() const { return QDir(FDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

private:
    QTemporaryDir FDir;
    bool FWasSet;
    QByteArray FOld;
};

} // namespace

// Whoever holds a probe, the command and a job drawn as the window draws it
// are both refused before they write anything.
TEST_F(FlashCommand, OneWriterPerProbe)
{
    // Declared first, so the runtime folder outlives the lock holder and the job, which are
    // destroyed before it.
    ScopedRuntimeFolder runtime;
    startProbe("A", {"--app-version", "V1.9", "--new-version", "V1.10"});
    const QString busy = QStringLiteral(
        "QV58-Link on %1 is being upgraded by another program; try again when it has finished").arg(root("A"));

    // The lock is taken in this process on A's root, in the form the tool and the job use for it.
    TProbeLock holder(root("A"));
    ASSERT_EQ(holder.tryLock(), TProbeLock::Held);

    const Finished refused = flash({"install", "--json"});
    EXPECT_EQ(refused.code, 1) << refused.err.toStdString();
    const QJsonObject result = arrayOf(refused).at(0).toObject();
    EXPECT_EQ(result.value("result").toString(), "refused");
    EXPECT_EQ(result.value("reason").toString(), "probe-busy");
    EXPECT_EQ(result.value("message").toString(), busy);
    // The refusal appears in the JSON result and is also written to standard error with its
    // reason.
    EXPECT_TRUE(refused.err.contains(("Refused (probe-busy): " + busy).toUtf8())) << refused.err.toStdString();

    CollectedLines log;
    TWindowLog window(log);
    TFolderDriveList drives(drive("A"));
    const TProbesPresent present = probesPresent(drives);
    ASSERT_EQ(present.probes.size(), 1);
    // The job is built the way the window builds one, from a local package. It is refused as well,
    // even inside the process that holds the lock.
    TUpgradeJob job(jobProbeOf(*present.probes.first()), TPackageSource::fromFile(sitePath("51563270_V1.10.dat")), {},
                    drives, Clock::instance(), window);
    const TJobOutcome outcome = job.run();
    EXPECT_EQ(outcome.reason, TJobReason::ProbeBusy);
    EXPECT_EQ(outcome.message, busy);
    // The window log ends with the usual three result lines, carrying the busy message as the
    // error.
    EXPECT_EQ(log.lines.mid(log.lines.size() - 3),
              (QStringList{"Result", "    Error: " + busy, "Upgrade QV58-Link fireware fail!"}));

    // Neither refusal wrote anything: the drive holds only its details file, and the probe saw no
    // file.
    EXPECT_EQ(QDir(drive("A")).entryList(QDir::Files), QStringList{"DETAILS.txt"});
    EXPECT_TRUE(probes.front()->lines().filter(QStringLiteral("seen ")).isEmpty());

    // Once the holder lets go the probe is flashed, and no lock is left behind.
    holder.unlock();
    const Finished done = flash({"install", "--json"});
    EXPECT_EQ(done.code, 0) << done.out.toStdString() << done.err.toStdString();
    EXPECT_EQ(probes.front()->waitFor("image "),
              QStringLiteral("image bytes=%1 md5=%2").arg(mini.size()).arg(md5Of(mini)));
    // After a successful install nothing is left in the runtime folder, so the lock does not
    // outlive the run.
    EXPECT_TRUE(runtime.files().isEmpty()) << runtime.files().join(u' ').toStdString();
    expectNothingAstray();
}
