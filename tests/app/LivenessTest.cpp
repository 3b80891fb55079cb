// The window under a real X server while a step waits for the probe: it must
// answer the desktop's liveness ping, take no action from the user's input,
// and keep a close request until the step is over.
#include "UpgradeBench.h"

#include "app/Application.h"

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Plays the window manager's part of _NET_WM_PING on a connection of its
// own: sends the ping to the window and waits for the answer on the root.
class PingingManager
{
public:
    explicit PingingManager(xcb_window_t window)
        : FWindow(window)
    {
        FConnection = xcb_connect(nullptr, nullptr);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
        FRoot = screen->root;
        const quint32 mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(FConnection, FRoot, XCB_CW_EVENT_MASK, &mask);
        FProtocols = internAtom(FConnection, "WM_PROTOCOLS");
        FPing = internAtom(FConnection, "_NET_WM_PING");
        xcb_flush(FConnection);
    }
    ~PingingManager() { xcb_disconnect(FConnection); }

    // Milliseconds until the answer, or -1 when none came within limitMs.
    int ping(quint32 stamp, int limitMs)
    {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = FWindow;
        event.type = FProtocols;
        event.data.data32[0] = FPing;
        event.data.data32[1] = stamp;
        event.data.data32[2] = FWindow;
        const auto sent = SteadyClock::now();
        xcb_send_event(FConnection, 0, FWindow, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        xcb_flush(FConnection);
        const auto limit = sent + std::chrono::milliseconds(limitMs);
        while (SteadyClock::now() < limit) {
            xcb_generic_event_t *got = xcb_poll_for_event(FConnection);
            if (!got) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const bool answer = (got->response_type & 0x7f) == XCB_CLIENT_MESSAGE
                && reinterpret_cast<xcb_client_message_event_t *>(got)->data.data32[0] == FPing
                && reinterpret_cast<xcb_client_message_event_t *>(got)->data.data32[1] == stamp;
            std::free(got);
            if (answer)
                return int(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - sent).count());
        }
        return -1;
    }

private:
    xcb_connection_t *FConnection = nullptr;
    xcb_window_t FWindow;
    xcb_window_t FRoot = 0;
    xcb_atom_t FProtocols = XCB_ATOM_NONE;
    xcb_atom_t FPing = XCB_ATOM_NONE;
};


// Runs the event loop for ms, blocking in it as the application does when
// idle (the action states are brought up to date then).
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class LivenessTest : public UpgradeBench
{
protected:
    LivenessTest()
    {
        useDrives({"A"});
        addProbe("A").plugIn();
        site.put("filelist.txt", "51563270_V1.10;Faster flashing\r\n");
        putPackage("51563270_V1.10.dat", "V1.10");
        openWindow();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The probe keeps the worker in the first wait after the marker.
        probes.front()->onRestart = [this](int restart) {
            if (restart == 1)
                gate.wait();
        };
    }
    ~LivenessTest() override { gate.open(); }

    // Runs the event loop until the worker waits for the probe.
    bool untilWaiting()
    {
        QDeadlineTimer deadline(30000);
        while (!gate.reached() && !deadline.hasExpired())
            idle(20);
        return gate.reached();
    }

    Gate gate;
};

} // namespace

// A whole run through the window's timer: while the probe is waited for, the
// pings are answered at once, and a close request waits for the run's end.
TEST_F(LivenessTest, PingsAnsweredDuringTheWaitAndCloseKeptUntilTheStepIsOver)
{
    const xcb_window_t id = xcb_window_t(window->winId());
    startRun();
    ASSERT_TRUE(untilWaiting()) << logText().toStdString() << " / " << boxes.texts().join(u'|').toStdString();

    std::vector<int> answers;
    std::atomic<bool> pinged = false;
    std::thread manager([&] {
        PingingManager wm(id);
        for (quint32 stamp = 1; stamp <= 3; ++stamp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            answers.push_back(wm.ping(stamp, 1500));
        }
        pinged = true;
    });
    // The desktop's close box during the wait.
    window->close();
    while (!pinged) {
        idle(20);
        EXPECT_TRUE(window->isVisible()) << "closed halfway through the step";
    }
    manager.join();
    ASSERT_EQ(answers.size(), 3u);
    for (const int ms : answers) {
        EXPECT_GE(ms, 0) << "a ping got no answer";
        EXPECT_LT(ms, 500);
    }

    gate.open();
    QDeadlineTimer deadline(60000);
    while (window->isVisible() && !deadline.hasExpired())
        idle(20);
    // The step is over: the kept close request has been carried out.
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(probes.front()->restarts, 2);
    EXPECT_EQ(logLines().last(), QStringLiteral("Upgrade QV58-Link fireware success!"));
}

// Clicks and keys that arrive while a step waits take no action, even on
// buttons that would act at any other moment.
TEST_F(LivenessTest, InputDuringAWaitTakesNoAction)
{
    auto *refresh = window->findChild<QPushButton *>(QStringLiteral("cxButton3"));
    auto *upgrade = window->findChild<QPushButton *>(QStringLiteral("cxButton2"));
    auto *close = window->findChild<QPushButton *>(QStringLiteral("cxButton1"));
    idle(50); // the action states follow once the loop is idle
    ASSERT_TRUE(refresh->isEnabled());
    ASSERT_TRUE(upgrade->isEnabled());
    startRun();
    ASSERT_TRUE(untilWaiting());
    int clicked = 0;
    for (QPushButton *button : {refresh, upgrade, close})
        QObject::connect(button, &QPushButton::clicked, [&] { ++clicked; });
    idle(50);
    QTest::mouseClick(refresh, Qt::LeftButton);
    QTest::mouseClick(upgrade, Qt::LeftButton);
    QTest::mouseClick(close, Qt::LeftButton);
    QTest::keyClick(upgrade, Qt::Key_Space);
    QTest::keyClick(window.get(), Qt::Key_U, Qt::AltModifier);
    QTest::keyClick(window.get(), Qt::Key_C, Qt::AltModifier);
    idle(300);
    EXPECT_EQ(clicked, 0);
    EXPECT_TRUE(window->isVisible());

    gate.open();
    waitRunEnded();
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join(u'|').toStdString();
    EXPECT_EQ(logLines().last(), QStringLiteral("Upgrade QV58-Link fireware success!"));
    EXPECT_EQ(probes.front()->restarts, 2);

    // The same click outside a wait does act: the test would see it.
    idle(50);
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_EQ(clicked, 1);
    waitRefreshed();
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
