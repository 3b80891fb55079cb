/*
 * Helpers shared by the flash commands: escaping text from drives, the catalogue or packages
 * before it reaches a terminal, listing probe drives while reporting refused ones on err,
 * narrowing that list to what a command line asks for, and printing JSON or the no-probe message.
 * chosenProbes builds on findProbes, and every drive name or reason written to err goes through
 * shown first.
 */
#include "tools/flash/CommandSupport.h"

#include "common/ErrorText.h"
#include "tools/flash/Command.h"
#include "upgrade/ProbeScan.h"

#include <QDir>
#include <QJsonDocument>

QString messageOf(const std::exception_ptr &error)
{
    return userMessageOf(error);
}

QString shown(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        // Passes everything except C0 controls (below 0x20), DEL and the C1 range 0x80–0x9f, so
        // non-ASCII letters stay readable. Only those small codes reach the switch, so the default
        // case always gives exactly two hex digits: an ESC becomes \x1b.
        if (code >= 0x20 && code != 0x7f && (code < 0x80 || code > 0x9f)) {
            result += c;
            continue;
        }
        switch (code) {
        case u'\t':
            result += QStringLiteral("\\t");
            break;
        case u'\n':
            result += QStringLiteral("\\n");
            break;
        case u'\r':
            result += QStringLiteral("\\r");
            break;
        default:
            result += QStringLiteral("\\x%1").arg(uint(code), 2, 16, QLatin1Char('0'));
        }
    }
    return result;
}

QString shownLines(const QString &text, const QString &indent)
{
    QString normal = text;
    // CR LF must be folded before lone CRs, or "a\r\nb" would become "a\n\nb" and gain an empty
    // line.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QStringList lines = normal.split(u'\n');
    for (QString &line : lines)
        line = shown(line);
    // The first line gets no indent, since the caller writes its own prefix before it: "a\r\nb"
    // with indent "  " gives "a\n  b".
    return lines.join(u'\n' + indent);
}

QList<std::shared_ptr<TProbe>> findProbes(IDriveList &drives, QTextStream &err)
{
    const TProbesPresent present = probesPresent(drives);
    for (const TRefusedDrive &refused : present.refused) {
        // Flushed per drive so each refusal shows at once, before whatever the command prints
        // next.
        err << "qv58link-flash: " << shown(refused.drive.root) << ": not a probe: " << shown(refused.reason) << "\n";
        err.flush();
    }
    return present.probes;
}

namespace {

QString rootOf(const QString &folder)
{
    // Resolved against the current folder, cleaned and given a trailing slash, so the user's
    // spelling compares equal to a probe's drive.root only when both are written the same way.
    QString root = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    if (!root.endsWith(u'/'))
        root += u'/';
    return root;
}

} // namespace

QList<std::shared_ptr<TProbe>> chosenProbes(const QString &probeDrive, bool all, IDriveList &drives,
                                            QTextStream &err)
{
    QList<std::shared_ptr<TProbe>> probes = findProbes(drives, err);
    // A named drive that matches no probe gives an empty list even when other probes exist; the
    // caller then reports no probe.
    if (!probeDrive.isEmpty()) {
        const QString root = rootOf(probeDrive);
        for (const auto &probe : probes) {
            if (probe.get()->drive.root == root)
                return {probe};
        }
        return {};
    }
    // Without --probe or --all only the first probe in discovery order is used.
    if (all || probes.isEmpty())
        return probes;
    return {probes.first()};
}

int reportNoProbe(QTextStream &err)
{
    err << "qv58link-flash: " << probeNotDetectedText() << "\n";
    return feNoProbe;
}

void printJson(QTextStream &out, const QJsonArray &array)
{
    out << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
    out.flush();
}

QCommandLineOption probeOption()
{
    return QCommandLineOption(QStringLiteral("probe"),
                              QStringLiteral("The probe whose drive is DRIVE; without it, the first probe found."),
                              QStringLiteral("DRIVE"));
}
