#pragma once

#include <QObject>
#include <QThread>

#include <atomic>
#include <exception>
#include <functional>

// The window's long work (downloads, waits for the probe) runs on one thread
// of its own, one task at a time, while the window's thread stays free to
// paint and answer. What a task reports comes back to the window through
// queued calls; a question waits on the worker until the window has answered.
class TWindowWorker final : public QObject
{
public:
    // window receives every call back; it must outlive this worker.
    explicit TWindowWorker(QObject *window);
    // Lets the running task finish: a probe is never left half-written. The
    // window is answering nothing meanwhile, so a question the task asks now
    // is declined and its lines are dropped.
    ~TWindowWorker() override;

    TWindowWorker(const TWindowWorker &) = delete;
    TWindowWorker &operator=(const TWindowWorker &) = delete;

    // From the window's thread: runs task on the worker (after those run
    // before it), then done on the window's thread with what the task raised
    // (null when it returned).
    void run(std::function<void()> task, std::function<void(std::exception_ptr)> done);

    // True from run() until the done of every task so far has been called.
    bool busy() const { return FPending > 0; }

    // From the worker: queues call onto the window's thread and goes on.
    void post(std::function<void()> call);

    // From the worker: runs question on the window's thread and waits for its
    // answer; false when the window is going away.
    bool ask(std::function<bool()> question);

private:
    QObject *FWindow;
    QThread FThread;
    QObject *FContext = nullptr;
    int FPending = 0;
    std::atomic<bool> FStopping = false;
};
