/*
 * Turns an upgrade job's events into the window's log lines through an ILogLines sink: the
 * download announce and progress lines, the target and package info blocks, the announce line once
 * the checks begin, and the lines that close an outcome. The free functions write the blocks and
 * the older-version question, and TWindowLog calls them from its events. finished decides, reason
 * by reason, whether the log tells the outcome or errorText carries it instead. FChecking, set
 * when the package is read, splits probe-gone and probe-unreadable between the two.
 */
#include "upgrade/WindowLog.h"

#include "common/StrUtils.h"
#include "package/UpgradeFile.h"
#include "probe/PartName.h"
#include "probe/QV58LinkConfig.h"

namespace {

const QString AnnounceLine = QStringLiteral("Upgrade QV58-Link fireware ... ");
const QString SuccessLine = QStringLiteral("Upgrade QV58-Link fireware success!");
const QString FailLine = QStringLiteral("Upgrade QV58-Link fireware fail!");

} // namespace

void logTargetInfo(ILogLines &lines, const TQV58LinkConfig &details)
{
    lines.addLog(QStringLiteral("Target Info:"), false);
    lines.addLog(QStringLiteral("    Part Name: %1").arg(partNameOf(details.HICID())), false);
    lines.addLog(QStringLiteral("    Boot Version: %1").arg(details.bootVersion()), false);
    lines.addLog(QStringLiteral("    Application Version: %1").arg(details.appVersion()), false);
}

void logPackageInfo(ILogLines &lines, const TUpgradeFile &package)
{
    lines.addLog(QStringLiteral("Upgrade File Info:"), false);
    lines.addLog(QStringLiteral("    Part Name: %1").arg(package.partName()), false);
    // A package whose mode is "App" shows its version as the application version; any other mode
    // shows it as the boot version.
    if (sameText(package.mode(), QStringLiteral("App")))
        lines.addLog(QStringLiteral("    Application Version: %1").arg(package.version()), false);
    else
        lines.addLog(QStringLiteral("    Boot Version: %1").arg(package.version()), false);
    lines.addLog(QStringLiteral("    Publish Time: %1").arg(package.crDate()), false);
    lines.addLog(QStringLiteral("    MD5: %1").arg(package.md5()), false);
}

QString olderVersionQuestion()
{
    return QStringLiteral("The current hardware version is higher than the upgrade file version!\r\nContinue?");
}

TWindowLog::TWindowLog(ILogLines &lines)
    : FLines(lines)
{
}

void TWindowLog::stageBegan(TJobStage stage)
{
    if (stage == TJobStage::Download)
        FLines.addLog(downloadText::announce(), false);
}

void TWindowLog::downloadBytes(qint64 done, qint64 total)
{
    // A block always brings bytes: 0 is the start of a body.
    if (done == 0) {
        // Keeps only the low 32 bits of total, read as signed. For example, 5,000,000,000 becomes
        // 705,032,704, and an unannounced total of 0 stays 0.
        FFileSize = static_cast<qint32>(static_cast<quint32>(static_cast<quint64>(total)));
        FLines.addLog(downloadText::begin(FFileSize), true);
        return;
    }
    // Each progress line replaces the last one, so one line follows the body's bytes.
    FLines.addLog(downloadText::progress(done, FFileSize), true);
}

void TWindowLog::targetRead(const TQV58LinkConfig &details)
{
    logTargetInfo(FLines, details);
}

void TWindowLog::packageRead(const TUpgradeFile &package)
{
    // From here on, a probe that is gone or unreadable is told in the log, not in the error box.
    FChecking = true;
    logPackageInfo(FLines, package);
    FLines.addLog(AnnounceLine, false);
}

bool TWindowLog::confirmOlder(const QString &probeVersion, const QString &packageVersion)
{
    Q_UNUSED(probeVersion);
    Q_UNUSED(packageVersion);
    // Both versions are ignored: the question is fixed text, and the answer is the window's.
    return FLines.askOlder(olderVersionQuestion());
}

void TWindowLog::finished(const TJobOutcome &outcome)
{
    // Cleared first so errorText holds only this job's message; outcomes told in the log leave it
    // empty.
    FErrorText.clear();
    switch (outcome.reason) {
    case TJobReason::None:
        FLines.addLog(SuccessLine, true);
        return;
    case TJobReason::FailFile:
        // The failure file decides alone: no reason before the outcome line.
        FLines.addLog(FailLine, true);
        return;
    case TJobReason::SameVersion:
        FLines.addLog(outcome.message, true);
        return;
    case TJobReason::ProbeGone:
    case TJobReason::ProbeUnreadable:
        // Before the checks these are Refresh's errors, raised as it raises them.
        if (!FChecking) {
            FErrorText = outcome.message;
            return;
        }
        break;
    case TJobReason::ProbeChanged:
    case TJobReason::ProbeBusy:
    case TJobReason::WrongModel:
    case TJobReason::OlderRefused:
    case TJobReason::VersionUnchanged:
        break;
    case TJobReason::NotPublished:
    case TJobReason::DownloadFailed:
    case TJobReason::InvalidPackage:
    case TJobReason::WriteFailed:
    case TJobReason::Error:
        FErrorText = outcome.message;
        return;
    }
    // Reached for the check refusals, an unchanged version, and a gone or unreadable probe once
    // the checks have begun; the last line replaces the one before it.
    FLines.addLog(QStringLiteral("Result"), false);
    FLines.addLog(QStringLiteral("    Error: ") + outcome.message, false);
    FLines.addLog(QStringLiteral("Update QV58-Link fail"), false);
    FLines.addLog(FailLine, true);
}
