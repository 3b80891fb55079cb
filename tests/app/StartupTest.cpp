/*
 * Tests the main window's start-up and two behaviours of an opened window. The first two tests
 * build the window themselves, with scripted message boxes, and wait on refreshFinished through a
 * QSignalSpy because the first Refresh runs beside the window's thread. The rest use
 * WindowFixture's window and its child lookup. The checks cover the warning shown when no probe is
 * found, the actions held until that Refresh ends, a chosen package kept through a failed Refresh,
 * and a minimized window brought back.
 */
#include "AppTestSupport.h"
#include "WindowFixture.h"

#include "app/Application.h"

#include <QAction>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

TEST(StartupTest, NoProbeShowsTheNotDetectedBoxBeforeTheWindowThenAnEmptyWindow)
{
    ScriptedMessageBoxes boxes;
    // Starts true so that only a box seen while its owner is hidden passes the check below.
    bool visibleWhileShown = true;
    boxes.whileShown = [&](const ScriptedMessageBoxes::Shown &box) {
        // A null owner also yields false here; the owner check below catches that case.
        visibleWhileShown = box.owner && box.owner->isVisible();
    };
    TfrmMain window;
    // As the program does: the window comes up once its first Refresh is over.
    QObject::connect(&window, &TfrmMain::refreshFinished, &window, &QWidget::show, Qt::SingleShotConnection);
    QSignalSpy refreshed(&window, &TfrmMain::refreshFinished);
    // The spy runs the event loop for up to 30 s; the test stops if refreshFinished never comes.
    ASSERT_TRUE(refreshed.wait(30000));

    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("QV58-Link not detected, please check if it is connected    "));
    EXPECT_EQ(boxes.shown[0].caption, QStringLiteral("Message"));
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.shown[0].owner, &window);
    EXPECT_FALSE(visibleWhileShown);

    // Creation finished all the same.
    EXPECT_TRUE(window.isVisible());
    // Pending events are handled before the controls' contents and the action states are read.
    runUntilIdle();
    EXPECT_EQ(window.findChild<QComboBox *>(QStringLiteral("cmbVersions"))->count(), 0);
    EXPECT_TRUE(window.findChild<QPlainTextEdit *>(QStringLiteral("txtDescript"))->toPlainText().isEmpty());
    EXPECT_TRUE(window.findChild<QPlainTextEdit *>(QStringLiteral("logs"))->toPlainText().isEmpty());
    EXPECT_FALSE(window.findChild<QAction *>(QStringLiteral("actUpgrade"))->isEnabled());
    EXPECT_TRUE(window.findChild<QAction *>(QStringLiteral("actClose"))->isEnabled());
    EXPECT_TRUE(window.findChild<QAction *>(QStringLiteral("actRefersh"))->isEnabled());
    EXPECT_FALSE(window.findChild<QTimer *>(QStringLiteral("FTimer"))->isActive());
}

// While the start-up Refresh is under way beside the window's thread, the
// actions are held as during a run.
TEST(StartupTest, ActionsAreHeldUntilTheStartUpRefreshIsOver)
{
    ScriptedMessageBoxes boxes;
    TfrmMain window;
    QSignalSpy refreshed(&window, &TfrmMain::refreshFinished);
    // Read right after construction, before any event loop has run, so the Refresh is still under
    // way.
    EXPECT_FALSE(window.findChild<QAction *>(QStringLiteral("actRefersh"))->isEnabled());
    EXPECT_FALSE(window.findChild<QAction *>(QStringLiteral("actClose"))->isEnabled());
    ASSERT_TRUE(refreshed.wait(30000));
    EXPECT_TRUE(window.findChild<QAction *>(QStringLiteral("actRefersh"))->isEnabled());
    EXPECT_TRUE(window.findChild<QAction *>(QStringLiteral("actClose"))->isEnabled());
}

using StartedWindowTest = WindowFixture;

TEST_F(StartedWindowTest, AFailedRefreshKeepsTheChosenPackage)
{
    // Set before the Refresh; the one box shown marks it as failed, and Upgrade stays enabled only
    // if the name survived.
    window->setUpgradeFileName(QStringLiteral("qv58link_v2.dat"));
    child<QPushButton>("cxButton3")->click();
    waitRefreshed();
    runUntilIdle();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(child<QAction>("actUpgrade")->isEnabled());
}

TEST_F(StartedWindowTest, ARefusedStartBringsTheWindowBackFromTheTaskBar)
{
    window->show();
    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    // Must undo the minimized state and leave the window both visible and active.
    TApplication::bringMainWindowToFront();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
}
