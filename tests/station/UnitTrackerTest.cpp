#include "common/FileIO.h"
#include "platform/FolderDriveList.h"
#include "tools/flash/UnitTracker.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

const QByteArray Details = "HIC ID: 51563270\r\nQV58-LINK Mode: Interface\r\nInterface Version: V1.9\r\n";

// Folders A, B and C as drives; a drive is plugged while its folder exists.
class UnitTracker : public ::testing::Test
{
protected:
    UnitTracker()
        : drives(QStringList{folder("A"), folder("B"), folder("C")}.join(QDir::listSeparator()))
        , tracker(drives)
    {
    }

    QString folder(const QString &name) const { return FDir.filePath(name); }
    QString root(const QString &name) const { return folder(name) + u'/'; }

    void plug(const QString &name, const QByteArray &details = Details)
    {
        QDir().mkpath(folder(name));
        if (!details.isEmpty())
            writeWholeFile(folder(name) + "/DETAILS.txt", details);
    }
    void unplug(const QString &name) { QDir(folder(name)).removeRecursively(); }

    // The roots of the probes that became units at this look.
    QStringList arrivals(int maxNew = -1)
    {
        const TUnitTracker::TLook look = tracker.look(maxNew);
        departures = look.departed;
        QStringList roots;
        for (const auto &probe : look.arrived)
            roots.append(probe->drive.root);
        return roots;
    }

    // The units that were over at the last look.
    QStringList departures;

    QTemporaryDir FDir;
    TFolderDriveList drives;
    TUnitTracker tracker;
};

} // namespace

// One plugging of a probe is one unit, whatever its drive does meanwhile.
TEST_F(UnitTracker, EachPluggingIsOneUnit)
{
    const struct
    {
        const char *what;
        std::function<void()> act;
        QStringList arrived; // drive names
        int inFlight;
        QStringList departed = {};
    } steps[] = {
        {"a probe there from the start is a unit", [this] { plug("A"); }, {"A"}, 1},
        {"its restart during its job is no new unit", [this] { unplug("A"); }, {}, 1},
        {"nor is its coming back", [this] { plug("A"); }, {}, 1},
        {"a drive without details is no probe", [this] { plug("B", {}); }, {}, 1},
        {"until its details appear", [this] { plug("B"); }, {"B"}, 2},
        {"a probe that stays after its job is not taken again",
         [this] { tracker.finished(root("A")); }, {}, 1},
        {"however long it stays", [] {}, {}, 1},
        {"unplugged after its job, its unit is over", [this] { unplug("A"); }, {}, 1, {"A"}},
        {"and the next probe there is a new unit", [this] { plug("A"); }, {"A"}, 2},
        {"a probe whose job ended while it was away is over once seen gone",
         [this] {
             unplug("B");
             tracker.finished(root("B"));
         },
         {}, 1, {"B"}},
        {"so the one plugged there next is new", [this] { plug("B"); }, {"B"}, 2},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        QStringList expected;
        for (const QString &name : step.arrived)
            expected.append(root(name));
        EXPECT_EQ(arrivals(), expected);
        EXPECT_EQ(tracker.inFlight(), step.inFlight);
        QStringList gone;
        for (const QString &name : step.departed)
            gone.append(root(name));
        EXPECT_EQ(departures, gone);
    }
}

// A station that takes only so many more units leaves the rest for later.
TEST_F(UnitTracker, TakesNoMoreThanAskedAndTheRestLater)
{
    plug("A");
    plug("B");
    plug("C");
    EXPECT_EQ(arrivals(2), (QStringList{root("A"), root("B")}));
    EXPECT_EQ(arrivals(0), QStringList());
    EXPECT_EQ(arrivals(), QStringList{root("C")});
    EXPECT_EQ(tracker.inFlight(), 3);
}

// A drive whose details file cannot be a probe's is named once while it
// stays, and again when it is plugged anew.
TEST_F(UnitTracker, ADriveThatIsNoProbeIsNamedOncePerPlugging)
{
    plug("A", {});
    QDir().mkpath(folder("A") + "/DETAILS.txt");
    const auto first = tracker.look();
    EXPECT_TRUE(first.arrived.isEmpty());
    ASSERT_EQ(first.refused.size(), 1);
    EXPECT_EQ(first.refused.at(0).drive.root, root("A"));
    EXPECT_FALSE(first.refused.at(0).reason.isEmpty());
    EXPECT_TRUE(tracker.look().refused.isEmpty());

    unplug("A");
    EXPECT_TRUE(tracker.look().refused.isEmpty());
    plug("A", {});
    QDir().mkpath(folder("A") + "/DETAILS.txt");
    EXPECT_EQ(tracker.look().refused.size(), 1);

    // Made a probe's after all: a unit.
    QDir(folder("A") + "/DETAILS.txt").removeRecursively();
    writeWholeFile(folder("A") + "/DETAILS.txt", Details);
    EXPECT_EQ(arrivals(), QStringList{root("A")});
}
