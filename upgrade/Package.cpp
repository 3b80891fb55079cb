/*
 * Turns package bytes into a checked upgrade package, and downloads package bytes while passing on
 * the client's progress. The constructor keeps the bytes and has TUpgradeFile read them from an
 * in-memory buffer. It throws when the reader judges them invalid. downloadPackage empties the
 * buffer and installs TProgressHandlers for exactly the length of the Get, so the client's
 * previous handlers come back whether Get returns or throws.
 */
#include "upgrade/Package.h"

#include "catalogue/DownloadLimits.h"
#include "catalogue/HTTPClient.h"
#include "common/Exceptions.h"

#include <QBuffer>

namespace {

TUpgradeFile readerOf(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    return TUpgradeFile(buffer);
}

// progress hears of the client's progress for one request, after the
// client's own handlers, which are left as they were on every way out.
class TProgressHandlers
{
public:
    TProgressHandlers(THTTPClient &http, const TDownloadProgress &progress)
        : FHttp(http)
        , FOnWorkBegin(http.OnWorkBegin)
        , FOnWork(http.OnWork)
    {
        // Both handlers capture progress by reference and this by pointer, so they are only valid
        // while this object lives; that is why copying is deleted.
        http.OnWorkBegin = [this, &progress](THTTPClient &sender, TWorkMode mode, qint64 total) {
            if (FOnWorkBegin)
                FOnWorkBegin(sender, mode, total);
            // OnWork only gets a count, so the total is kept here: a body announcing 500 bytes
            // reports 0 of 500, then 200 of 500.
            FTotal = total;
            if (progress)
                progress(0, total);
        };
        http.OnWork = [this, &progress](THTTPClient &sender, TWorkMode mode, qint64 count) {
            if (FOnWork)
                FOnWork(sender, mode, count);
            if (progress)
                progress(count, FTotal);
        };
    }
    ~TProgressHandlers()
    {
        FHttp.OnWorkBegin = std::move(FOnWorkBegin);
        FHttp.OnWork = std::move(FOnWork);
    }
    TProgressHandlers(const TProgressHandlers &) = delete;
    TProgressHandlers &operator=(const TProgressHandlers &) = delete;

private:
    THTTPClient &FHttp;
    decltype(THTTPClient::OnWorkBegin) FOnWorkBegin;
    decltype(THTTPClient::OnWork) FOnWork;
    qint64 FTotal = 0;
};

} // namespace

TUpgradePackage::TUpgradePackage(const QByteArray &bytes)
    : FBytes(bytes)
    , FFile(readerOf(bytes))
{
    if (!FFile.valid())
        throw Exception(QStringLiteral("Invalid upgrade file!"));
}

void downloadPackage(THTTPClient &http, const QString &url, QBuffer &buffer, const TDownloadProgress &progress)
{
    http.setContentType(QStringLiteral("application/x-www-form-urlencoded"));
    buffer.buffer().clear();
    buffer.seek(0);
    const TProgressHandlers handlers(http, progress);
    http.Get(url, buffer, downloadLimits::PackageBytes);
}
