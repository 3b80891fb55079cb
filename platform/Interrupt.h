#pragma once

// Interrupts taken as requests. While a TInterruptWatch lives, SIGINT and
// SIGTERM (on Windows: Ctrl+C, Ctrl+Break and closing the console window)
// no longer end the process at once: they are counted, and the program
// finishes what it has in hand and ends its own way. One watch at a time.
class TInterruptWatch
{
public:
    TInterruptWatch();
    // The earlier handling comes back.
    ~TInterruptWatch();
    TInterruptWatch(const TInterruptWatch &) = delete;
    TInterruptWatch &operator=(const TInterruptWatch &) = delete;

    // Interrupts since the watch began; safe from any thread.
    int count() const;
    bool requested() const { return count() > 0; }

    // The work is over. A system that holds the process only until its
    // handler returns (Windows closing the console) may end it now.
    void done();
};
