/*
 * Finds a followed probe's drive again, and waits for a restarted probe to come back by polling a
 * caller's presence test against the injected clock.
 */
#include "upgrade/ProbeFollow.h"

#include "platform/Clock.h"
#include "platform/DriveList.h"
#include "probe/ProbeDrive.h"

QString followedProbeRoot(IDriveList &drives, const QString &identity, const QString &root)
{
    // With neither an identity nor a root there is nothing to follow, and the drive list is not
    // touched.
    if (identity.isEmpty() && root.isEmpty())
        return {};
    drives.mountCandidates(holdsProbeDetails);
    for (const TDriveInfo &drive : drives.drives()) {
        // The identity decides whenever there is one; the root is compared only when no identity
        // is given.
        const bool same = identity.isEmpty() ? drive.root == root : drive.identity == identity;
        if (same && drive.type == TDriveType::Removable && holdsProbeDetails(drive.root))
            return drive.root;
    }
    return {};
}

quint32 waitAfterRestart(IClock &clock, TRestartWait wait, const std::function<bool()> &present,
                         const std::function<void(quint32 elapsedMs)> &progress)
{
    const quint32 began = clock.tickCount();
    if (wait == TRestartWait::Settle) {
        waitForProbe(clock, [&] {
            if (progress)
                progress(clock.tickCount() - began);
            return present();
        });
        return clock.tickCount() - began;
    }
    bool gone = false;
    for (;;) {
        const bool here = present();
        const quint32 elapsed = clock.tickCount() - began;
        if (progress)
            progress(elapsed);
        // Follow ends once the probe was seen gone and is back, or is present after the settle
        // time; absent at the 800 ms poll and present at the 1200 ms poll returns 1200.
        if (here && (gone || elapsed >= ProbeSettleMs))
            return elapsed;
        gone = gone || !here;
        if (elapsed >= ProbeSettleMs + ProbePollWindowMs)
            return elapsed;
        clock.sleep(ProbePollPauseMs);
    }
}
