#include "platform/AppendFile.h"

#include "common/Exceptions.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

TAppendFile::TAppendFile(const QString &path)
    : FPath(path)
{
    // Non-blocking for the open alone: a pipe nobody reads would hold it.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
        throw EFCreateError(path, systemReason(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = errno;
        ::close(fd);
        throw EFCreateError(path, S_ISDIR(info.st_mode) ? QStringLiteral("It is a folder, not a regular file.")
                                  : info.st_mode ? QStringLiteral("It is a device, pipe or socket, not a regular file.")
                                                 : systemReason(error));
    }
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    FHandle = fd;
}

TAppendFile::~TAppendFile()
{
    ::close(int(FHandle));
}

void TAppendFile::append(const QByteArray &bytes)
{
    const int fd = int(FHandle);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            throw EFWriteError(FPath, systemReason(errno));
        }
        done += wrote;
    }
    if (::fsync(fd) != 0 && errno != EINVAL)
        throw EFWriteError(FPath, systemReason(errno));
}
