#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The USB port of the volume with that drive letter root ("E:\"), as
// usbPortLocation gives it; empty when Windows does not tell it or the drive
// is on no USB device. Walks the system's list of disks: milliseconds to tens
// of milliseconds on a real machine.
QString usbPortOfVolume(const QString &root);

// The same, looked up once per device that arrives on the letter and then
// only checked (TUsbPortMemory). Safe to call from several threads at once.
QString rememberedUsbPortOfVolume(const QString &root);
// How many times the system's list of disks has been walked, for the
// benchmark.
quint64 usbPortLookUps();
// Drops what is remembered for every letter but those given: drives that
// are gone, so that a device coming back is looked up afresh.
void forgetUsbPortsExcept(const QStringList &roots);
