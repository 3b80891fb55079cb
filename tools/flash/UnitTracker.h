#pragma once

#include "upgrade/ProbeScan.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

class IDriveList;

// The units of a station: a unit is a probe on one drive identity (its USB
// port, or its folder) from when it appears until it is gone. A probe that
// stays after its job is not a new unit, however long it stays; while its
// job runs, its drive going and coming back (the probe's own restarts) is no
// concern of the tracker's. Only once its job is over and its drive has been
// seen gone is the identity free for the next unit. For one thread.
class TUnitTracker
{
public:
    explicit TUnitTracker(IDriveList &drives);

    struct TLook
    {
        // Probes that are new units from now on, in the drive list's order;
        // each is in flight until finished() is called for it.
        QList<std::shared_ptr<TProbe>> arrived;
        // The keys of units that are over: their job had finished and
        // their drive is now gone, so the next probe there is a new unit.
        QStringList departed;
        // Drives that hold an entry under the details file's name but
        // cannot be taken for a probe; each named once while it stays.
        QList<TRefusedDrive> refused;
    };

    // One look at the drives. At most maxNew probes become units (the
    // others wait for a later look).
    TLook look(int maxNew = -1);

    // The unit's job is over; the unit lasts until its drive is gone.
    void finished(const QString &identity);

    // Units whose job has not finished.
    int inFlight() const;

    // The key a drive is followed by: its identity, or its root when the
    // layer cannot tell one.
    static QString keyOf(const TDriveInfo &drive);

private:
    enum class TState { InFlight, Done };

    static constexpr int MountEvery = 5;

    IDriveList &FDrives;
    int FLooks = 0;
    QHash<QString, TState> FUnits;
    QSet<QString> FRefused;
};
