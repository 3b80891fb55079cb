#pragma once

#include <QByteArray>
#include <QString>

// A file that records are added to at its end, each one on the disk before
// append returns, so that a crash or a power cut loses at most the record
// being written. Not for several threads at once.
class TAppendFile
{
public:
    // Opens path for appending, creating it when missing. A folder, a pipe
    // or a device is refused without blocking and before anything is
    // written. Raises EFCreateError naming the file and the reason.
    explicit TAppendFile(const QString &path);
    ~TAppendFile();
    TAppendFile(const TAppendFile &) = delete;
    TAppendFile &operator=(const TAppendFile &) = delete;

    QString path() const { return FPath; }

    // Writes bytes at the end and flushes them to the disk. Raises
    // EFWriteError naming the file and the reason.
    void append(const QByteArray &bytes);

private:
    QString FPath;
    // A descriptor on Unix, a HANDLE on Windows.
    qintptr FHandle = -1;
};
