#include "platform/Interrupt.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<int> interrupts{0};
HANDLE finished = nullptr;

// Runs on a thread of its own that the system starts. Ctrl+C and Ctrl+Break
// are only counted. For a closed console, a log-off or a shutdown the
// process ends as soon as this returns, so it waits until the work is done
// (the system gives it a few seconds at most).
BOOL WINAPI onConsoleEvent(DWORD event)
{
    interrupts.fetch_add(1);
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        if (finished)
            WaitForSingleObject(finished, INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

TInterruptWatch::TInterruptWatch()
{
    interrupts = 0;
    finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

TInterruptWatch::~TInterruptWatch()
{
    done();
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

int TInterruptWatch::count() const
{
    return interrupts.load();
}

void TInterruptWatch::done()
{
    if (finished)
        SetEvent(finished);
}
