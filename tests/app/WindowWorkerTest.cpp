#include "AppTestSupport.h"

#include "app/WindowWorker.h"
#include "common/Exceptions.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

// What the window's worker promises: tasks run beside the window's thread,
// their ends, lines and questions come back to it in order, and a worker
// that goes away while a task asks does not wait on the window for ever.
TEST(WindowWorkerTest, TasksRunBesideTheWindowAndEndOnItsThread)
{
    QObject window;
    TWindowWorker worker(&window);
    QThread *taskThread = nullptr;
    QStringList seen;
    bool ended = false;
    QThread *endThread = nullptr;
    QString raised;
    worker.run(
        [&] {
            taskThread = QThread::currentThread();
            for (int i = 0; i < 50; ++i)
                worker.post([&seen, i] { seen.append(QString::number(i)); });
            throw Exception(QStringLiteral("raised on the worker"));
        },
        [&](std::exception_ptr error) {
            ended = true;
            endThread = QThread::currentThread();
            try {
                std::rethrow_exception(error);
            } catch (const Exception &e) {
                raised = e.message();
            }
        });
    EXPECT_TRUE(worker.busy());
    ASSERT_TRUE(spinUntil([&] { return ended; }, 30000));
    EXPECT_FALSE(worker.busy());
    EXPECT_NE(taskThread, QThread::currentThread());
    EXPECT_EQ(endThread, QThread::currentThread());
    EXPECT_EQ(raised, QStringLiteral("raised on the worker"));
    // Every line before the end, in the order posted.
    ASSERT_EQ(seen.size(), 50);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(seen[i], QString::number(i));
}

TEST(WindowWorkerTest, AQuestionIsAnsweredOnTheWindowsThreadWhileTheTaskWaits)
{
    QObject window;
    TWindowWorker worker(&window);
    for (const bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        QThread *askedOn = nullptr;
        bool got = !answer;
        bool ended = false;
        worker.run(
            [&] {
                got = worker.ask([&] {
                    askedOn = QThread::currentThread();
                    return answer;
                });
            },
            [&](std::exception_ptr) { ended = true; });
        ASSERT_TRUE(spinUntil([&] { return ended; }, 30000));
        EXPECT_EQ(askedOn, QThread::currentThread());
        EXPECT_EQ(got, answer);
    }
}

// The window's thread is busy elsewhere (here: destroying the worker) when
// the task asks: the question is declined without being put, and the
// worker's end waits only for the task.
TEST(WindowWorkerTest, AWorkerDestroyedWhileItsTaskAsksDeclinesTheQuestion)
{
    QObject window;
    auto worker = std::make_unique<TWindowWorker>(&window);
    TWindowWorker *asker = worker.get();
    std::atomic<bool> asking = false;
    std::atomic<int> answer = -1;
    bool put = false;
    bool ended = false;
    worker->run(
        [&] {
            asking = true;
            answer = asker->ask([&] {
                put = true;
                return true;
            });
        },
        [&](std::exception_ptr) { ended = true; });
    // Without running the window's event loop: the question stays unanswered.
    while (!asking)
        QThread::msleep(1);
    QThread::msleep(50);
    worker.reset();
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(put);
    EXPECT_FALSE(ended);
    // Nothing of the worker's is left to arrive later.
    QCoreApplication::sendPostedEvents(&window);
    EXPECT_FALSE(ended);
    EXPECT_FALSE(put);
}

// Tasks handed over back to back run one after the other, and the worker is
// busy until the last has ended.
TEST(WindowWorkerTest, TasksRunInTurnAndBusyLastsUntilTheLastEnds)
{
    QObject window;
    TWindowWorker worker(&window);
    QStringList order;
    bool busyAfterFirst = false;
    int ended = 0;
    for (int i = 0; i < 2; ++i) {
        worker.run([&order, i] {
            QThread::msleep(20);
            order.append(QString::number(i));
        },
                   [&](std::exception_ptr) {
                       ++ended;
                       if (ended == 1)
                           busyAfterFirst = worker.busy();
                   });
    }
    ASSERT_TRUE(spinUntil([&] { return ended == 2; }, 30000));
    EXPECT_TRUE(busyAfterFirst);
    EXPECT_FALSE(worker.busy());
    EXPECT_EQ(order, (QStringList{"0", "1"}));
}
