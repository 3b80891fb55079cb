#pragma once

#include <QByteArray>
#include <QString>

// Puts files into one folder and nowhere else: each under a fresh name of
// its own in that folder first, flushed to the disk, then renamed over the
// final name in one step, so a reader never sees half a file and a crash
// leaves the old file or the new one. A link under the final name is
// replaced, never followed.
class TFolderWriter
{
public:
    // Creates the folder when it is missing. Raises EFCreateError when it
    // cannot be made or is not a folder.
    explicit TFolderWriter(const QString &folder);

    QString folder() const { return FFolder; }
    // The path of name in the folder; name must be a plain file name.
    QString pathOf(const QString &name) const;

    // Raises EFCreateError or EFWriteError naming the file and the reason; a
    // file that was there stays as it was.
    void put(const QString &name, const QByteArray &bytes) const;

private:
    QString FFolder;
};
