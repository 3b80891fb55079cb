/*
 * Tests TStationReport, which appends one JSON object per TUnitRecord to a file, one per line.
 * recordOf builds a record that differs by unit number, and linesOf reads the file back and parses
 * each line. The tests check every field of toJson, that lines from many threads arrive whole
 * after what the file already held, and that a second report on the same file appends. They also
 * check that a folder, a missing folder or a pipe is refused at construction without waiting.
 */
#include "common/ErrorText.h"
#include "common/FileIO.h"
#include "support/TestSystem.h"
#include "tools/flash/StationReport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TUnitRecord recordOf(int unit)
{
    TUnitRecord record;
    record.drive = QStringLiteral("/media/probe%1/").arg(unit);
    record.identity = QStringLiteral("usb-1-%1").arg(unit);
    record.hicId = "51563270";
    record.partName = "QV58Link Mini";
    record.versionBefore = "V1.9";
    record.versionAfter = "V1.10";
    record.packageVersion = "V1.10";
    record.packageMd5 = "0123456789ABCDEF0123456789ABCDEF";
    record.result = "fail";
    record.reason = "fail-file";
    // A newline and quotes in the message; each record must still take exactly one line.
    record.message = QStringLiteral("line one\nline \"two\" %1").arg(unit);
    record.started = QDateTime(QDate(2026, 12, 13), QTime(5, 35, 15, 7), Qt::UTC);
    // Unit 1 ends 6544 ms after the start, giving a finish of 05:35:21.551 and seconds 6.544.
    record.finished = record.started.addMSecs(6543 + unit);
    return record;
}

QList<QJsonObject> linesOf(const QString &path)
{
    QList<QJsonObject> objects;
    const QByteArray text = readWholeFile(path);
    // The file must end in a newline so that the next record starts a line of its own.
    EXPECT_TRUE(text.isEmpty() || text.endsWith('\n'));
    for (const QByteArray &line : text.split('\n')) {
        // Skips the empty piece that split leaves after the final newline.
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        objects.append(document.object());
    }
    return objects;
}

} // namespace

TEST(StationReport, OneLineForEachUnitWithEveryField)
{
    const TUnitRecord record = recordOf(1);
    EXPECT_EQ(record.toJson(),
              (QJsonObject{{"drive", "/media/probe1/"},
                           {"identity", "usb-1-1"},
                           {"hicId", "51563270"},
                           {"partName", "QV58Link Mini"},
                           {"versionBefore", "V1.9"},
                           {"versionAfter", "V1.10"},
                           {"packageVersion", "V1.10"},
                           {"packageMd5", "0123456789ABCDEF0123456789ABCDEF"},
                           {"result", "fail"},
                           {"reason", "fail-file"},
                           {"message", "line one\nline \"two\" 1"},
                           {"started", "2026-12-13T05:35:15.007Z"},
                           {"finished", "2026-12-13T05:35:21.551Z"},
                           {"seconds", 6.544}}));
    // Any zone in, UTC out.
    EXPECT_EQ(isoTime(QDateTime(QDate(2026, 12, 13), QTime(7, 0), Qt::OffsetFromUTC, 7200)),
              "2026-12-13T05:00:00.000Z");
}

// Records of many threads land whole, one per line, after what the file
// already held.
TEST(StationReport, AppendsWholeLinesFromManyThreads)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("station.jsonl");
    writeWholeFile(path, "{\"earlier\":true}\n");
    {
        // Destroyed at the end of the block, before the file is read back.
        TStationReport report(path);
        std::vector<std::thread> threads;
        for (int unit = 0; unit < 16; ++unit)
            threads.emplace_back([&report, unit] { report.add(recordOf(unit)); });
        for (std::thread &thread : threads)
            thread.join();
    }
    const QList<QJsonObject> lines = linesOf(path);
    // The earlier line plus sixteen records.
    ASSERT_EQ(lines.size(), 17);
    EXPECT_EQ(lines.at(0), (QJsonObject{{"earlier", true}}));
    QStringList identities;
    for (qsizetype i = 1; i < lines.size(); ++i)
        identities.append(lines.at(i).value("identity").toString());
    // Threads finish in any order, so identities are compared sorted.
    identities.sort();
    QStringList expected;
    for (int unit = 0; unit < 16; ++unit)
        expected.append(recordOf(unit).identity);
    expected.sort();
    EXPECT_EQ(identities, expected);

    // A second station on the same file goes on after the first.
    TStationReport again(path);
    // Seventeen lines before and eighteen after: the second report appends too.
    again.add(recordOf(99));
    EXPECT_EQ(linesOf(path).size(), 18);
}

// What cannot take records is refused when the station starts, at once.
TEST(StationReport, RefusesAFolderOrAPipeWithoutWaiting)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("folder");
    // A folder and a file in a folder that does not exist; a FIFO is added where the system has
    // them.
    QStringList refused{dir.filePath("folder"), dir.filePath("missing/station.jsonl")};
    if (hasSpecialFiles()) {
        ASSERT_TRUE(makeFifo(dir.filePath("pipe")));
        refused.append(dir.filePath("pipe"));
    }
    for (const QString &path : refused) {
        SCOPED_TRACE(path.toStdString());
        QElapsedTimer timer;
        timer.start();
        try {
            TStationReport report(path);
            // Reached only if the constructor did not throw.
            ADD_FAILURE() << "opened";
        } catch (const std::exception &error) {
            EXPECT_TRUE(userMessageOf(error).startsWith("Cannot create file \"" + path + "\". "))
                << userMessageOf(error).toStdString();
        }
        // A report that opened the pipe and waited for a reader would run past ten seconds.
        EXPECT_LT(timer.elapsed(), 10000);
    }
}
