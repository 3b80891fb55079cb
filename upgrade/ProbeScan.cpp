/*
 * Scans the removable drives for probes, reading each probe's details file and collecting, with a
 * reason, the drives that cannot be taken. It also loads the first probe, either into a record or
 * as a TProbe.
 */
#include "upgrade/ProbeScan.h"

#include "common/ErrorText.h"
#include "common/Exceptions.h"
#include "probe/CopyProperties.h"
#include "probe/ProbeDrive.h"

QString probeNotDetectedText()
{
    return QStringLiteral("QV58-Link not detected, please check if it is connected");
}

TProbesPresent probesPresent(IDriveList &drives)
{
    drives.mountCandidates(holdsProbeDetails);
    TProbesPresent present;
    for (const TDriveInfo &drive : drives.drives()) {
        if (drive.type != TDriveType::Removable)
            continue;
        // A drive without usable details is refused only when probeDetailsRefusal gives a reason;
        // with an empty reason it is passed over silently.
        if (!holdsProbeDetails(drive.root)) {
            const QString refusal = probeDetailsRefusal(drive.root);
            if (!refusal.isEmpty())
                present.refused.append({drive, refusal});
            continue;
        }
        auto probe = std::make_shared<TProbe>();
        probe->drive = drive;
        try {
            // A false read skips the drive without a refusal, while a thrown error refuses it with
            // its message.
            if (readProbeDetails(drive.root + DetailsLoadName, probe->details))
                present.probes.append(probe);
        } catch (const std::exception &error) {
            present.refused.append({drive, userMessageOf(error)});
        }
    }
    return present;
}

void loadFirstProbe(IDriveList &drives, TQV58LinkConfig &record)
{
    // The record is changed only after the probe has been found and read, so a throw leaves it as
    // it was.
    copyProperties(loadFirstProbe(drives)->details, record);
}

std::shared_ptr<TProbe> loadFirstProbe(IDriveList &drives)
{
    auto probe = std::make_shared<TProbe>();
    const QString root = findProbeDrive(drives);
    if (root.isEmpty() || !readProbeDetails(root + DetailsLoadName, probe->details))
        throw Exception(probeNotDetectedText());
    // Used when the list has no entry for root; each matching entry overwrites these, so the last
    // match wins.
    probe->drive.root = root;
    probe->drive.type = TDriveType::Removable;
    for (const TDriveInfo &drive : drives.drives()) {
        if (drive.root == root)
            probe->drive = drive;
    }
    return probe;
}
