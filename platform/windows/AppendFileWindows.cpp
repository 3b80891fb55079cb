#include "platform/AppendFile.h"

#include "common/Exceptions.h"
#include "common/windows/SystemError.h"

#include <windows.h>

TAppendFile::TAppendFile(const QString &path)
    : FPath(path)
{
    // Appending only: every write lands at the end, whoever else appends.
    const HANDLE handle = CreateFileW(nativePath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw EFCreateError(path, lastErrorText());
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        throw EFCreateError(path, QStringLiteral("It is a device, pipe or socket, not a regular file."));
    }
    FHandle = reinterpret_cast<qintptr>(handle);
}

TAppendFile::~TAppendFile()
{
    CloseHandle(reinterpret_cast<HANDLE>(FHandle));
}

void TAppendFile::append(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(FHandle), bytes.constData() + done, DWORD(bytes.size() - done), &wrote, nullptr))
            throw EFWriteError(FPath, lastErrorText());
        done += qsizetype(wrote);
    }
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(FHandle)))
        throw EFWriteError(FPath, lastErrorText());
}
