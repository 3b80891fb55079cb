#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

// The USB port of each drive letter's device, looked up once when the device
// arrives and then only checked, for a wait that looks at the drives many
// times a second while a look-up walks the system's whole list of disks.
//
// A letter leads to a disk by its disk number, which Windows gives the next
// device again once a device has gone: the number alone cannot tell a new
// device on the letter from the old one. What does is the disk's own device
// path, which holds the device's instance ID: each look checks that the path
// looked up still opens and still has the letter's disk number. A device
// that goes leaves its path dead; another device has another path.
// Safe to call from several threads at once.
class TUsbPortMemory
{
public:
    // A disk's type and number, as the system numbers disks.
    struct TDisk
    {
        unsigned long type = 0;
        unsigned long number = 0;
        bool operator==(const TDisk &) const = default;
    };
    // What a full look-up found: the disk's device path (empty when no disk
    // had the number) and its USB port (empty when none is told).
    struct TFound
    {
        QString diskPath;
        QString port;
    };
    using TClock = std::chrono::steady_clock;
    // The disk at a device path, if it opens.
    using TDiskAt = std::function<std::optional<TDisk>(const QString &devicePath)>;
    using TLookUp = std::function<TFound(const TDisk &disk)>;

    // A letter whose disk was not found is looked up again after this long:
    // a disk that has just arrived may not be listed yet.
    static constexpr std::chrono::seconds RetryUnmatched{2};

    // The port of the device on letter, whose volume is on disk (nothing when
    // the letter leads to no disk, which forgets the letter).
    QString port(const QString &letter, const std::optional<TDisk> &disk, const TDiskAt &diskAt,
                 const TLookUp &lookUp, TClock::time_point now = TClock::now());
    // Forgets every letter but those given: drives gone from the list.
    void forgetAllBut(const QStringList &letters);

private:
    struct TRemembered
    {
        TDisk disk;
        TFound found;
        TClock::time_point when;
    };
    std::mutex FLock;
    QHash<QString, TRemembered> FLetters;
};
