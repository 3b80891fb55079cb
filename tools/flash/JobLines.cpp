/*
 * Turns upgrade-job events and finished outcomes into terminal lines and JSON records. TProbeLines
 * reports one probe's job through a shared TLineSink, and TPackageLines reports a shared package
 * fetch once. outcomeLine and outcomeJson render a finished TJobOutcome. Every line passes through
 * the sink, whose mutex keeps lines written by several probe threads from interleaving. Most job
 * events print nothing, and only the ones handled here produce a line.
 */
#include "tools/flash/JobLines.h"

#include "package/UpgradeFile.h"
#include "probe/PartName.h"
#include "probe/QV58LinkConfig.h"
#include "tools/flash/CommandSupport.h"


namespace {

// Milliseconds shown as seconds with one decimal place, so 1234 becomes "1.2".
QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

} // namespace

TLineSink::TLineSink(QTextStream &out)
    : FOut(out)
{
}

void TLineSink::line(const QString &prefix, const QString &text)
{
    // The prefix is escaped before the lock is taken, so the locked part is only the write itself.
    // The continuation indent is the escaped prefix plus two spaces, which lines wrapped lines up
    // under the first.
    const QString shownPrefix = shown(prefix);
    const std::lock_guard lock(FMutex);
    FOut << shownPrefix << shownLines(text, shownPrefix + QStringLiteral("  ")) << "\n";
    // Flushing inside the lock puts the whole line out before another thread can write.
    FOut.flush();
}

TProbeLines::TProbeLines(TLineSink &sink, const QString &prefix)
    : FSink(sink)
    , FPrefix(prefix)
{
}

void TProbeLines::stageBegan(TJobStage stage)
{
    // Only the two restarts print a line, and every other stage begins silently.
    switch (stage) {
    case TJobStage::Restart:
        FSink.line(FPrefix, QStringLiteral("Restarting into the bootloader"));
        break;
    case TJobStage::RestartAgain:
        FSink.line(FPrefix, QStringLiteral("Installing: the probe restarts with the image"));
        break;
    default:
        break;
    }
}

void TProbeLines::targetRead(const TQV58LinkConfig &details)
{
    FSink.line(FPrefix, QStringLiteral("Probe: %1, HIC ID %2, interface %3, bootloader %4")
                            .arg(partNameOf(details.HICID()), details.HICID(), details.appVersion(),
                                 details.bootVersion()));
}

void TProbeLines::packageRead(const TUpgradeFile &package)
{
    FSink.line(FPrefix, QStringLiteral("Package: %1, %2 %3, MD5 %4")
                            .arg(package.partName(), package.mode(), package.version(), package.md5()));
}

void TProbeLines::imageWriting(qint64 bytes)
{
    FSink.line(FPrefix, QStringLiteral("Writing the image, %1 bytes").arg(bytes));
}

void TProbeLines::waiting(TJobStage stage, qint64 elapsedMs, bool done)
{
    Q_UNUSED(stage);
    // Progress calls made while the wait runs print nothing. Only the finished wait gives a line
    // with its total, so 4200 ms prints as "Waited 4.2 s".
    if (done)
        FSink.line(FPrefix, QStringLiteral("Waited %1 s for the probe").arg(seconds(elapsedMs)));
}

void TProbeLines::finished(const TJobOutcome &outcome)
{
    FSink.line(FPrefix, outcomeLine(outcome));
}

TPackageLines::TPackageLines(TLineSink &sink, const QString &name)
    : FSink(sink)
    , FName(name)
{
}

void TPackageLines::downloadBytes(qint64 done, qint64 total)
{
    Q_UNUSED(total);
    FBytes = done;
}

void TPackageLines::stageEnded(TJobStage stage)
{
    // The line comes when the Validate stage ends, not when the download does. The byte count is
    // whatever downloadBytes reported last, or 0 if it was never called. The prefix is empty
    // because a package belongs to no single drive.
    if (stage == TJobStage::Validate)
        FSink.line(QString(), QStringLiteral("Fetched %1, %2 bytes").arg(FName).arg(FBytes));
}

void TPackageLines::failed(const TJobOutcome &failure)
{
    FSink.line(QString(), QStringLiteral("Cannot use %1 (%2): %3")
                              .arg(FName, reasonCode(failure.reason), failure.message));
}

QString outcomeLine(const TJobOutcome &outcome)
{
    const QString reason = reasonCode(outcome.reason);
    // Fail, and any result not listed, falls through to the "Failed" line after the switch. The
    // success line carries no reason.
    switch (outcome.result) {
    case TJobResult::Success:
        return QStringLiteral("Upgraded: the probe now reports version %1 (was %2)")
            .arg(outcome.versionAfter, outcome.versionBefore);
    case TJobResult::Refused:
        return QStringLiteral("Refused (%1): %2").arg(reason, outcome.message);
    case TJobResult::UpToDate:
        return QStringLiteral("Up to date (%1): %2").arg(reason, outcome.message);
    case TJobResult::Fail:
        break;
    }
    return QStringLiteral("Failed (%1): %2").arg(reason, outcome.message);
}

QJsonObject outcomeJson(const TJobOutcome &outcome)
{
    // The keys are fixed for --json readers, and reason is written for every result, success
    // included.
    return QJsonObject{{"drive", outcome.drive},
                       {"result", resultCode(outcome.result)},
                       {"reason", reasonCode(outcome.reason)},
                       {"message", outcome.message},
                       {"hicId", outcome.hicId},
                       {"partName", outcome.partName},
                       {"versionBefore", outcome.versionBefore},
                       {"versionAfter", outcome.versionAfter},
                       {"packageVersion", outcome.packageVersion},
                       {"packageMd5", outcome.packageMd5}};
}
