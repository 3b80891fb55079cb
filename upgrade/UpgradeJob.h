#pragma once

#include "catalogue/VersionInfo.h"
#include "probe/QV58LinkConfig.h"
#include "upgrade/Package.h"
#include "upgrade/ProbeFollow.h"

#include <QString>

#include <memory>

class IClock;
class IDriveList;
class THTTPClient;
class TUpgradeFile;
struct TProbe;

// How one upgrade job ended.
enum class TJobResult {
    Success,
    // Something went wrong on the way; the probe may have been written to.
    Fail,
    // A check said no before anything was written to the probe.
    Refused,
    // The probe already runs the package's version and the job was told to
    // leave such a probe alone; nothing was written.
    UpToDate,
};

// "success", "fail", "refused", "up-to-date": the words of reports and JSON.
QString resultCode(TJobResult result);

// Why a job ended as it did. The codes are stable: scripts and station
// reports keep them.
enum class TJobReason {
    None, // "" (success)
    ProbeGone, // "probe-gone": not on its drive at the start, or not back after a restart
    // "probe-changed": the drive now holds a probe whose HIC ID is not the
    // chosen probe's (another of the same HIC ID is checked as it is now)
    ProbeChanged,
    ProbeUnreadable, // "probe-unreadable": its details cannot be read, at the start or after flashing
    ProbeBusy, // "probe-busy": another program is upgrading it
    WrongModel, // "wrong-model": the package is for another part than the chosen probe's
    OlderRefused, // "older-refused": an older version, declined or not allowed
    SameVersion, // "same-version": already runs the package's version (UpToDate)
    NotPublished, // "not-published": no such version in the catalogue for its HIC ID (a front's own lookup)
    DownloadFailed, // "download-failed": the package could not be fetched or read
    InvalidPackage, // "invalid-package": magic, cipher or MD5 wrong
    WriteFailed, // "write-failed": a file on the probe's drive could not be written
    FailFile, // "fail-file": the probe left its failure file
    VersionUnchanged, // "version-unchanged": the probe reports another version afterwards
    Error, // "error": anything else (out of memory, ...)
};

QString reasonCode(TJobReason reason);

// The probe a job works on: the identity of the drive it was chosen on, which
// the job follows through every restart and never leaves, and the details it
// was chosen by.
struct TJobProbe
{
    QString identity;
    QString root;
    TQV58LinkConfig details;

    TJobProbe() = default;
    TJobProbe(const QString &identity, const QString &root, const TQV58LinkConfig &details);
    // The record is an object of its own: copies take its properties.
    TJobProbe(const TJobProbe &other);
    TJobProbe &operator=(const TJobProbe &other);
};

// The probe as a scan of the drives found it (upgrade/ProbeScan.h).
TJobProbe jobProbeOf(const TProbe &probe);

// Where the job's package comes from.
class TPackageSource
{
public:
    // The catalogue entry's file, from the download location (needs a client).
    static TPackageSource fromEntry(const TVersionInfo &entry);
    // A package file of the host's.
    static TPackageSource fromFile(const QString &path);
    // One already fetched and deciphered, shared read-only between jobs.
    static TPackageSource fromPackage(TPackage package);

    enum class Kind { Entry, File, Ready };
    Kind kind() const { return FKind; }
    const TVersionInfo &entry() const { return FEntry; }
    const QString &path() const { return FPath; }
    const TPackage &package() const { return FPackage; }

private:
    Kind FKind = Kind::Ready;
    TVersionInfo FEntry;
    QString FPath;
    TPackage FPackage;
};

enum class TOlderPolicy {
    Ask, // the report's confirmOlder decides
    Allow,
    Refuse,
};

struct TJobOptions
{
    TOlderPolicy older = TOlderPolicy::Ask;
    // A probe that already runs the package's version ends as UpToDate with
    // nothing written, instead of being flashed with the same version.
    bool skipSameVersion = false;
    TRestartWait wait = TRestartWait::Follow;
};

// The stages of a job, in the order a successful one passes them.
enum class TJobStage {
    Download, // the package is fetched (or read from its file)
    Validate, // checked and deciphered
    TargetInfo, // the probe's details read again from its drive
    Check, // part name and version checks
    Restart, // the marker is written, the probe restarts into its bootloader
    WriteImage, // the image is written
    RestartAgain, // the probe restarts to install the image
    Verify, // failure file and version read back
};

struct TJobOutcome
{
    TJobResult result = TJobResult::Fail;
    TJobReason reason = TJobReason::Error;
    // For the user: the success line, or the reason of a failure or refusal.
    QString message;
    // Where the probe was last seen.
    QString drive;
    QString identity;
    // As the probe reported them at the start of the job (empty when unread).
    QString hicId;
    QString partName;
    // The probe's version the package replaces, and the one it reported
    // after flashing (empty when not read).
    QString versionBefore;
    QString versionAfter;
    QString packageVersion;
    QString packageMd5;

    bool ok() const { return result == TJobResult::Success; }
};

// What a job tells its front while it runs; every event comes on the thread
// that runs the job. The window formats these into its log lines, the
// headless command into its terminal lines and JSON.
class IJobReport
{
public:
    virtual ~IJobReport() = default;

    virtual void stageBegan(TJobStage stage) { Q_UNUSED(stage); }
    virtual void stageEnded(TJobStage stage) { Q_UNUSED(stage); }
    // A download begins (url, or the file's path for a local package).
    virtual void downloadStarted(const QString &url) { Q_UNUSED(url); }
    // A body's bytes: done of total (0 when not announced); every body the
    // client reads starts again at 0.
    virtual void downloadBytes(qint64 done, qint64 total)
    {
        Q_UNUSED(done);
        Q_UNUSED(total);
    }
    // The probe's details as read afresh from its drive (the TargetInfo
    // stage); the checks use these, not the ones it was chosen by.
    virtual void targetRead(const TQV58LinkConfig &details) { Q_UNUSED(details); }
    // The package's details, just before the Check stage begins.
    virtual void packageRead(const TUpgradeFile &package) { Q_UNUSED(package); }
    // The image of bytes is about to be written.
    virtual void imageWriting(qint64 bytes) { Q_UNUSED(bytes); }
    // Waiting for the probe after stage's restart: elapsed so far, about once
    // a second; done once the wait is over (back, or given up), with the
    // time it took.
    virtual void waiting(TJobStage stage, qint64 elapsedMs, bool done)
    {
        Q_UNUSED(stage);
        Q_UNUSED(elapsedMs);
        Q_UNUSED(done);
    }
    // Asked under TOlderPolicy::Ask before an older package; true installs it.
    virtual bool confirmOlder(const QString &probeVersion, const QString &packageVersion)
    {
        Q_UNUSED(probeVersion);
        Q_UNUSED(packageVersion);
        return false;
    }
    // The last event of every job.
    virtual void finished(const TJobOutcome &outcome) { Q_UNUSED(outcome); }
};

// The whole upgrade of one probe: fetch and check the package, read the
// probe afresh from its drive, check model and version, flash, verify. Every
// front runs this and nothing below it. Whatever the parts raise ends here
// as the outcome; no exception leaves a job.
class TUpgradeJob
{
public:
    TUpgradeJob(TJobProbe probe, TPackageSource package, TJobOptions options, IDriveList &drives, IClock &clock,
                IJobReport &report);
    ~TUpgradeJob();

    // The client that fetches a catalogue entry's package.
    void setHttpClient(THTTPClient *http);

    // Runs the job to its end.
    TJobOutcome run();

    // The same in four parts for a front that paces them: fetch, validate,
    // target info, then checks with flashing and verification. Each call runs
    // the next; false once the job has ended, outcome() then holds how.
    bool runNext();
    bool ended() const;
    const TJobOutcome &outcome() const;

private:
    struct TState;
    std::unique_ptr<TState> F;
};

// A job's first two parts on their own, for a front that fetches a package
// once and hands it to the jobs of many probes (TPackageSource::fromPackage):
// the same events up to the package, which it returns. On failure it returns
// null and fills failure as a job would have ended (download-failed,
// invalid-package, error), without the finished event, which is each job's.
// Raises nothing.
TPackage fetchPackage(const TPackageSource &source, THTTPClient *http, IJobReport &report, TJobOutcome &failure);
