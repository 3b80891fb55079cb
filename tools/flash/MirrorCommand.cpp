/*
 * Mirrors the download catalogue and its packages into a local folder. run fetches the catalogue,
 * collects the unique package names for the requested HIC IDs and drops names the folder cannot
 * hold. It then fetches and checks each package, keeping any already present and valid. Package
 * bytes are validated by constructing TUpgradePackage before TFolderWriter stores them, and the
 * catalogue is written only after every package has been tried. The exit code reflects failed
 * packages, while skipped names only produce a warning.
 */
#include "tools/flash/MirrorCommand.h"

#include "catalogue/DownloadLimits.h"
#include "catalogue/DownloadLocation.h"
#include "catalogue/HTTPClient.h"
#include "catalogue/VersionInfo.h"
#include "common/FileIO.h"
#include "common/StrUtils.h"
#include "common/TextFile.h"
#include "tools/flash/CommandSupport.h"
#include "tools/flash/FolderWriter.h"
#include "upgrade/CatalogueEntries.h"
#include "upgrade/Package.h"

#include <QBuffer>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString Hic = QStringLiteral("hic");
const QString CatalogueName = QStringLiteral("filelist.txt");

QByteArray fetch(THTTPClient &http, const QString &url, qint64 limit)
{
    // The buffer writes straight into bytes, so the array returned holds everything Get stored.
    // Anything Get raises passes on to the caller.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    http.Get(url, buffer, limit);
    return bytes;
}

// A package already in the folder that the package reader accepts, as a
// file of its own (a link there is replaced, not trusted).
bool holdsValidPackage(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return false;
    try {
        // Constructing the package is the whole check. Any exception, from reading the file or
        // from the reader, counts as not valid and leads to a fresh download.
        TUpgradePackage package(readWholeFile(path, downloadLimits::PackageBytes));
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

QString TMirrorCommand::description() const
{
    return QStringLiteral("Copies the catalogue and its packages into DIR, which QV58LINK_DOWNLOAD_URL=file:///DIR/ "
                          "then serves.");
}

QList<QCommandLineOption> TMirrorCommand::options() const
{
    return {QCommandLineOption(Hic, QStringLiteral("Only the packages for this HIC ID; may be given again."),
                               QStringLiteral("ID"))};
}

int TMirrorCommand::run(const QCommandLineParser &parser, TCommandContext &context)
{
    QTextStream &out = context.out;
    QTextStream &err = context.err;
    // This list is empty when --hic is not given, and then every catalogue entry is taken.
    const QStringList hicIds = parser.values(Hic);
    const TFolderWriter folder(parser.positionalArguments().first());

    THTTPClient http;
    const QByteArray catalogue = fetch(http, fileListUrl(), downloadLimits::CatalogueBytes);
    QStringList names;
    int skipped = 0;
    for (const QString &line : decodeTextLines(catalogue)) {
        const TVersionInfo entry = parseVersionInfo(line);
        if (!hicIds.isEmpty()
            && std::none_of(hicIds.begin(), hicIds.end(), [&](const QString &id) { return sameText(id, entry.HICID); }))
            continue;
        const QString name = packageFileName(entry);
        // Several entries can name the same file. The first one is kept and the rest are dropped
        // without being counted.
        if (names.contains(name))
            continue;
        // The name becomes a file in the folder: one that would land
        // elsewhere, or that some system cannot hold, is never written.
        const QString refusal = fileNameRefusal(name);
        if (!refusal.isEmpty()) {
            err << "qv58link-flash: warning: skipped \"" << shown(name) << "\": " << refusal << "\n";
            err.flush();
            ++skipped;
            continue;
        }
        names.append(name);
    }

    int fetched = 0;
    int kept = 0;
    int failed = 0;
    for (const QString &name : names) {
        const QString path = folder.pathOf(name);
        // A valid file is not downloaded again, so rerunning after an interrupted mirror fetches
        // only what is missing or unreadable.
        if (holdsValidPackage(path)) {
            out << shown(name) << ": kept, already a valid package\n";
            out.flush();
            ++kept;
            continue;
        }
        try {
            const QByteArray bytes = fetch(http, upgradeFileUrl(name), downloadLimits::PackageBytes);
            // Magic, cipher and MD5, before anything reaches the folder.
            const TUpgradePackage package(bytes);
            folder.put(name, bytes);
            out << shown(name) << ": fetched, " << bytes.size() << " bytes\n";
            ++fetched;
        } catch (...) {
            out << shown(name) << ": failed: " << shown(messageOf(std::current_exception())) << "\n";
            ++failed;
        }
        out.flush();
    }
    // The catalogue last and as served: a mirror cut short keeps the
    // catalogue it had, whose packages are all there.
    folder.put(CatalogueName, catalogue);
    out << CatalogueName << ": " << catalogue.size() << " bytes\n"
        << shown(folder.folder()) << ": " << fetched << " fetched, " << kept << " kept, " << failed << " failed, "
        << skipped << " skipped\n";
    out.flush();
    // Skipped names do not affect the exit code. With 2 fetched, 1 kept, 0 failed and 3 skipped,
    // run still returns feOk.
    return failed == 0 ? feOk : feFailed;
}
