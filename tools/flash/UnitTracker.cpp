/*
 * Decides which removable drives are new probe units, which finished units have left, and which
 * drives to refuse. look mounts candidate drives every few calls and drops Done units whose key
 * has disappeared. It then takes new drives whose probe details read, marking them InFlight.
 * finished marks a unit Done so that a later look can report its departure. FRefused remembers the
 * keys already reported, so each refused drive is named once while present.
 */
#include "tools/flash/UnitTracker.h"

#include "common/ErrorText.h"
#include "platform/DriveList.h"
#include "probe/ProbeDrive.h"

TUnitTracker::TUnitTracker(IDriveList &drives)
    : FDrives(drives)
{
}

QString TUnitTracker::keyOf(const TDriveInfo &drive)
{
    return drive.identity.isEmpty() ? drive.root : drive.identity;
}

TUnitTracker::TLook TUnitTracker::look(int maxNew)
{
    // Mounting asks the automounter over the system bus: about once a
    // second is soon enough for a drive nobody mounted.
    if (FLooks++ % MountEvery == 0)
        FDrives.mountCandidates(holdsProbeDetails);
    QList<TDriveInfo> present;
    QSet<QString> keys;
    for (const TDriveInfo &drive : FDrives.drives()) {
        if (drive.type != TDriveType::Removable)
            continue;
        present.append(drive);
        keys.insert(keyOf(drive));
    }
    TLook look;
    // A finished unit whose drive is gone is over; one in flight is its
    // job's to follow.
    for (auto unit = FUnits.begin(); unit != FUnits.end();) {
        if (unit.value() == TState::Done && !keys.contains(unit.key())) {
            look.departed.append(unit.key());
            unit = FUnits.erase(unit);
        } else {
            ++unit;
        }
    }
    // Refusals of drives that are gone are forgotten, so a refused drive plugged in again is named
    // again.
    FRefused.intersect(keys);

    for (const TDriveInfo &drive : present) {
        const QString key = keyOf(drive);
        // This also skips a second drive with the same key in one look, because the first was
        // already inserted.
        if (FUnits.contains(key))
            continue;
        // A negative maxNew sets no cap and 0 takes none. With maxNew 2 and three new probes, the
        // first two in list order are taken and the third waits.
        if (maxNew >= 0 && look.arrived.size() >= maxNew)
            break;
        if (!holdsProbeDetails(drive.root)) {
            const QString refusal = probeDetailsRefusal(drive.root);
            // An empty refusal means no details entry at all, so the drive is passed over
            // silently.
            if (!refusal.isEmpty() && !FRefused.contains(key)) {
                FRefused.insert(key);
                look.refused.append({drive, refusal});
            }
            continue;
        }
        auto probe = std::make_shared<TProbe>();
        probe->drive = drive;
        try {
            // Gone again since the look: perhaps at the next one.
            if (!readProbeDetails(drive.root + DetailsLoadName, probe->details))
                continue;
        } catch (const std::exception &error) {
            if (!FRefused.contains(key)) {
                FRefused.insert(key);
                look.refused.append({drive, userMessageOf(error)});
            }
            continue;
        }
        // A key that now reads cleanly is cleared, so a later refusal of it is named again.
        FRefused.remove(key);
        FUnits.insert(key, TState::InFlight);
        look.arrived.append(probe);
    }
    return look;
}

void TUnitTracker::finished(const QString &identity)
{
    const auto unit = FUnits.find(identity);
    if (unit != FUnits.end())
        unit.value() = TState::Done;
}

int TUnitTracker::inFlight() const
{
    int count = 0;
    for (const TState state : FUnits) {
        if (state == TState::InFlight)
            ++count;
    }
    return count;
}
