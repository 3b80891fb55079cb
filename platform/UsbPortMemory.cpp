#include "platform/UsbPortMemory.h"

QString TUsbPortMemory::port(const QString &letter, const std::optional<TDisk> &disk, const TDiskAt &diskAt,
                             const TLookUp &lookUp, TClock::time_point now)
{
    if (!disk) {
        const std::lock_guard lock(FLock);
        FLetters.remove(letter);
        return {};
    }
    std::optional<TRemembered> known;
    {
        const std::lock_guard lock(FLock);
        const auto found = FLetters.constFind(letter);
        if (found != FLetters.constEnd())
            known = *found;
    }
    // Checked and looked up outside the lock: one thread's look-up does not
    // hold up the looks of the others.
    if (known && known->disk == *disk) {
        if (!known->found.diskPath.isEmpty()) {
            if (diskAt(known->found.diskPath) == disk)
                return known->found.port;
        } else if (now - known->when < RetryUnmatched) {
            return known->found.port;
        }
    }
    const TRemembered looked{*disk, lookUp(*disk), now};
    const std::lock_guard lock(FLock);
    FLetters.insert(letter, looked);
    return looked.found.port;
}

void TUsbPortMemory::forgetAllBut(const QStringList &letters)
{
    const std::lock_guard lock(FLock);
    for (auto it = FLetters.begin(); it != FLetters.end();) {
        if (letters.contains(it.key()))
            ++it;
        else
            it = FLetters.erase(it);
    }
}
