/*
 * TFolderWriter resolves its folder once against the current folder and creates it, then each put
 * writes the bytes to a fresh temporary file inside that folder and renames it onto the final
 * name. The name is checked before anything is created, and on any failure the temporary file is
 * removed, leaving a file already there as it was.
 */
#include "tools/flash/FolderWriter.h"

#include "catalogue/DownloadLocation.h"
#include "common/Exceptions.h"
#include "common/FileIO.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

namespace {

std::filesystem::path nativePath(const QString &path)
{
    // Passed as UTF-16, so non-ASCII names reach std::filesystem unchanged.
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdU16String());
}

} // namespace

TFolderWriter::TFolderWriter(const QString &folder)
    : FFolder(QDir::cleanPath(QDir::current().absoluteFilePath(folder)))
{
    if (!QDir().mkpath(FFolder) || !QFileInfo(FFolder).isDir())
        throw EFCreateError(FFolder, QStringLiteral("It cannot be made a folder."));
}

QString TFolderWriter::pathOf(const QString &name) const
{
    return FFolder + u'/' + name;
}

void TFolderWriter::put(const QString &name, const QByteArray &bytes) const
{
    // A name fileNameRefusal finds fault with is rejected before any file is made.
    const QString reason = fileNameRefusal(name);
    if (!reason.isEmpty())
        throw EFCreateError(pathOf(name), reason);
    const QString target = pathOf(name);
    // Made exclusively, so nothing already under that name is written through.
    QTemporaryFile part(FFolder + QStringLiteral("/.qv58link-part-XXXXXX"));
    if (!part.open())
        throw EFCreateError(target, part.errorString());
    const QString partName = part.fileName();
    // Closed so TFileWriter can open the same file by name and write it.
    part.close();
    TFileWriter writer(partName);
    writer.write(bytes);
    writer.close();
    std::error_code error;
    // The error_code form does not throw; its failure is raised as EFCreateError, and part, still
    // set to auto-remove, deletes the temporary file when it goes out of scope.
    std::filesystem::rename(nativePath(partName), nativePath(target), error);
    if (error)
        throw EFCreateError(target, QString::fromStdString(error.message()));
    // Auto-removal is turned off only once the rename succeeded, so any throw above still removes
    // the temporary file.
    part.setAutoRemove(false);
}
