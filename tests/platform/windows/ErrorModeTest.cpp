// A drive without a medium or a file that cannot be opened must come back to
// the tool as an error, never as the system's own "There is no disk in the
// drive" box: what each program asks of Windows at start and what each thread
// that touches drives asks, read back as Windows keeps it.
#include "common/Exceptions.h"
#include "common/FileIO.h"
#include "common/ProcessStart.h"
#include "platform/FileSystem.h"
#include "platform/SystemDrives.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <windows.h>

namespace {

constexpr UINT Quiet = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

} // namespace

TEST(ErrorMode, EveryProgramAsksForErrorsInsteadOfBoxes)
{
    const UINT kept = ::GetErrorMode();
    ::SetErrorMode(0);
    const UINT before = ::GetErrorMode();
    prepareProcess();
    const UINT after = ::GetErrorMode();
    ::SetErrorMode(kept);
    EXPECT_EQ(before & Quiet, 0u);
    EXPECT_EQ(after & Quiet, Quiet) << std::hex << after;
}

// Each way the tool touches a drive, on a thread that starts without the
// setting, as a thread of the system's or a library's would; the details file
// is missing, which is an error of its own.
TEST(ErrorMode, EachThreadThatTouchesADriveAsksForErrorsInsteadOfBoxes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString root = QDir::fromNativeSeparators(folder.path()) + u'/';
    const struct
    {
        const char *name;
        std::function<void()> touch;
    } cases[] = {
        {"a look at the drive letters", [] { makeSystemDriveList()->drives(); }},
        {"a look for the details file", [&] { findEntry(root + QStringLiteral("DETAILS.txt")); }},
        {"reading the details file", [&] { readFileInRoot(root, QStringLiteral("DETAILS.txt"), 4096); }},
        {"writing a file onto the drive", [&] { createFileInRoot(root, QStringLiteral("image.hex")).close(); }},
        {"reading a file", [&] { readWholeFile(root + QStringLiteral("image.hex"), 4096); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DWORD before = ~DWORD(0);
        DWORD after = 0;
        std::thread thread([&] {
            ::SetThreadErrorMode(0, nullptr);
            before = ::GetThreadErrorMode();
            // Whether the touch succeeds does not matter here.
            try {
                c.touch();
            } catch (const Exception &) {
            }
            after = ::GetThreadErrorMode();
        });
        thread.join();
        EXPECT_EQ(before & Quiet, 0u);
        EXPECT_EQ(after & Quiet, Quiet) << std::hex << after;
    }
}
