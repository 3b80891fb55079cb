#include "platform/Interrupt.h"

#include <gtest/gtest.h>

#include <csignal>

// While a watch lives, SIGINT and SIGTERM are counted instead of ending the
// process; once it is gone they are handled as they were before it.
TEST(Interrupt, SignalsAreCountedWhileAWatchLives)
{
    const auto before = std::signal(SIGTERM, SIG_IGN);
    {
        TInterruptWatch watch;
        EXPECT_FALSE(watch.requested());
        std::raise(SIGINT);
        EXPECT_EQ(watch.count(), 1);
        std::raise(SIGTERM);
        EXPECT_EQ(watch.count(), 2);
        EXPECT_TRUE(watch.requested());
        watch.done();
    }
    EXPECT_EQ(std::signal(SIGTERM, before), SIG_IGN);

    TInterruptWatch again;
    EXPECT_EQ(again.count(), 0);
}
