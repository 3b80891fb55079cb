/*
 * Runs tasks on a thread of its own, in the order they were given, through queued calls to a
 * context object living on that thread. Each result comes back to the window's thread through a
 * queued call, where FPending drops and done runs. Once the destructor sets FStopping, queued
 * window calls do nothing and ask() returns false.
 */
#include "app/WindowWorker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

TWindowWorker::TWindowWorker(QObject *window)
    : FWindow(window)
{
    FThread.setObjectName(QStringLiteral("window worker"));
    // Moving FContext onto FThread makes every lambda queued to it run there, one at a time.
    FContext = new QObject;
    FContext->moveToThread(&FThread);
    FThread.start();
}

TWindowWorker::~TWindowWorker()
{
    FStopping = true;
    FThread.quit();
    // A task blocked in ask() waits for the window's thread: hand it the
    // window's calls (which decline now) until the thread has ended.
    while (!FThread.wait(QDeadlineTimer(20)))
        QCoreApplication::sendPostedEvents(FWindow, QEvent::MetaCall);
    // Drops window calls queued after the last wait, so none runs once the worker is gone.
    QCoreApplication::removePostedEvents(FWindow, QEvent::MetaCall);
    delete FContext;
}

void TWindowWorker::run(std::function<void()> task, std::function<void(std::exception_ptr)> done)
{
    // Raised before queueing and lowered only on the window's thread, so busy() holds until done
    // has run.
    ++FPending;
    QMetaObject::invokeMethod(
        FContext,
        [this, task = std::move(task), done = std::move(done)] {
            std::exception_ptr error;
            try {
                task();
            } catch (...) {
                error = std::current_exception();
            }
            QMetaObject::invokeMethod(
                FWindow,
                [this, done, error] {
                    // While stopping, FPending is not lowered and done is not called.
                    if (FStopping)
                        return;
                    --FPending;
                    done(error);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void TWindowWorker::post(std::function<void()> call)
{
    QMetaObject::invokeMethod(
        FWindow,
        [this, call = std::move(call)] {
            if (!FStopping)
                call();
        },
        Qt::QueuedConnection);
}

bool TWindowWorker::ask(std::function<bool()> question)
{
    if (FStopping)
        return false;
    bool answer = false;
    QMetaObject::invokeMethod(
        FWindow, [this, &question] { return !FStopping && question(); }, Qt::BlockingQueuedConnection, &answer);
    return answer;
}
