/*
 * Exercises TUsbPortMemory, which answers the USB port behind a drive letter, against FakeDevices,
 * which stands in for the system through two callbacks: a cheap check of which disk a device path
 * opens to, and a full look-up by disk that counts each call in lookUps. The tests pin down when
 * the memory may answer from what it remembers and when it must look up again. They count
 * look-ups: once for a new device, again when another device takes the letter, again after a
 * letter is forgotten, and again after RetryUnmatched for a disk not yet found. The last test runs
 * looks and device changes on several threads at once.
 */
#include "platform/UsbPortMemory.h"

#include <gtest/gtest.h>

#include <QMap>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using TDisk = TUsbPortMemory::TDisk;

// Devices as the system would show them: each device path opens to its disk
// while the device is there; a full look-up finds the present device with
// the disk's number.
class FakeDevices
{
public:
    // QMap::insert replaces an entry already under the path, so plugging a present path again
    // gives that device a new disk and port.
    void plug(const QString &path, TDisk disk, const QString &port)
    {
        const std::lock_guard lock(FLock);
        FDevices.insert(path, {disk, port});
    }
    void unplug(const QString &path)
    {
        const std::lock_guard lock(FLock);
        FDevices.remove(path);
    }

    // Gives the disk only while the path is plugged; an unplugged path gives nullopt, as a device
    // path that no longer opens would.
    std::optional<TDisk> diskAt(const QString &path)
    {
        const std::lock_guard lock(FLock);
        const auto found = FDevices.constFind(path);
        return found == FDevices.constEnd() ? std::nullopt : std::optional<TDisk>(found->disk);
    }
    TUsbPortMemory::TFound lookUp(const TDisk &disk)
    {
        // Counted before the lock is taken; the counter is atomic, so looks from several threads
        // are all counted.
        ++lookUps;
        const std::lock_guard lock(FLock);
        // QMap walks paths in key order, so if two devices shared a disk number, the one with the
        // smaller path would be found.
        for (auto it = FDevices.cbegin(); it != FDevices.cend(); ++it)
            if (it->disk == disk)
                return {it.key(), it->port};
        // With no device holding the disk, the result is empty, and the memory then answers an
        // empty port.
        return {};
    }

    // The default time is taken at each call; tests that pass their own times step the clock
    // without sleeping.
    QString look(TUsbPortMemory &memory, const QString &letter, std::optional<TDisk> disk,
                 TUsbPortMemory::TClock::time_point now = TUsbPortMemory::TClock::now())
    {
        return memory.port(
            letter, disk, [this](const QString &path) { return diskAt(path); },
            [this](const TDisk &d) { return lookUp(d); }, now);
    }

    std::atomic<int> lookUps = 0;

private:
    struct TDevice
    {
        TDisk disk;
        QString port;
    };
    // Guards FDevices, since the churn thread plugs and unplugs while other threads look.
    std::mutex FLock;
    QMap<QString, TDevice> FDevices;
};

const TDisk Disk2{7, 2};
const QString StickA = QStringLiteral("\\\\?\\usbstor#disk&ven_a#1111&0#{53f56307}");
const QString StickB = QStringLiteral("\\\\?\\usbstor#disk&ven_b#2222&0#{53f56307}");
const QString Port3 = QStringLiteral("usb:PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)");
const QString Port4 = QStringLiteral("usb:PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)");

} // namespace

TEST(UsbPortMemory, ADeviceIsLookedUpOnceThenOnlyChecked)
{
    TUsbPortMemory memory;
    FakeDevices devices;
    devices.plug(StickA, Disk2, Port3);
    for (int look = 0; look < 50; ++look)
        ASSERT_EQ(devices.look(memory, QStringLiteral("E"), Disk2), Port3);
    // Fifty looks at one present device cost a single look-up.
    EXPECT_EQ(devices.lookUps, 1);
}

// What may change between two looks at one letter, and what the second look
// must answer.
TEST(UsbPortMemory, AnotherDeviceOnTheLetterIsLookedUpAnew)
{
    // Each case starts from StickA with Disk2 on Port3 behind E, already looked at once.
    const struct
    {
        const char *name;
        std::function<void(FakeDevices &)> change;
        TDisk diskThen;
        QString portThen;
    } cases[] = {
        {"another device, given the same disk number",
         [](FakeDevices &d) {
             // The disk number alone cannot tell the two devices apart here, yet the answer must
             // move to Port4.
             d.unplug(StickA);
             d.plug(StickB, Disk2, Port4);
         },
         Disk2, Port4},
        {"another device with another disk number",
         [](FakeDevices &d) {
             d.unplug(StickA);
             d.plug(StickB, {7, 3}, Port4);
         },
         {7, 3}, Port4},
        {"the device still there, another one now on the letter",
         [](FakeDevices &d) {
             // Plugging StickA again replaces its entry: its path still opens, but now to another
             // disk, while StickB holds Disk2.
             d.plug(StickA, {7, 5}, Port3);
             d.plug(StickB, Disk2, Port4);
         },
         Disk2, Port4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TUsbPortMemory memory;
        FakeDevices devices;
        devices.plug(StickA, Disk2, Port3);
        ASSERT_EQ(devices.look(memory, QStringLiteral("E"), Disk2), Port3);
        c.change(devices);
        EXPECT_EQ(devices.look(memory, QStringLiteral("E"), c.diskThen), c.portThen);
        // Each case has fresh memory and devices, so two means one look-up for each of its two
        // looks.
        EXPECT_EQ(devices.lookUps, 2);
    }
}

TEST(UsbPortMemory, ALetterGoneOrLeftOutIsForgotten)
{
    TUsbPortMemory memory;
    FakeDevices devices;
    devices.plug(StickA, Disk2, Port3);
    devices.plug(StickB, {7, 3}, Port4);
    ASSERT_EQ(devices.look(memory, QStringLiteral("E"), Disk2), Port3);
    ASSERT_EQ(devices.look(memory, QStringLiteral("F"), TDisk{7, 3}), Port4);
    // A look that finds no disk behind E: forgets it.
    EXPECT_EQ(devices.look(memory, QStringLiteral("E"), std::nullopt), QString());
    // E was forgotten, so this look needs a look-up: E, F and this one make three.
    EXPECT_EQ(devices.look(memory, QStringLiteral("E"), Disk2), Port3);
    EXPECT_EQ(devices.lookUps, 3);
    // A drive list without F: forgets it.
    memory.forgetAllBut({QStringLiteral("E")});
    // E survived forgetAllBut, so it costs nothing; only F is looked up again, making four.
    EXPECT_EQ(devices.look(memory, QStringLiteral("E"), Disk2), Port3);
    EXPECT_EQ(devices.look(memory, QStringLiteral("F"), TDisk{7, 3}), Port4);
    EXPECT_EQ(devices.lookUps, 4);
}

// A disk not yet in the system's list is asked for again, but not on every look.
TEST(UsbPortMemory, ADiskNotFoundIsAskedForAgainAfterAWhile)
{
    TUsbPortMemory memory;
    FakeDevices devices;
    const auto start = TUsbPortMemory::TClock::now();
    EXPECT_EQ(devices.look(memory, QStringLiteral("E"), Disk2, start), QString());
    // Half a second later, the memory still answers empty without asking again.
    EXPECT_EQ(devices.look(memory, QStringLiteral("E"), Disk2, start + std::chrono::milliseconds(500)), QString());
    EXPECT_EQ(devices.lookUps, 1);
    devices.plug(StickA, Disk2, Port3);
    // At RetryUnmatched after the first look, it asks again and finds the disk plugged in
    // meanwhile.
    EXPECT_EQ(devices.look(memory, QStringLiteral("E"), Disk2, start + TUsbPortMemory::RetryUnmatched), Port3);
    EXPECT_EQ(devices.lookUps, 2);
}

// Several probes followed at once: threads looking at their letters while
// devices come and go on another letter always get their own device's port.
TEST(UsbPortMemory, ThreadsLookingAtOnceGetTheirOwnPorts)
{
    TUsbPortMemory memory;
    FakeDevices devices;
    const QStringList letters = {QStringLiteral("E"), QStringLiteral("F"), QStringLiteral("G"),
                                 QStringLiteral("H")};
    for (int i = 0; i < letters.size(); ++i)
        devices.plug(QStringLiteral("disk%1").arg(i), {7, unsigned(i)}, QStringLiteral("usb:port%1").arg(i));
    std::atomic<int> wrong = 0;
    std::atomic<bool> done = false;
    std::thread churn([&] {
        for (int round = 0; !done; ++round) {
            // The port alternates between two values from round to round, so the memory's entry
            // for K keeps changing.
            devices.plug(QStringLiteral("comes-and-goes"), {7, 9}, QStringLiteral("usb:port%1").arg(round % 2 + 8));
            devices.look(memory, QStringLiteral("K"), TDisk{7, 9});
            devices.unplug(QStringLiteral("comes-and-goes"));
            // Drops K each round while keeping the four letters the lookers use.
            memory.forgetAllBut(letters);
        }
    });
    std::vector<std::thread> lookers;
    for (int t = 0; t < 8; ++t)
        lookers.emplace_back([&, t] {
            // Eight threads over four letters, so two threads share each letter.
            const int i = t % int(letters.size());
            for (int look = 0; look < 2000; ++look)
                if (devices.look(memory, letters.at(i), TDisk{7, unsigned(i)}) != QStringLiteral("usb:port%1").arg(i))
                    ++wrong;
        });
    for (std::thread &looker : lookers)
        looker.join();
    // Set only after every looker has finished, so the churn runs for the whole of their looking.
    done = true;
    churn.join();
    EXPECT_EQ(wrong, 0);
}
