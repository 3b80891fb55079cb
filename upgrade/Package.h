#pragma once

#include "package/UpgradeFile.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QBuffer;
class THTTPClient;

// A package ready to flash: its bytes and the reader that deciphered them,
// once. Nothing changes it once made, so probes flashed on several threads
// may share one.
class TUpgradePackage
{
public:
    // Raises "Invalid upgrade file!" unless bytes are a valid package, or the
    // reader's own error for one cut short.
    explicit TUpgradePackage(const QByteArray &bytes);

    const QByteArray &bytes() const { return FBytes; }
    const TUpgradeFile &file() const { return FFile; }

private:
    QByteArray FBytes;
    TUpgradeFile FFile;
};

using TPackage = std::shared_ptr<const TUpgradePackage>;

// A body's bytes as a download reads them: done of total (0 when no length
// is announced). Each body the client reads (a redirect's or an error
// page's too) starts again with 0 of its announced length; a block always
// brings at least one byte.
using TDownloadProgress = std::function<void(qint64 done, qint64 total)>;

// Downloads the package at url into buffer (emptied first), within the
// package ceiling, telling progress of each body. The client's own progress
// handlers still run first, and are its only ones again when it returns.
void downloadPackage(THTTPClient &http, const QString &url, QBuffer &buffer, const TDownloadProgress &progress);
