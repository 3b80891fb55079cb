#include "common/ProcessStart.h"

#include <QByteArray>
#include <QtGlobal>

#include <windows.h>

namespace {

// Errors that the system would otherwise answer with a box of its own: a
// drive without a medium, a file it cannot open.
constexpr UINT QuietErrors = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

} // namespace

void prepareProcess()
{
    // With MinGW, the per-thread stack that PCRE2's JIT keeps for
    // QRegularExpression is freed at thread exit by a destructor that
    // crashes: each worker thread that had matched a pattern took the process
    // down as it ended. The tool's patterns are short; the interpreter
    // matches them fast enough.
    qputenv("QT_ENABLE_REGEXP_JIT", QByteArray("0"));
    ::SetErrorMode(::GetErrorMode() | QuietErrors);
    prepareDriveThread();
}

void prepareDriveThread()
{
    const DWORD mode = ::GetThreadErrorMode();
    if ((mode & QuietErrors) != QuietErrors)
        ::SetThreadErrorMode(mode | QuietErrors, nullptr);
}
