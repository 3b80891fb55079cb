/*
 * Runs the upgrade of one probe as a job of parts: getting the package bytes (downloaded or read
 * from a file, unless a ready package was given), validating them, reading the probe's details,
 * and then checking and flashing. All of the job's state lives in TState. runNext runs one part
 * per call, so a caller can interleave jobs, while run loops until the end. Early ends are thrown
 * as TJobEnd, and any other error is given a reason from the stage recorded when it was thrown, so
 * every way out goes through finish. Front events pass through TGuardedReport, which turns
 * whatever they throw into a TFrontError that ends the job as an error of its own.
 */
#include "upgrade/UpgradeJob.h"

#include "catalogue/DownloadLimits.h"
#include "catalogue/DownloadLocation.h"
#include "common/ErrorText.h"
#include "common/Exceptions.h"
#include "common/FileIO.h"
#include "common/StrUtils.h"
#include "package/UpgradeFile.h"
#include "platform/Clock.h"
#include "platform/DriveList.h"
#include "platform/FileSystem.h"
#include "platform/ProbeLock.h"
#include "probe/CopyProperties.h"
#include "probe/PartName.h"
#include "probe/ProbeDrive.h"
#include "upgrade/CatalogueEntries.h"
#include "upgrade/Flashing.h"
#include "upgrade/ProbeScan.h"
#include "upgrade/UpgradeEngine.h"

#include <QBuffer>

#include <new>
#include <stdexcept>

// A value outside the named cases falls through to "fail".
QString resultCode(TJobResult result)
{
    switch (result) {
    case TJobResult::Success:
        return QStringLiteral("success");
    case TJobResult::Fail:
        return QStringLiteral("fail");
    case TJobResult::Refused:
        return QStringLiteral("refused");
    case TJobResult::UpToDate:
        return QStringLiteral("up-to-date");
    }
    return QStringLiteral("fail");
}

// None gives an empty code, and a value outside the named cases gives "error".
QString reasonCode(TJobReason reason)
{
    switch (reason) {
    case TJobReason::None:
        return QString();
    case TJobReason::ProbeGone:
        return QStringLiteral("probe-gone");
    case TJobReason::ProbeChanged:
        return QStringLiteral("probe-changed");
    case TJobReason::ProbeUnreadable:
        return QStringLiteral("probe-unreadable");
    case TJobReason::ProbeBusy:
        return QStringLiteral("probe-busy");
    case TJobReason::WrongModel:
        return QStringLiteral("wrong-model");
    case TJobReason::OlderRefused:
        return QStringLiteral("older-refused");
    case TJobReason::SameVersion:
        return QStringLiteral("same-version");
    case TJobReason::NotPublished:
        return QStringLiteral("not-published");
    case TJobReason::DownloadFailed:
        return QStringLiteral("download-failed");
    case TJobReason::InvalidPackage:
        return QStringLiteral("invalid-package");
    case TJobReason::WriteFailed:
        return QStringLiteral("write-failed");
    case TJobReason::FailFile:
        return QStringLiteral("fail-file");
    case TJobReason::VersionUnchanged:
        return QStringLiteral("version-unchanged");
    case TJobReason::Error:
        return QStringLiteral("error");
    }
    return QStringLiteral("error");
}

// The details are copied with copyProperties, and the copy constructor and assignment below go
// through the same call.
TJobProbe::TJobProbe(const QString &identity, const QString &root, const TQV58LinkConfig &details)
    : identity(identity)
    , root(root)
{
    copyProperties(details, this->details);
}

TJobProbe::TJobProbe(const TJobProbe &other)
    : TJobProbe(other.identity, other.root, other.details)
{
}

TJobProbe &TJobProbe::operator=(const TJobProbe &other)
{
    identity = other.identity;
    root = other.root;
    copyProperties(other.details, details);
    return *this;
}

// Takes the drive's identity and root as the list reported them when the probe was found.
TJobProbe jobProbeOf(const TProbe &probe)
{
    return TJobProbe{probe.drive.identity, probe.drive.root, probe.details};
}

// Each factory sets only its kind and that kind's one field; the other fields keep their defaults.
TPackageSource TPackageSource::fromEntry(const TVersionInfo &entry)
{
    TPackageSource source;
    source.FKind = Kind::Entry;
    source.FEntry = entry;
    return source;
}

TPackageSource TPackageSource::fromFile(const QString &path)
{
    TPackageSource source;
    source.FKind = Kind::File;
    source.FPath = path;
    return source;
}

TPackageSource TPackageSource::fromPackage(TPackage package)
{
    TPackageSource source;
    source.FKind = Kind::Ready;
    source.FPackage = std::move(package);
    return source;
}

namespace {

const QString SuccessLine = QStringLiteral("Upgrade QV58-Link fireware success!");

// A way a job ends early: thrown inside the job, never out of it.
struct TJobEnd
{
    TJobResult result;
    TJobReason reason;
    QString message;
};

// Caught by runNext or fetchPackage, which copy the three values into the outcome.
[[noreturn]] void endJob(TJobResult result, TJobReason reason, const QString &message)
{
    throw TJobEnd{result, reason, message};
}

// An error a front raised in one of its events: it ends the job as an error
// of its own, never as the probe's or the package's.
struct TFrontError
{
    QString message;
};

// The front's report, with whatever it raises turned into a TFrontError.
class TGuardedReport final : public IJobReport
{
public:
    explicit TGuardedReport(IJobReport &report)
        : FReport(report)
    {
    }

    void stageBegan(TJobStage stage) override { guard([&] { FReport.stageBegan(stage); }); }
    void stageEnded(TJobStage stage) override { guard([&] { FReport.stageEnded(stage); }); }
    void downloadStarted(const QString &url) override { guard([&] { FReport.downloadStarted(url); }); }
    void downloadBytes(qint64 done, qint64 total) override { guard([&] { FReport.downloadBytes(done, total); }); }
    void targetRead(const TQV58LinkConfig &details) override { guard([&] { FReport.targetRead(details); }); }
    void packageRead(const TUpgradeFile &package) override { guard([&] { FReport.packageRead(package); }); }
    void imageWriting(qint64 bytes) override { guard([&] { FReport.imageWriting(bytes); }); }
    void waiting(TJobStage stage, qint64 elapsedMs, bool done) override
    {
        guard([&] { FReport.waiting(stage, elapsedMs, done); });
    }
    bool confirmOlder(const QString &probeVersion, const QString &packageVersion) override
    {
        bool answer = false;
        guard([&] { answer = FReport.confirmOlder(probeVersion, packageVersion); });
        return answer;
    }
    // Not guarded: finish calls this inside its own catch-all.
    void finished(const TJobOutcome &outcome) override { FReport.finished(outcome); }

private:
    // Any exception, whatever its type, becomes a TFrontError carrying its user message, so
    // reasonOfError maps it to Error in every stage.
    template <typename F> void guard(F &&event)
    {
        try {
            event();
        } catch (...) {
            throw TFrontError{userMessageOf(std::current_exception())};
        }
    }

    IJobReport &FReport;
};

// The package download's progress as job events: the download code reports
// in steps and lines, of which a job passes on the byte counts alone.
class TDownloadEvents final : public IUpgradeReport
{
public:
    explicit TDownloadEvents(IJobReport &report)
        : FReport(report)
    {
    }

    // Lines are dropped; a job reports only stages and byte counts.
    void addLog(const QString &text, bool replaceLast) override
    {
        Q_UNUSED(text);
        Q_UNUSED(replaceLast);
    }
    void step(TUpgradeStep step, qint64 done, qint64 total) override
    {
        // Steps other than Download are ignored.
        if (step == TUpgradeStep::Download)
            FReport.downloadBytes(done, total);
    }

private:
    IJobReport &FReport;
};

// The failure a stage's error stands for. Errors that name a file on the
// probe's drive are write failures wherever they come from; running out of
// memory is an error of its own in every stage.
TJobReason reasonOfError(TJobStage stage, const std::exception_ptr &error)
{
    // Rethrown only so that the error can be matched by type; a matched create or write error
    // outside the writing stages falls through to the stage switch below.
    try {
        std::rethrow_exception(error);
    } catch (const TFrontError &) {
        return TJobReason::Error;
    } catch (const std::bad_alloc &) {
        return TJobReason::Error;
    } catch (const std::length_error &) {
        return TJobReason::Error;
    } catch (const EFCreateError &) {
        // Example: an EFCreateError while the restart marker is written gives WriteFailed, but the
        // same error during Download gives DownloadFailed.
        if (stage == TJobStage::Restart || stage == TJobStage::WriteImage)
            return TJobReason::WriteFailed;
    } catch (const EFWriteError &) {
        if (stage == TJobStage::Restart || stage == TJobStage::WriteImage)
            return TJobReason::WriteFailed;
    } catch (...) {
    }
    // The Check stage and the waits fall to the default and report Error.
    switch (stage) {
    case TJobStage::Download:
        return TJobReason::DownloadFailed;
    case TJobStage::Validate:
        return TJobReason::InvalidPackage;
    case TJobStage::TargetInfo:
    case TJobStage::Verify:
        return TJobReason::ProbeUnreadable;
    default:
        return TJobReason::Error;
    }
}

// A front's message is kept as it was made; every other error goes through userMessageOf.
QString messageOfError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TFrontError &front) {
        return front.message;
    } catch (...) {
        return userMessageOf(std::current_exception());
    }
}

QByteArray fetchBytes(const TPackageSource &source, THTTPClient *http, IJobReport &report)
{
    report.stageBegan(TJobStage::Download);
    QByteArray bytes;
    if (source.kind() == TPackageSource::Kind::Entry) {
        // Only catalogue entries need the client; a file source never touches it.
        if (!http)
            endJob(TJobResult::Fail, TJobReason::Error,
                   QStringLiteral("No download client was given for %1").arg(packageFileName(source.entry())));
        const QString url = upgradeFileUrl(packageFileName(source.entry()));
        report.downloadStarted(url);
        QBuffer buffer;
        // The buffer is opened for reading and writing before downloadPackage empties it and
        // writes into it.
        buffer.open(QIODevice::ReadWrite);
        TDownloadEvents events(report);
        downloadPackage(*http, url, buffer, events);
        bytes = buffer.data();
    } else {
        report.downloadStarted(source.path());
        bytes = readWholeFile(source.path(), downloadLimits::PackageBytes);
        // A file reports 0 of its size, and then its full size only when it is not empty, so a
        // 0-byte file gives just 0 of 0.
        report.downloadBytes(0, bytes.size());
        if (!bytes.isEmpty())
            report.downloadBytes(bytes.size(), bytes.size());
    }
    report.stageEnded(TJobStage::Download);
    return bytes;
}

TPackage validateBytes(const QByteArray &bytes, IJobReport &report)
{
    report.stageBegan(TJobStage::Validate);
    // The package constructor throws on invalid bytes, so stageEnded is reported only for a valid
    // package.
    TPackage package = std::make_shared<const TUpgradePackage>(bytes);
    report.stageEnded(TJobStage::Validate);
    return package;
}

} // namespace

// A ready package is returned as it is, with no events. On failure only result, reason and message
// of failure are written, and null is returned.
TPackage fetchPackage(const TPackageSource &source, THTTPClient *http, IJobReport &front, TJobOutcome &failure)
{
    if (source.kind() == TPackageSource::Kind::Ready)
        return source.package();
    TGuardedReport report(front);
    TJobStage stage = TJobStage::Download;
    try {
        const QByteArray bytes = fetchBytes(source, http, report);
        // Moved forward before validation so that a throw from the package constructor maps to
        // InvalidPackage rather than DownloadFailed.
        stage = TJobStage::Validate;
        return validateBytes(bytes, report);
    } catch (const TJobEnd &end) {
        failure.result = end.result;
        failure.reason = end.reason;
        failure.message = end.message;
    } catch (...) {
        failure.result = TJobResult::Fail;
        failure.reason = reasonOfError(stage, std::current_exception());
        failure.message = messageOfError(std::current_exception());
    }
    return nullptr;
}

struct TUpgradeJob::TState
{
    // report is initialised from the member front, which is declared before it and so is already
    // bound; swapping the two declarations would hand the guard an unbound reference.
    TState(const TJobProbe &probe, TPackageSource source, TJobOptions options, IDriveList &drives, IClock &clock,
           IJobReport &report)
        : probe(probe)
        , source(std::move(source))
        , options(options)
        , drives(drives)
        , clock(clock)
        , front(report)
        , report(front)
    {
    }

    TJobProbe probe;
    TPackageSource source;
    TJobOptions options;
    IDriveList &drives;
    IClock &clock;
    IJobReport &front;
    TGuardedReport report;
    // Set through setHttpClient; it stays null unless the caller gives one, and a catalogue source
    // then ends with Error.
    THTTPClient *http = nullptr;

    // The next part runNext runs: 0 fetch, 1 validate, 2 read target, and anything higher check
    // and flash.
    int part = 0;
    bool ended = false;
    // The stage an unexpected error is charged to. begin and validate set it, and end leaves it
    // unchanged; it starts at Download because fetch never calls begin.
    TJobStage stage = TJobStage::Download;
    TJobOutcome outcome;
    // Held only between fetch and validate, then cleared once the package exists.
    QByteArray bytes;
    TPackage package;
    // The probe's details as its drive gives them at this job's start.
    TQV58LinkConfig now;

    void fetch();
    void validate();
    void readTarget();
    void checkAndFlash();

    void begin(TJobStage next);
    void end(TJobStage done);
    QString locate();
    // The probe's drive now, or the end of the job: without it there is
    // nowhere to write, and a bare name would land in the working folder.
    QString probeRootOrEnd();
    void waitForRestart(TJobStage after);
    void check(const TUpgradeFile &file);
    void flash(const TUpgradeFile &file);
    void verify(const QString &root, const TUpgradeFile &file);
    void finish();
};

void TUpgradeJob::TState::begin(TJobStage next)
{
    // Recorded before the event, so an error the front raises in stageBegan is already charged to
    // the new stage.
    stage = next;
    report.stageBegan(next);
}

void TUpgradeJob::TState::end(TJobStage done)
{
    report.stageEnded(done);
}

QString TUpgradeJob::TState::locate()
{
    // Follows the identity, or the given root when the probe had no identity.
    const QString root = followedProbeRoot(drives, probe.identity, probe.root);
    // outcome.drive is updated only when the probe is found, so a failed look keeps the last root
    // it was seen on.
    if (!root.isEmpty())
        outcome.drive = root;
    return root;
}

QString TUpgradeJob::TState::probeRootOrEnd()
{
    const QString root = locate();
    if (root.isEmpty())
        endJob(TJobResult::Fail, TJobReason::ProbeGone,
               QStringLiteral("QV58-Link not found, please check if it is connected"));
    return root;
}

void TUpgradeJob::TState::fetch()
{
    if (source.kind() == TPackageSource::Kind::Ready) {
        package = source.package();
        // A ready source holding no package ends the job here, before validate or the probe are
        // reached.
        if (!package)
            endJob(TJobResult::Fail, TJobReason::Error, QStringLiteral("No upgrade file was given"));
        return;
    }
    bytes = fetchBytes(source, http, report);
}

void TUpgradeJob::TState::validate()
{
    // A ready package skips validation entirely, and no Validate stage events are sent.
    if (package)
        return;
    stage = TJobStage::Validate;
    package = validateBytes(bytes, report);
    // Only the package is kept from here on.
    bytes.clear();
}

void TUpgradeJob::TState::readTarget()
{
    begin(TJobStage::TargetInfo);
    const QString root = locate();
    // A probe that left its drive is reported as a missing one is, never
    // looked for elsewhere.
    if (root.isEmpty() || !readProbeDetails(root + DetailsLoadName, now))
        endJob(TJobResult::Fail, TJobReason::ProbeGone, probeNotDetectedText());
    // Filled before targetRead so that a front error raised there still leaves the probe's HIC ID
    // and part name in the outcome.
    outcome.hicId = now.HICID();
    outcome.partName = partNameOf(now.HICID());
    report.targetRead(now);
    end(TJobStage::TargetInfo);
}

void TUpgradeJob::TState::check(const TUpgradeFile &file)
{
    begin(TJobStage::Check);
    // The package was chosen for the probe found earlier: a drive that now
    // holds a probe of another HIC ID holds another probe.
    const bool changed = !probe.details.HICID().isEmpty() && !sameText(probe.details.HICID(), now.HICID());
    if (!partMatches(outcome.partName, file.partName()))
        endJob(TJobResult::Refused, changed ? TJobReason::ProbeChanged : TJobReason::WrongModel,
               QStringLiteral("Target is \"%1\", Upgrade file is \"%2\", not match").arg(outcome.partName, file.partName()));
    // A probe of unknown model takes any part, but not in the place of
    // another probe, whose package it would get.
    if (changed)
        endJob(TJobResult::Refused, TJobReason::ProbeChanged,
               QStringLiteral("QV58-Link on %1 now has HIC ID %2, not %3 as when it was chosen; look for it again")
                   .arg(outcome.drive, now.HICID(), probe.details.HICID()));
    // versionBefore is the version the package's mode replaces, and both sides are trimmed: " 1.2"
    // against "1.2 " ends as UpToDate, not Refused.
    if (options.skipSameVersion && sameText(Trim(outcome.versionBefore), Trim(file.version())))
        endJob(TJobResult::UpToDate, TJobReason::SameVersion,
               QStringLiteral("QV58-Link already runs version %1").arg(outcome.versionBefore));
    // The interface version decides for every package, boot packages included.
    const QString probeVersion = now.appVersion();
    if (isOlderVersion(probeVersion, file.version())) {
        // Allow installs, Ask installs only on the front's yes, and any other policy refuses.
        const bool install = options.older == TOlderPolicy::Allow
            || (options.older == TOlderPolicy::Ask && report.confirmOlder(probeVersion, file.version()));
        if (!install)
            endJob(TJobResult::Refused, TJobReason::OlderRefused,
                   QStringLiteral("The current hardware version is higher than the upgrade file version"));
    }
    end(TJobStage::Check);
}

void TUpgradeJob::TState::waitForRestart(TJobStage after)
{
    // The front hears of a wait once a second, and of its end with its length.
    quint32 told = 0;
    const quint32 took = waitAfterRestart(
        clock, options.wait, [this] { return !locate().isEmpty(); },
        [&](quint32 elapsed) {
            // Integer seconds: at 1500 ms 1 > 0, so the front is told; at 1900 ms 1 is not > 1, so
            // it is not; at 2100 ms 2 > 1, so it is told again.
            if (elapsed / 1000 > told) {
                told = elapsed / 1000;
                report.waiting(after, elapsed, false);
            }
        });
    // Always sent once per wait, with its full length, even when no per-second event fired.
    report.waiting(after, took, true);
}

void TUpgradeJob::TState::flash(const TUpgradeFile &file)
{
    QString root = probeRootOrEnd();
    // One writer per probe across the window and every command: held until
    // the result has been judged, and let go on every way out.
    TProbeLock lock(probe.identity.isEmpty() ? root : probe.identity);
    // A busy probe is refused while the stage is still Check, before any marker or image is
    // written.
    if (lock.tryLock() == TProbeLock::Busy)
        endJob(TJobResult::Refused, TJobReason::ProbeBusy,
               QStringLiteral("QV58-Link on %1 is being upgraded by another program; try again when it has finished")
                   .arg(root));

    begin(TJobStage::Restart);
    // Under the Restart stage, a create or write error here maps to WriteFailed.
    createEmptyFile(root, StartBootloaderFileName);
    waitForRestart(TJobStage::Restart);
    end(TJobStage::Restart);

    // The probe may come back under another drive after each restart, but
    // always on its own identity.
    root = probeRootOrEnd();
    begin(TJobStage::WriteImage);
    // Told the image size before saveImage, so the front knows the amount even when the write
    // fails.
    report.imageWriting(file.image().size());
    saveImage(root, ImageFileName, file);
    end(TJobStage::WriteImage);

    begin(TJobStage::RestartAgain);
    waitForRestart(TJobStage::RestartAgain);
    end(TJobStage::RestartAgain);

    root = probeRootOrEnd();
    begin(TJobStage::Verify);
    verify(root, file);
    end(TJobStage::Verify);
}

// The probe's own report is the proof: a probe that came back without
// installing anything and left no "Fail.txt" has not been upgraded.
void TUpgradeJob::TState::verify(const QString &root, const TUpgradeFile &file)
{
    // A "Fail.txt" file decides before the details are read, and it ends the job as FailFile.
    if (fileExists(root + FailFileName))
        endJob(TJobResult::Fail, TJobReason::FailFile,
               QStringLiteral("QV58-Link left %1: the install failed").arg(FailFileName));
    TQV58LinkConfig after;
    bool read = false;
    try {
        read = readProbeDetails(root + DetailsLoadName, after);
    } catch (const Exception &) {
        read = false;
    }
    if (!read)
        endJob(TJobResult::Fail, TJobReason::ProbeUnreadable,
               QStringLiteral("QV58-Link details cannot be read after the upgrade, the upgrade file is version \"%1\"")
                   .arg(file.version()));
    // Recorded before the comparison, so a VersionUnchanged outcome still shows what the probe
    // reported.
    outcome.versionAfter = packageVersionOf(after, file);
    if (!sameText(Trim(outcome.versionAfter), Trim(file.version())))
        endJob(TJobResult::Fail, TJobReason::VersionUnchanged,
               QStringLiteral("QV58-Link reports version \"%1\" after the upgrade, the upgrade file is version \"%2\"")
                   .arg(outcome.versionAfter, file.version()));
}

void TUpgradeJob::TState::checkAndFlash()
{
    // From here an error is no longer the target's: the package's details
    // are reported as the checks begin.
    stage = TJobStage::Check;
    const TUpgradeFile &file = package->file();
    // Filled before check, so refused and failed outcomes still carry the version replaced and the
    // package's version and md5.
    outcome.versionBefore = packageVersionOf(now, file);
    outcome.packageVersion = file.version();
    outcome.packageMd5 = file.md5();
    report.packageRead(file);
    check(file);
    flash(file);
    // Success is set only once flash has returned without a throw.
    outcome.result = TJobResult::Success;
    outcome.reason = TJobReason::None;
    outcome.message = SuccessLine;
}

void TUpgradeJob::TState::finish()
{
    // Set first, so any later runNext returns false at once.
    ended = true;
    package.reset();
    bytes.clear();
    // A front's last event must not end the job's thread either.
    try {
        report.finished(outcome);
    } catch (...) {
    }
}

TUpgradeJob::TUpgradeJob(TJobProbe probe, TPackageSource package, TJobOptions options, IDriveList &drives,
                         IClock &clock, IJobReport &report)
    : F(std::make_unique<TState>(probe, std::move(package), options, drives, clock, report))
{
    // The outcome starts with the probe's given root and identity, so a job that ends before it
    // locates the probe still names them.
    F->outcome.drive = F->probe.root;
    F->outcome.identity = F->probe.identity;
}

TUpgradeJob::~TUpgradeJob() = default;

void TUpgradeJob::setHttpClient(THTTPClient *http)
{
    F->http = http;
}

bool TUpgradeJob::runNext()
{
    // Every call after the job has ended returns false at once.
    if (F->ended)
        return false;
    try {
        switch (F->part) {
        case 0:
            F->fetch();
            break;
        case 1:
            F->validate();
            break;
        case 2:
            F->readTarget();
            break;
        default:
            F->checkAndFlash();
            F->finish();
            return false;
        }
        // Advanced only when a part returns, so a thrown part is never counted as done.
        ++F->part;
        return true;
    } catch (const TJobEnd &end) {
        // Only result, reason and message come from the end; drive, versions and the other fields
        // keep whatever earlier parts set.
        F->outcome.result = end.result;
        F->outcome.reason = end.reason;
        F->outcome.message = end.message;
    } catch (...) {
        F->outcome.result = TJobResult::Fail;
        F->outcome.reason = reasonOfError(F->stage, std::current_exception());
        F->outcome.message = messageOfError(std::current_exception());
    }
    F->finish();
    return false;
}

TJobOutcome TUpgradeJob::run()
{
    // Each call runs one part; with a ready source parts 0 and 1 take the package and skip
    // validation, so the whole job still runs in four calls.
    while (runNext()) {
    }
    // Returns a copy; outcome() gives the job's own record.
    return F->outcome;
}

bool TUpgradeJob::ended() const
{
    return F->ended;
}

const TJobOutcome &TUpgradeJob::outcome() const
{
    return F->outcome;
}
