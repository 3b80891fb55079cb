#include "platform/Interrupt.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<int> interrupts{0};
struct sigaction previousInt {};
struct sigaction previousTerm {};

// Only what is safe in a signal handler: one lock-free counter.
extern "C" void countInterrupt(int)
{
    interrupts.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

static_assert(std::atomic<int>::is_always_lock_free);

TInterruptWatch::TInterruptWatch()
{
    interrupts = 0;
    struct sigaction action {};
    action.sa_handler = countInterrupt;
    sigemptyset(&action.sa_mask);
    // Reads and writes in flight carry on rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
}

TInterruptWatch::~TInterruptWatch()
{
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
}

int TInterruptWatch::count() const
{
    return interrupts.load(std::memory_order_relaxed);
}

void TInterruptWatch::done()
{
}
