// The catalogue as downloaded: decoded into lines, every line taken apart, and
// the version list with its way back from a list position to a line.

#include "FuzzCheck.h"

#include "catalogue/VersionInfo.h"
#include "common/StrUtils.h"
#include "common/TextFile.h"

#include <QStringList>

namespace {

bool hasLineBreakOrNul(const QString &line)
{
    return line.contains(QChar(u'\r')) || line.contains(QChar(u'\n')) || line.contains(QChar(u'\0'));
}

void checkVersionList(const QStringList &lines, const QString &hicId)
{
    const QStringList versions = versionsFor(hicId, lines);
    const QList<TVersionInfo> entries = entriesFor(hicId, lines);
    FUZZ_CHECK(entries.size() == versions.size());
    qsizetype line = 0;
    for (int n = 0; n < entries.size(); ++n) {
        const TVersionInfo &entry = entries.at(n);
        FUZZ_CHECK(sameText(entry.HICID, hicId));
        FUZZ_CHECK(entry.version == versions.at(n));
        // Each entry is the whole of a line further down than the last one's:
        // one walk over the lines for them all.
        bool found = false;
        while (!found && line < lines.size()) {
            const TVersionInfo info = parseVersionInfo(lines.at(line++));
            found = info.fileName == entry.fileName && info.descript == entry.descript;
        }
        FUZZ_CHECK(found);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QStringList lines = decodeTextLines(fuzzBytes(data, size));

    for (const QString &line : lines) {
        FUZZ_CHECK(!hasLineBreakOrNul(line));
        const TVersionInfo info = parseVersionInfo(line);
        FUZZ_CHECK(line.startsWith(info.fileName));
        FUZZ_CHECK(info.fileName.startsWith(info.HICID));
        FUZZ_CHECK(!info.fileName.contains(QChar(u';')));
        FUZZ_CHECK(!info.HICID.contains(QChar(u'_')));
        FUZZ_CHECK(Trim(info.version) == info.version);
        // Expanding escapes only ever shortens: four characters become two.
        FUZZ_CHECK(info.descript.size() <= line.size() - info.fileName.size());
    }

    // The probe of the first line, and a probe with an empty HIC ID, which
    // blank and malformed lines match.
    if (!lines.isEmpty())
        checkVersionList(lines, parseVersionInfo(lines.first()).HICID);
    checkVersionList(lines, QString());
    return 0;
}
