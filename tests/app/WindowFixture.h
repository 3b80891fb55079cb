#pragma once

#include "app/wMain.h"
#include "support/ScriptedMessageBoxes.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

// Waits until the window's Refresh under way (the one at creation too) is over.
inline bool refreshEnds(TfrmMain *window)
{
    QSignalSpy refreshed(window, &TfrmMain::refreshFinished);
    return refreshed.wait(60000);
}

// A main window built as at start-up (no probe: the stub reports none), with
// every box answered by script, once its first Refresh is over. The start-up
// box is kept in startupBoxes and cleared from boxes.shown so each test sees
// only its own.
class WindowFixture : public ::testing::Test
{
protected:
    WindowFixture()
        : window(std::make_unique<TfrmMain>())
    {
        waitRefreshed();
        startupBoxes = boxes.shown;
        boxes.shown.clear();
    }

    void waitRefreshed() { EXPECT_TRUE(refreshEnds(window.get())) << "Refresh did not end"; }

    template <typename T>
    T *child(const char *name) const
    {
        T *found = window->findChild<T *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    ScriptedMessageBoxes boxes;
    std::unique_ptr<TfrmMain> window;
    QList<ScriptedMessageBoxes::Shown> startupBoxes;
};
