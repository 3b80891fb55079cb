/*
 * Checks that the flash tool's catalogue and package downloads stop at their size ceilings when a
 * scripted server either announces a huge body or keeps sending one. Each case queues its answers
 * on the server fixture in request order. It then runs `versions` for a catalogue-only case, or
 * `install --json` for a package case, under a memory bound. It checks the exit code, the exact
 * message and the exact request lines. It also checks that drive A still holds only its details
 * file.
 */
#include "HostileServer.h"

#include "catalogue/DownloadLimits.h"

#include <QJsonObject>

namespace {

// Request lines as the fixture records them; comparing whole lists shows that no request was
// repeated.
const QByteArray CatalogueRequest = "GET /Download/qv58link/filelist.txt HTTP/1.1";
const QByteArray PackageRequest = "GET /Download/qv58link/51563270_V1.10.dat HTTP/1.1";
// A Content-Length of 2^31 bytes, sent as header text, so a refusal can come from the header
// alone.
const QByteArray TwoGiB = "2147483648";

// The announced form names the limit once a header has claimed more than it.
QString announcedTooMuch(qint64 limit, const QString &name)
{
    return QStringLiteral("Download too large: the server announced more than the %1 bytes allowed for \"%2\".")
        .arg(limit)
        .arg(name);
}

// The sent form names the limit once the received body itself has passed it, for bodies with no
// usable length.
QString sentTooMuch(qint64 limit, const QString &name)
{
    return QStringLiteral("Download too large: the server sent more than the %1 bytes allowed for \"%2\".")
        .arg(limit)
        .arg(name);
}

// A body that goes on as long as anyone reads it, in blocks of 64 KiB.
QByteArray endlessBlock(const QByteArray &line)
{
    // Grows by whole lines while the block stays within 64 KiB: the 27-byte catalogue line fits
    // 2427 times, giving 65529 bytes.
    QByteArray block;
    while (block.size() + line.size() <= 64 * 1024)
        block += line;
    return block;
}

QByteArray chunk(const QByteArray &data)
{
    // Chunked framing with the size in hex: 65529 bytes become "fff9". No terminating zero-size
    // chunk is ever built, so the body has no end.
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

// Bundles the bytes, what the server does after them, and a block given as endless (empty by
// default).
TScriptedAnswer answer(const QByteArray &bytes, TScriptedAnswer::TAfter after, const QByteArray &endless = {})
{
    TScriptedAnswer scripted;
    scripted.bytes = bytes;
    scripted.after = after;
    scripted.endless = endless;
    return scripted;
}

struct TServerCase
{
    const char *id;
    // Each case's script, message and expected requests follow from this flag.
    bool install; // the package is asked for after the catalogue; else only the catalogue
    QList<TScriptedAnswer> script;
    // The full expected message text: the JSON "message" for install, or the stderr line for
    // versions.
    QString message;
};

void PrintTo(const TServerCase &c, std::ostream *os)
{
    *os << c.id;
}

const QList<TServerCase> &serverCases()
{
    // In the Stall cases the tool has to give up from the header, because the body never comes. In
    // the Drop cases only the tool's own limit ends the transfer. Install cases first serve a good
    // catalogue, then misbehave on the package.
    static const QList<TServerCase> cases{
        {"CatalogueAnnouncesTwoGiB",
         false,
         {answer("HTTP/1.1 200 OK\r\nContent-Length: " + TwoGiB + "\r\n\r\n51563270_V1.10;Faster SWD\r\n",
                 TScriptedAnswer::Stall)},
         announcedTooMuch(downloadLimits::CatalogueBytes, "filelist.txt")},
        {"CatalogueChunkedWithoutEnd",
         false,
         {answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", TScriptedAnswer::Drop,
                 chunk(endlessBlock("51563270_V1.10;Faster SWD\r\n")))},
         sentTooMuch(downloadLimits::CatalogueBytes, "filelist.txt")},
        {"PackageAnnouncesTwoGiB",
         true,
         {answer(goodCatalogue(), TScriptedAnswer::Close),
          answer("HTTP/1.1 200 OK\r\nContent-Length: " + TwoGiB + "\r\n\r\nQV58", TScriptedAnswer::Stall)},
         announcedTooMuch(downloadLimits::PackageBytes, "51563270_V1.10.dat")},
        {"PackageBodyWithoutEnd",
         true,
         {answer(goodCatalogue(), TScriptedAnswer::Close),
          answer("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", TScriptedAnswer::Drop,
                 endlessBlock("QV58-LINK firmware, again and again. "))},
         sentTooMuch(downloadLimits::PackageBytes, "51563270_V1.10.dat")},
    };
    return cases;
}

} // namespace

class HostileDownload : public HostileServer, public ::testing::WithParamInterface<TServerCase>
{
};

// A download the server makes huge, by its word or by its sending, fails
// with its ceiling named, soon and within bounded memory; nothing is asked
// again and nothing reaches the probe.
TEST_P(HostileDownload, FailsAtItsCeilingInBoundedTimeAndMemory)
{
    // Answers are queued before the command runs, one per expected request.
    const TServerCase &c = GetParam();
    for (const TScriptedAnswer &scripted : c.script)
        server.answer(scripted);

    // Without --package, install has to fetch the catalogue and then the package; versions fetches
    // only the catalogue.
    const QStringList command = c.install ? QStringList{"install", "--json"} : QStringList{"versions"};
    const TFinished done = run(QStringLiteral("qv58link-flash"), command, TMemory::Bounded);
    ASSERT_TRUE(done.ended) << done.transcript();
    EXPECT_EQ(done.code, 1) << done.transcript();
    if (c.install) {
        const QJsonArray results = jsonArray(done);
        ASSERT_EQ(results.size(), 1) << done.transcript();
        EXPECT_EQ(results.at(0).toObject().value("result").toString(), "fail");
        EXPECT_EQ(results.at(0).toObject().value("reason").toString(), "download-failed");
        EXPECT_EQ(results.at(0).toObject().value("message").toString(), c.message);
        // Exactly one catalogue request and one package request: the failed download is not
        // retried.
        EXPECT_EQ(requestLines(), (QList<QByteArray>{CatalogueRequest, PackageRequest}));
    } else {
        // Outside JSON mode the failure is a single prefixed line on stderr.
        EXPECT_EQ(QString::fromUtf8(done.err), QStringLiteral("qv58link-flash: ") + c.message + u'\n');
        EXPECT_EQ(requestLines(), QList<QByteArray>{CatalogueRequest});
    }
    expectBoundedMemory(done);
    // Only DETAILS.txt remains, so neither marker nor image was written to the probe.
    EXPECT_EQ(QDir(path(QStringLiteral("drives/A"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("DETAILS.txt")});
    expectNothingAstray();
}

INSTANTIATE_TEST_SUITE_P(, HostileDownload, ::testing::ValuesIn(serverCases()),
                         [](const ::testing::TestParamInfo<TServerCase> &info) { return std::string(info.param.id); });
