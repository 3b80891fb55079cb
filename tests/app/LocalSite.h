#pragma once

#include "common/FileIO.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#ifndef Q_OS_WIN
#include "tools/serve/FileServer.h"
#include "tools/serve/SelfSignedCertificate.h"

#include <QThread>

#include <memory>
#include <thread>
#endif

// A download location on this machine: the files put below a temporary
// folder, the tool pointed at them through QV58LINK_DOWNLOAD_URL for the
// site's lifetime. On Linux the folder is served over HTTPS on 127.0.0.1, the
// certificate trusted through SSL_CERT_FILE. The Windows build has no such
// server: there the folder itself is the location, as a file:// URL, which the
// tool reads as it would a download (a missing file is the server's 404), so
// a test sees the same lines and messages; only stopping the site has no
// counterpart there.
class LocalSite
{
public:
    LocalSite()
    {
        QDir(FRoot.path()).mkpath(QStringLiteral("Download/qv58link"));
        FOldUrl = qgetenv("QV58LINK_DOWNLOAD_URL");
        FOldCert = qgetenv("SSL_CERT_FILE");
#ifndef Q_OS_WIN
        FServer = std::make_unique<TFileServer>(FRoot.path(), FCertificate);
        writeWholeFile(FRoot.filePath(QStringLiteral("cert.pem")), FCertificate.certificatePem());
        FPort = FServer->bind(0);
        FThread = std::thread([this] { FServer->run(); });
        while (!FServer->isRunning())
            QThread::msleep(5);
        qputenv("SSL_CERT_FILE", QFile::encodeName(FRoot.filePath(QStringLiteral("cert.pem"))));
#endif
        qputenv("QV58LINK_DOWNLOAD_URL", baseUrl().toUtf8());
    }

    ~LocalSite()
    {
#ifndef Q_OS_WIN
        stop();
#endif
        qputenv("QV58LINK_DOWNLOAD_URL", FOldUrl);
        qputenv("SSL_CERT_FILE", FOldCert);
    }

    QString baseUrl() const
    {
#ifndef Q_OS_WIN
        return QStringLiteral("https://localhost:%1/Download/qv58link/").arg(FPort);
#else
        return QUrl::fromLocalFile(folder() + QLatin1Char('/')).toString();
#endif
    }

    // Puts a file at the download location.
    void put(const QString &name, const QByteArray &content) const
    {
        writeWholeFile(folder() + QLatin1Char('/') + name, content);
    }
    void remove(const QString &name) const { QFile::remove(folder() + QLatin1Char('/') + name); }

#ifndef Q_OS_WIN
    // Ends the server: later downloads find nobody listening.
    void stop()
    {
        if (FThread.joinable()) {
            FServer->stop();
            FThread.join();
        }
    }
#endif

private:
    QString folder() const { return FRoot.filePath(QStringLiteral("Download/qv58link")); }

    QTemporaryDir FRoot;
    QByteArray FOldUrl;
    QByteArray FOldCert;
#ifndef Q_OS_WIN
    TSelfSignedCertificate FCertificate;
    std::unique_ptr<TFileServer> FServer;
    quint16 FPort = 0;
    std::thread FThread;
#endif
};
