#include "app/LocalSite.h"

#include "common/FileIO.h"
#include "package/PackageBuilder.h"
#include "platform/FolderDriveList.h"
#include "tools/flash/FlashCommand.h"
#include "tools/probe-sim/IntelHex.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QByteArray MiniDetails = "HIC ID: 51563270\r\nQV58-LINK Mode: Interface\r\nInterface Version: V1.9\r\n"
                               "Bootloader Version: B1.2\r\n";

struct TRun
{
    int code = -1;
    QString out;
    QString err;
};

// Commands in process against folder drives that answer nothing: what is
// checked here ends before any probe would have to restart.
class FleetChecks : public ::testing::Test
{
protected:
    QString drive(const QString &name) const { return FDir.filePath("drives/" + name); }
    QString root(const QString &name) const { return drive(name) + u'/'; }

    void addProbe(const QString &name, const QByteArray &details = MiniDetails)
    {
        QDir().mkpath(drive(name));
        writeWholeFile(drive(name) + "/DETAILS.txt", details);
        FNames.append(name);
    }

    TRun run(const QStringList &arguments)
    {
        QStringList folders;
        for (const QString &name : FNames)
            folders.append(drive(name));
        TFolderDriveList drives(folders.join(u':'));
        TRun done;
        QTextStream out(&done.out);
        QTextStream err(&done.err);
        TCommandContext context{out, err, false, drives};
        done.code = runFlashCommand(arguments, context);
        out.flush();
        err.flush();
        return done;
    }

    // Standard output as the one JSON document it must be.
    static QJsonDocument documentOf(const TRun &done)
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(done.out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << done.out.toStdString() << done.err.toStdString();
        return document;
    }

    QStringList filesOn(const QString &name) const { return QDir(drive(name)).entryList(QDir::Files); }

    QTemporaryDir FDir;
    QStringList FNames;
};

} // namespace

// install --all --expected N refuses, before anything is fetched or
// written, when the number of probes found is not N.
TEST_F(FleetChecks, ExpectedCountRefusesAFleetOfTheWrongSize)
{
    addProbe("A");
    addProbe("B");
    addProbe("C");
    const TRun refused = run({"install", "--all", "--expected", "4", "--json"});
    EXPECT_EQ(refused.code, feFailed);
    EXPECT_EQ(documentOf(refused).object(),
              (QJsonObject{{"result", "refused"},
                           {"reason", "probe-count"},
                           {"message", "3 probe(s) found, 4 expected: nothing was flashed"},
                           {"expected", 4},
                           {"found", 3},
                           {"drives", QJsonArray{root("A"), root("B"), root("C")}}}));
    EXPECT_EQ(refused.err, "qv58link-flash: 3 probe(s) found, 4 expected: nothing was flashed\n");
    for (const QString &name : FNames)
        EXPECT_EQ(filesOn(name), QStringList{"DETAILS.txt"}) << name.toStdString();

    const TRun tooMany = run({"install", "--all", "--expected=2"});
    EXPECT_EQ(tooMany.code, feFailed);
    EXPECT_EQ(tooMany.out, QString());
    EXPECT_TRUE(tooMany.err.contains("3 probe(s) found, 2 expected")) << tooMany.err.toStdString();

    // None at all is the wrong count too, not "no probe".
    FNames.clear();
    EXPECT_EQ(documentOf(run({"install", "--all", "--expected", "1", "--json"})).object().value("reason").toString(),
              "probe-count");

    // The right count goes on to the next check: here, the catalogue the
    // tests' closed port cannot serve.
    FNames = {"A", "B", "C"};
    const TRun counted = run({"install", "--all", "--expected", "3", "--json"});
    EXPECT_EQ(documentOf(counted).object().value("reason").toString(), "download-failed") << counted.out.toStdString();
}

TEST_F(FleetChecks, ExpectedCountNeedsAWholeFleet)
{
    addProbe("A");
    const struct
    {
        QStringList arguments;
        QString error;
    } cases[] = {
        {{"install", "--expected", "1"}, "--expected needs --all"},
        {{"install", "--all", "--expected", "0"}, "--expected needs a whole number of at least 1"},
        {{"install", "--all", "--expected", "two"}, "--expected needs a whole number of at least 1"},
        {{"watch", "--count", "0"}, "--count needs a whole number of at least 1"},
        {{"watch", "--count", "-3", "--json"}, "--count needs a whole number of at least 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const TRun done = run(c.arguments);
        EXPECT_EQ(done.code, feUsage);
        EXPECT_EQ(done.out, QString());
        EXPECT_TRUE(done.err.startsWith("qv58link-flash: " + c.error + "\nUsage: qv58link-flash ")) << done.err.toStdString();
    }
    EXPECT_EQ(filesOn("A"), QStringList{"DETAILS.txt"});
}

// With --json a failure of the whole run is one JSON document on standard
// output, the same text on standard error; nothing else reaches standard
// output.
TEST_F(FleetChecks, RunFailuresAreJsonDocuments)
{
    QTemporaryDir other;
    QDir(other.path()).mkdir("folder");
    const struct
    {
        QStringList arguments;
        bool withProbe;
        int code;
        QString reason;
        QString message; // how it starts
    } cases[] = {
        {{"install", "--json"}, false, feNoProbe, "no-probe", "QV58-Link not detected, please check if it is connected"},
        {{"install", "--all", "--json"}, true, feFailed, "download-failed", "Socket Error # "},
        {{"watch", "--json"}, true, feFailed, "download-failed", "Socket Error # "},
        {{"watch", "--package", other.filePath("none.dat"), "--json"}, true, feFailed, "download-failed",
         "Cannot open file \"" + other.filePath("none.dat") + "\""},
        {{"watch", "--report", other.filePath("folder"), "--json"}, true, feFailed, "report-unwritable",
         "Cannot create file \"" + other.filePath("folder") + "\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        FNames.clear();
        if (c.withProbe)
            addProbe("A");
        const TRun done = run(c.arguments);
        EXPECT_EQ(done.code, c.code);
        const QJsonObject object = documentOf(done).object();
        EXPECT_EQ(object.value("result").toString(), "fail");
        EXPECT_EQ(object.value("reason").toString(), c.reason);
        EXPECT_TRUE(object.value("message").toString().startsWith(c.message)) << done.out.toStdString();
        EXPECT_TRUE(done.err.contains(c.message)) << done.err.toStdString();
        if (c.withProbe) {
            EXPECT_EQ(filesOn("A"), QStringList{"DETAILS.txt"});
        }
    }
}

// Every record of a probe whose details were read carries the version it
// had, also when it never got as far as a job: a version the catalogue does
// not have, a package that cannot be read.
TEST_F(FleetChecks, RecordsCarryTheVersionBefore)
{
    LocalSite site;
    site.put("filelist.txt", "51560059_V2.1;Max only\r\n");
    addProbe("A");
    const struct
    {
        QStringList arguments;
        QString reason;
    } cases[] = {
        {{"install", "--json"}, "not-published"},
        {{"install", "--package", FDir.filePath("none.dat"), "--json"}, "download-failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const TRun done = run(c.arguments);
        EXPECT_EQ(done.code, feFailed);
        const QJsonArray records = documentOf(done).array();
        ASSERT_EQ(records.size(), 1) << done.out.toStdString();
        EXPECT_EQ(records.at(0).toObject().value("reason").toString(), c.reason);
        EXPECT_EQ(records.at(0).toObject().value("versionBefore").toString(), "V1.9");
    }
}
