/*
 * Builds the catalogue and package URLs from the download location, which an environment variable
 * may replace. It turns a file: URL into a local path only when that variable itself names a local
 * folder and the URL continues it with one plain file name. Every refusal is raised as EFOpenError
 * naming the URL.
 */
#include "catalogue/DownloadLocation.h"

#include "common/Exceptions.h"

#include <QUrl>

QString baseUrl()
{
    const QString overridden = qEnvironmentVariable("QV58LINK_DOWNLOAD_URL");
    // An empty value counts as unset. Names are appended with no separator, so a location without
    // a final "/" joins the name onto its last segment.
    return overridden.isEmpty() ? QStringLiteral(QV58LINK_DOWNLOAD_URL_DEFAULT) : overridden;
}

QString fileListUrl()
{
    return baseUrl() + QStringLiteral("filelist.txt");
}

QString upgradeFileUrl(const QString &upgradeFileName)
{
    return baseUrl() + upgradeFileName;
}

bool isFileUrl(const QString &url)
{
    return url.startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
}

QString localDownloadPath(const QString &url)
{
    const QString location = qEnvironmentVariable("QV58LINK_DOWNLOAD_URL");
    const QString refused = QStringLiteral("Local files are only read from the folder QV58LINK_DOWNLOAD_URL names.");
    if (!isFileUrl(location) || !url.startsWith(location))
        throw EFOpenError(url, refused);
    const QUrl folder(location);
    if (!folder.isValid() || !folder.isLocalFile() || folder.toLocalFile().isEmpty())
        throw EFOpenError(url, QStringLiteral("QV58LINK_DOWNLOAD_URL is not the URL of a local folder."));
    const QString name = url.mid(location.size());
    const QString reason = fileNameRefusal(name);
    if (!reason.isEmpty())
        throw EFOpenError(url, reason);
    return folder.toLocalFile() + name;
}

QString fileNameRefusal(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("The name is empty.");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("The name is a folder's.");
    for (const QChar c : name) {
        const char16_t code = c.unicode();
        // C0 controls, DEL and C1 controls.
        if (code < 0x20 || code == 0x7f || (code >= 0x80 && code <= 0x9f))
            return QStringLiteral("The name holds a control character.");
        if (code == u'/' || code == u'\\')
            return QStringLiteral("The name holds a folder separator.");
        if (code == u':')
            return QStringLiteral("The name holds a colon, which names a drive or a stream on Windows.");
        if (QStringView(u"<>\"|?*").contains(c))
            return QStringLiteral("The name holds a character Windows does not allow in a file name.");
    }
    // Windows takes these for devices whatever follows the first dot, and
    // ignores spaces before it.
    QString stem = name.section(u'.', 0, 0);
    // For example, "con .txt" gives the stem "con ", then "CON" below, and is refused.
    while (stem.endsWith(u' '))
        stem.chop(1);
    stem = stem.toUpper();
    static const QStringList devices{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                     QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    // Exactly four characters, COM or LPT followed by 1 to 9 or a superscript 1 to 3: "lpt².log"
    // is refused, while "COM0" and "COM10" pass.
    const bool numbered = stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))
        && (QStringView(u"123456789\u00b9\u00b2\u00b3").contains(stem.at(3)));
    if (devices.contains(stem) || numbered)
        return QStringLiteral("The name is a device's on Windows.");
    if (name.endsWith(u'.') || name.endsWith(u' '))
        return QStringLiteral("The name ends in a dot or a space, which Windows drops.");
    return QString();
}
