#include "UpgradeBench.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <condition_variable>

namespace {

const QByteArray Catalogue = "51563270_V1.10;Faster flashing\r\n";


} // namespace

// One probe, one version on offer: a whole run through the window's buttons.
class SequencerTest : public UpgradeBench
{
protected:
    SequencerTest()
    {
        useDrives({"A"});
        addProbe("A").plugIn();
        site.put("filelist.txt", Catalogue);
        putPackage("51563270_V1.10.dat", "V1.10");
        openWindow();
    }

    ~SequencerTest() override
    {
        // No test leaves the worker held.
        gate.open();
    }

    QStringList successLog() const
    {
        const QString size = QString::number(buildPackage(image, "App", "V1.10", "QV58Link Mini", "2026-12-01 10:00").size());
        return {"Download upgrade file from website ... " + size + "/" + size + " Byte",
                "Target Info:",
                "    Part Name: QV58Link Mini",
                "    Boot Version: V1.0",
                "    Application Version: V1.9",
                "Upgrade File Info:",
                "    Part Name: QV58Link Mini",
                "    Application Version: V1.10",
                "    Publish Time: 2026-12-01 10:00",
                "    MD5: " + imageMd5(),
                "Upgrade QV58-Link fireware success!"};
    }

    // Starts a run whose probe keeps the worker in the wait after the marker
    // until the gate opens.
    void startRunHeldInTheFirstWait()
    {
        probes.front()->onRestart = [this](int restart) {
            if (restart == 1)
                gate.wait();
        };
        startRun();
        ASSERT_TRUE(spinUntil([this] { return gate.reached(); }, 30000));
    }

    Gate gate;
};

TEST_F(SequencerTest, ClickEmptiesTheLogAndArmsTheTimerWithoutRunningAStep)
{
    child<QPlainTextEdit>("logs")->setPlainText(QStringLiteral("old line"));
    auto *timer = child<QTimer>("FTimer");
    child<QPushButton>("cxButton2")->click();
    EXPECT_TRUE(logText().isEmpty());
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 1000);
    for (const char *action : {"actUpgrade", "actClose", "actRefersh"})
        EXPECT_FALSE(child<QAction>(action)->isEnabled()) << action;
    waitRunEnded();
}

// Each step starts a second after the one before it has returned; between
// steps the window is idle with every action held, and a finished run gives
// them back and can be started again.
TEST_F(SequencerTest, StepsRunInOrderASecondApartWithTheActionsHeld)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QList<QPair<qint64, QString>> changes;
    QObject::connect(child<QPlainTextEdit>("logs"), &QPlainTextEdit::textChanged, window.get(), [&] {
        changes.append({elapsed.elapsed(), logLines().last()});
    });
    const qint64 clicked = elapsed.elapsed();
    child<QPushButton>("cxButton2")->click();

    // Waiting for the step after the download.
    ASSERT_TRUE(spinUntil([&] { return logLines().first().endsWith(" Byte") && child<QTimer>("FTimer")->isActive(); },
                          30000));
    runUntilIdle();
    for (const char *action : {"actUpgrade", "actClose", "actRefersh"})
        EXPECT_FALSE(child<QAction>(action)->isEnabled()) << action;
    EXPECT_FALSE(logText().contains("Target Info:"));

    waitRunEnded();
    EXPECT_EQ(logLines(), successLog());
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join('|').toStdString();

    // When each step's first line appeared: the download a second after the
    // click, the target's details two ticks after the download (validation
    // logs nothing), the package's details a tick after those.
    auto firstTime = [&](const QString &line) {
        for (const auto &change : changes)
            if (change.second.startsWith(line))
                return change.first;
        return qint64(-1);
    };
    auto lastTime = [&](const QString &line) {
        qint64 found = -1;
        for (const auto &change : changes)
            if (change.second.startsWith(line))
                found = change.first;
        return found;
    };
    const qint64 download = firstTime("Download upgrade file from websuit");
    const qint64 downloaded = lastTime("Download upgrade file from website");
    const qint64 target = firstTime("Target Info:");
    const qint64 targetDone = lastTime("    Application Version: V1.9");
    const qint64 package = firstTime("Upgrade File Info:");
    ASSERT_GE(download, 0);
    ASSERT_GE(target, 0);
    ASSERT_GE(package, 0);
    // A coarse timer may fire up to a twentieth early.
    EXPECT_GE(download - clicked, 900);
    EXPECT_GE(target - downloaded, 1800);
    EXPECT_GE(package - targetDone, 900);

    runUntilIdle();
    for (const char *action : {"actUpgrade", "actClose", "actRefersh"})
        EXPECT_TRUE(child<QAction>(action)->isEnabled()) << action;

    // Another press starts over, with a new download onto the restarted probe.
    ScriptedProbe &probe = *probes.front();
    probe.restarts = 0;
    probe.appVersion = QStringLiteral("V1.9");
    probe.plugIn();
    startRun();
    waitRunEnded();
    EXPECT_EQ(logLines(), successLog());
}

TEST_F(SequencerTest, ARaisingStepEndsTheRunAfterItsErrorIsShown)
{
    const QByteArray shortPackage = buildPackage(image, "App", "V1.10", "QV58Link Mini", "x").left(200);
    const struct
    {
        const char *name;
        std::function<void()> breakIt;
        QString shown;
        bool targetLogged;
    } cases[] = {
        {"package missing", [this] { site.remove("51563270_V1.10.dat"); },
         "Resource file not exit, please check you network", false},
        {"package damaged", [this] { site.put("51563270_V1.10.dat", QByteArray(300, 'x')); },
         "Invalid upgrade file!", false},
        {"package cut short", [&] { site.put("51563270_V1.10.dat", shortPackage); }, "Range check error", false},
        // Nothing can be created where a folder holds the marker's name.
        {"marker cannot be created",
         [this] {
             putPackage("51563270_V1.10.dat", "V1.10");
             QDir().mkpath(folder("A/START_BL.ACT"));
         },
         "Cannot create file \"" + folder("A/START_BL.ACT") + "\". ", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.shown.clear();
        c.breakIt();
        bool heldWhileShown = false;
        boxes.whileShown = [&](const ScriptedMessageBoxes::Shown &) {
            heldWhileShown = QThread::currentThread() == window->thread() && !actionsEnabled();
        };
        startRun();
        waitRunEnded();
        spinFor(30); // would be time for several more ticks

        ASSERT_EQ(boxes.shown.size(), 1) << logText().toStdString();
        EXPECT_TRUE(boxes.shown[0].text.startsWith(c.shown)) << boxes.shown[0].text.toStdString();
        EXPECT_TRUE(boxes.shown[0].text.endsWith("    "));
        EXPECT_EQ(boxes.shown[0].owner, window.get());
        EXPECT_TRUE(heldWhileShown);
        EXPECT_EQ(logText().contains("Target Info:"), c.targetLogged);
        // No outcome line: the step stopped where it raised.
        EXPECT_FALSE(logText().contains("Upgrade QV58-Link fireware success!"));
        EXPECT_FALSE(logText().contains("Upgrade QV58-Link fireware fail!"));
        EXPECT_FALSE(child<QTimer>("FTimer")->isActive());
        EXPECT_EQ(filesIn("A"), QStringList{"DETAILS.txt"});
        runUntilIdle();
        for (const char *action : {"actUpgrade", "actClose", "actRefersh"})
            EXPECT_TRUE(child<QAction>(action)->isEnabled()) << action;
    }
}

// While the worker waits for the probe, the window's own thread is free: a
// call queued to it runs at once, and the buttons stay held.
TEST_F(SequencerTest, TheWindowAnswersWhileAStepWaitsForTheProbe)
{
    ASSERT_NO_FATAL_FAILURE(startRunHeldInTheFirstWait());

    // The worker stays held until the gate opens: a window thread that
    // waited with it would never get here.
    bool ran = false;
    QTimer::singleShot(0, window.get(), [&] { ran = true; });
    ASSERT_TRUE(spinUntil([&] { return ran; }, 30000));
    window->move(window->pos() + QPoint(10, 10));
    EXPECT_TRUE(window->grab().size().isValid());

    runUntilIdle();
    EXPECT_FALSE(child<QPushButton>("cxButton1")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("cxButton2")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("cxButton3")->isEnabled());
    EXPECT_FALSE(logText().contains("Upgrade QV58-Link fireware success!"));

    gate.open();
    waitRunEnded();
    EXPECT_EQ(logLines(), successLog());
}

// The close box during a step: the step (the whole flashing) finishes, then
// the window closes and no further step runs.
TEST_F(SequencerTest, ClosingDuringAStepFinishesItThenCloses)
{
    window->show();
    ASSERT_NO_FATAL_FAILURE(startRunHeldInTheFirstWait());
    window->close();
    spinFor(50);
    EXPECT_TRUE(window->isVisible()) << "closed halfway through a step";
    gate.open();
    ASSERT_TRUE(spinUntil([this] { return !window->isVisible(); }, 30000));
    EXPECT_EQ(logLines().last(), QStringLiteral("Upgrade QV58-Link fireware success!"));
    EXPECT_EQ(fileIn("A", "upgrade.Hex"), image);
}

TEST_F(SequencerTest, ClosingBetweenStepsRunsNoFurtherStep)
{
    window->show();
    child<QPushButton>("cxButton2")->click();
    ASSERT_TRUE(spinUntil([&] { return logLines().first().endsWith(" Byte") && child<QTimer>("FTimer")->isActive(); },
                          30000));
    window->close();
    EXPECT_FALSE(window->isVisible());
    spinFor(2500);
    EXPECT_FALSE(logText().contains("Target Info:"));
    EXPECT_EQ(filesIn("A"), QStringList{"DETAILS.txt"});
}

// Destroying the window while a step waits lets the step finish: the probe
// is never left half-written.
TEST_F(SequencerTest, DestroyingTheWindowDuringAStepFinishesTheStep)
{
    ASSERT_NO_FATAL_FAILURE(startRunHeldInTheFirstWait());
    std::thread opener([this] {
        QThread::msleep(100);
        gate.open();
    });
    window.reset();
    opener.join();
    EXPECT_EQ(fileIn("A", "upgrade.Hex"), image);
    EXPECT_EQ(probes.front()->restarts, 2);
}

// A tick with no step to run (set up through the sequencer's own setters, as
// nothing in the window would) is an error, not a crash.
TEST_F(SequencerTest, ATickWithNoStepToRunIsAnErrorNotACrash)
{
    const struct
    {
        const char *name;
        int stepIndex;
    } cases[] = {{"no step left", 4}, {"no run started", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.shown.clear();
        window->setStepIndex(c.stepIndex);
        window->setRunning(true);
        child<QTimer>("FTimer")->setInterval(5);
        child<QTimer>("FTimer")->start();
        waitRunEnded();
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Range check error    "));
        EXPECT_TRUE(logText().isEmpty());
        EXPECT_FALSE(child<QTimer>("FTimer")->isActive());
        EXPECT_EQ(filesIn("A"), QStringList{"DETAILS.txt"});
    }
}
