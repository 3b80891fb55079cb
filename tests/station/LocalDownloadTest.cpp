#include "catalogue/ScriptedTlsServer.h"

#include "catalogue/Catalogue.h"
#include "catalogue/DownloadLimits.h"
#include "catalogue/DownloadLocation.h"
#include "catalogue/HTTPClient.h"
#include "catalogue/HTTPExceptions.h"
#include "common/ErrorText.h"
#include "common/FileIO.h"
#include "support/TestSystem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// QV58LINK_DOWNLOAD_URL as the test sets it, put back afterwards.
class ScopedLocation
{
public:
    explicit ScopedLocation(const QString &url)
    {
        qputenv("QV58LINK_DOWNLOAD_URL", url.toUtf8());
    }
    ~ScopedLocation() { qputenv("QV58LINK_DOWNLOAD_URL", FOld); }

private:
    // Initialised before the constructor body runs, so it keeps the value from before the test's
    // own qputenv.
    QByteArray FOld = qgetenv("QV58LINK_DOWNLOAD_URL");
};

QString folderUrl(const QString &folder)
{
    // The trailing slash makes the URL name the folder itself, so names can be appended straight
    // to it, as mirror + "a.dat" is below.
    return QUrl::fromLocalFile(folder + u'/').toString();
}

struct Fetched
{
    QByteArray body;
    QStringList events;
    QString error;
};

Fetched get(const QString &url, qint64 limit = downloadLimits::PackageBytes)
{
    THTTPClient http;
    Fetched fetched;
    // Each event's total or count is recorded as text: a 5000-byte file gives "begin 5000" then
    // "work 5000".
    http.OnWorkBegin = [&](THTTPClient &, TWorkMode, qint64 total) { fetched.events << QStringLiteral("begin %1").arg(total); };
    http.OnWork = [&](THTTPClient &, TWorkMode, qint64 count) { fetched.events << QStringLiteral("work %1").arg(count); };
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    try {
        http.Get(url, buffer, limit);
    } catch (...) {
        fetched.error = userMessageOf(std::current_exception());
    }
    fetched.body = buffer.data();
    return fetched;
}

} // namespace

// A download folder given as file:// serves its files as a server would,
// progress events included, within the same ceilings.
TEST(LocalDownload, ServesTheFilesOfTheFolderQV58LINK_DOWNLOAD_URLNames)
{
    QTemporaryDir dir;
    // The list's line ends in CR LF; downloadLines must hand it back without them.
    writeWholeFile(dir.filePath("filelist.txt"), "51563270_V1.10;Notes\r\n");
    // A space, '#' and "%20" in the name, each of which would mean something else in a URL's path.
    writeWholeFile(dir.filePath("51563270_V1.10 #1%20.dat"), QByteArray(5000, 'p'));
    writeWholeFile(dir.filePath("empty.dat"), {});
    // 2048 bytes, against the 1024-byte limit given for it below.
    writeWholeFile(dir.filePath("big.dat"), QByteArray(2048, 'b'));
    QDir(dir.path()).mkdir("folder.dat");
    const ScopedLocation location(folderUrl(dir.path()));

    QStringList lines;
    THTTPClient http;
    ASSERT_NO_THROW(downloadLines(http, fileListUrl(), lines));
    EXPECT_EQ(lines, QStringList{"51563270_V1.10;Notes"});

    // The name is taken as it is, not decoded as a URL's path would be.
    const Fetched package = get(upgradeFileUrl("51563270_V1.10 #1%20.dat"));
    EXPECT_EQ(package.error, QString());
    EXPECT_EQ(package.body, QByteArray(5000, 'p'));
    EXPECT_EQ(package.events, (QStringList{"begin 5000", "work 5000"}));

    const Fetched empty = get(upgradeFileUrl("empty.dat"));
    EXPECT_EQ(empty.error, QString());
    // An empty file sends no progress events at all.
    EXPECT_TRUE(empty.events.isEmpty());

    // Each expected message quotes the full path of the file in the folder.
    const struct
    {
        QString name;
        qint64 limit;
        QString error;
    } failures[] = {
        // Shown by the window as a missing resource, as a server's 404 is.
        {"missing.dat", downloadLimits::PackageBytes, "404 Not Found: no file \"" + dir.filePath("missing.dat") + "\""},
        {"big.dat", 1024, "Cannot open file \"" + dir.filePath("big.dat") + "\". It is larger than 1024 bytes, more than this file may hold."},
        {"folder.dat", downloadLimits::PackageBytes, "Cannot open file \"" + dir.filePath("folder.dat") + "\". It is a folder, not a regular file."},
    };
    for (const auto &failure : failures) {
        SCOPED_TRACE(failure.name.toStdString());
        const Fetched fetched = get(upgradeFileUrl(failure.name), failure.limit);
        EXPECT_EQ(fetched.error, failure.error);
        EXPECT_TRUE(fetched.body.isEmpty());
    }
}

// A pipe in the folder is refused at once instead of holding the download.
TEST(LocalDownload, APipeIsRefusedWithoutWaiting)
{
    if (!hasSpecialFiles())
        GTEST_SKIP() << "no FIFOs here";
    QTemporaryDir dir;
    // Nothing ever writes to the pipe, so a read that opened it and waited for a writer would
    // hang.
    ASSERT_TRUE(makeFifo(dir.filePath("pipe.dat")));
    const ScopedLocation location(folderUrl(dir.path()));
    QElapsedTimer timer;
    timer.start();
    const Fetched fetched = get(upgradeFileUrl("pipe.dat"));
    EXPECT_EQ(fetched.error, "Cannot open file \"" + dir.filePath("pipe.dat") + "\". It is a device, pipe or socket, not a regular file.");
    // Ten seconds bounds the refusal; a wait for a writer would run past it.
    EXPECT_LT(timer.elapsed(), 10000);
}

// Local files are read from the folder QV58LINK_DOWNLOAD_URL names and from
// nowhere else: not through another file:// URL, not through a name that
// leaves the folder, and not through a server's redirect.
TEST(LocalDownload, NoOtherWayLeadsToAFile)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("mirror");
    // secret.dat lies beside the mirror folder, outside the location.
    writeWholeFile(dir.filePath("secret.dat"), "secret");
    writeWholeFile(dir.filePath("mirror/a.dat"), "a");
    const QString mirror = folderUrl(dir.filePath("mirror"));

    {
        const ScopedLocation location(mirror);
        const QString secret = QUrl::fromLocalFile(dir.filePath("secret.dat")).toString();
        // A direct file URL, three ways up out of the folder, and the folder's URL in other letter
        // case; each must fail, naming the URL as given.
        for (const QString &url : {secret, mirror + "../secret.dat", mirror + "sub/../../secret.dat",
                                   mirror + "..\\secret.dat", mirror.toUpper() + "a.dat"}) {
            SCOPED_TRACE(url.toStdString());
            const Fetched fetched = get(url);
            EXPECT_TRUE(fetched.error.startsWith("Cannot open file \"" + url + "\". ")) << fetched.error.toStdString();
            EXPECT_TRUE(fetched.body.isEmpty());
        }
        // A plain name inside the folder still works, so the refusals above come from the path,
        // not from the folder.
        EXPECT_EQ(get(mirror + "a.dat").body, "a");
    }
    {
        // The location is a server's: a file URL is never read.
        const ScopedLocation location("https://127.0.0.1:9/Download/qv58link/");
        const Fetched fetched = get(mirror + "a.dat");
        EXPECT_TRUE(fetched.error.contains("Local files are only read from the folder")) << fetched.error.toStdString();
    }

    TScriptedTlsServer server;
    TTrustedCertificate trusted;
    trusted.trust(server.certificatePem());
    // The scripted HTTPS server redirects to a file inside the very folder the location names, and
    // that must still be refused.
    server.answer(httpAnswer("302 Found", "", "Location: " + (mirror + "a.dat").toUtf8() + "\r\n"));
    const ScopedLocation location(mirror);
    const Fetched redirected = get(server.url("/Download/qv58link/a.dat"));
    EXPECT_TRUE(redirected.body.isEmpty());
    EXPECT_TRUE(redirected.error.startsWith("Only HTTPS downloads are allowed.")) << redirected.error.toStdString();
}

TEST(LocalDownload, OnlyPlainFileNamesBelongInADownloadFolder)
{
    // An empty refusal means the name is accepted. COM10 passes while COM1 and lpt9 fail. A
    // reserved stem fails in any letter case and before any extension, as Aux.tar.dat shows. A
    // trailing dot or space fails, while "..dat" passes.
    const struct
    {
        QString name;
        bool plain;
    } cases[] = {
        {"51563270_V1.10.dat", true},
        {"51563270_V1.10 .dat", true},
        {"..dat", true},
        {"COM10.dat", true},
        {"console.dat", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x.dat", false},
        {"a/b.dat", false},
        {"a\\b.dat", false},
        {"/etc/x.dat", false},
        {"C:x.dat", false},
        {"a.dat:stream", false},
        {"CON", false},
        {"con.dat", false},
        {"NUL .dat", false},
        {"Aux.tar.dat", false},
        {"COM1.dat", false},
        {"lpt9.dat", false},
        {"COM\u00b9.dat", false},
        {"a\nb.dat", false},
        {"a\x1b[2J.dat", false},
        {"a\u0085.dat", false},
        {"a?.dat", false},
        {"a*.dat", false},
        {"a|b.dat", false},
        {"x.dat.", false},
        {"x.dat ", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(fileNameRefusal(c.name).isEmpty(), c.plain) << fileNameRefusal(c.name).toStdString();
    }
}
