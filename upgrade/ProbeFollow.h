#pragma once

#include <QString>

#include <functional>

class IClock;
class IDriveList;

// How a wait after a restart ends.
enum class TRestartWait {
    // 2000 ms of sleep, then up to 5000 ms of polling until the probe is seen.
    Settle,
    // The same maxima, but over as soon as the probe's drive has gone and is
    // back; a drive that does not seem to go within 2000 ms is then waited
    // for as Settle would.
    Follow,
};

// The root of the drive that identity names now, when it is a removable
// drive holding the probe's details; empty otherwise. A probe whose drive
// has no identity is followed by its root instead. Asks the list afresh,
// after letting it mount the candidates nobody has mounted.
QString followedProbeRoot(IDriveList &drives, const QString &identity, const QString &root);

// Waits for a probe told to restart until present() says it is back or the
// wait's window has passed; progress hears the milliseconds waited so far at
// each poll. Returns the milliseconds the whole wait took. Unsigned
// differences throughout: a wrap of the tick counter is harmless.
quint32 waitAfterRestart(IClock &clock, TRestartWait wait, const std::function<bool()> &present,
                         const std::function<void(quint32 elapsedMs)> &progress = {});
