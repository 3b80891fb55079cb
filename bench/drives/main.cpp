// The cost of one look at the machine's drives, which a wait for the probe
// repeats about fifty times a second: with every removable drive's USB port
// looked up anew on each look (as the tool did before), and with the port
// looked up once per device and then only checked. Both in the same run,
// round after round, on the drives of the machine (or Wine folder) it runs
// on; a removable drive (a USB stick, a card reader) makes the difference.
// Prints the time per look both ways, how often each walked the system's list
// of disks, and the ratio of the times. Under Wine the walk is cheap (Wine
// lists no disks): the times there show the rest of a look, the walks what a
// real machine saves.
//
//   bench_drive_look [looks per round, default 200]

#include "common/ProcessStart.h"
#include "platform/SystemDrives.h"
#include "platform/windows/UsbPortWindows.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int Rounds = 5;

struct TCost
{
    qint64 nanoseconds = -1; // per look, the best round: the least disturbed
    quint64 walks = 0;       // walks of the system's disk list
    qint64 looks = 0;
};

// One round of looks one way, added to its cost.
void round(IDriveList &list, int looks, bool lookUpAnew, TCost &cost)
{
    QElapsedTimer timer;
    qint64 spent = 0;
    const quint64 walksBefore = usbPortLookUps();
    for (int look = 0; look < looks; ++look) {
        if (lookUpAnew)
            forgetUsbPortsExcept({});
        timer.start();
        list.drives();
        spent += timer.nsecsElapsed();
    }
    cost.walks += usbPortLookUps() - walksBefore;
    cost.looks += looks;
    const qint64 each = spent / looks;
    cost.nanoseconds = cost.nanoseconds < 0 ? each : std::min(cost.nanoseconds, each);
}

} // namespace

int main(int argc, char **argv)
{
    prepareProcess();
    const int looks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const auto list = makeSystemDriveList();
    int removable = 0;
    int withPort = 0;
    for (const TDriveInfo &drive : list->drives()) {
        if (drive.type != TDriveType::Removable)
            continue;
        ++removable;
        withPort += drive.portUnknown ? 0 : 1;
        std::printf("removable drive %s: %s\n", qPrintable(drive.root),
                    drive.portUnknown ? "no USB port known" : qPrintable(drive.identity));
    }
    std::printf("drives: %d removable, %d with a USB port; %d rounds of %d looks\n", removable, withPort, Rounds,
                looks);
    // Round after round, the two ways in turn: whatever the machine does
    // meanwhile weighs on both alike.
    TCost before;
    TCost after;
    for (int r = 0; r < Rounds; ++r) {
        round(*list, looks, true, before);
        round(*list, looks, false, after);
    }
    std::printf("one look, each port looked up anew: %.1f us, %.3f walks of the disk list\n",
                before.nanoseconds / 1000.0, double(before.walks) / double(before.looks));
    std::printf("one look, ports remembered:         %.1f us, %.3f walks of the disk list\n",
                after.nanoseconds / 1000.0, double(after.walks) / double(after.looks));
    std::printf("ratio (anew / remembered): %.2f\n",
                after.nanoseconds > 0 ? double(before.nanoseconds) / double(after.nanoseconds) : 0.0);
    return 0;
}
