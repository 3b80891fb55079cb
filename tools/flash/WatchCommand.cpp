/*
 * Runs a flashing station that waits for probes and flashes each one in its own thread, until
 * interrupted or until a count is reached. run first checks everything the units share: the report
 * file, and either the --package file or the catalogue. Its loop then reaps finished unit threads,
 * looks at the drives through TUnitTracker, and starts a thread for each arriving probe. Each
 * thread runs TStation::runUnit, which picks the package (through TPackageStore when it comes from
 * the catalogue) and runs the upgrade job. It then writes the unit's lines, tally and report
 * record under the station's mutex. Only the main thread touches the tracker.
 */
#include "tools/flash/WatchCommand.h"

#include "catalogue/HTTPClient.h"
#include "common/StrUtils.h"
#include "platform/Clock.h"
#include "platform/Interrupt.h"
#include "probe/PartName.h"
#include "tools/flash/CommandSupport.h"
#include "tools/flash/StationReport.h"
#include "tools/flash/UnitTracker.h"
#include "upgrade/CatalogueEntries.h"
#include "upgrade/UpgradeEngine.h"
#include "upgrade/UpgradeJob.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

const QString Json = QStringLiteral("json");
const QString Version = QStringLiteral("version");
const QString Package = QStringLiteral("package");
const QString AllowOlder = QStringLiteral("allow-older");
const QString Report = QStringLiteral("report");
const QString Count = QStringLiteral("count");

// Four to five looks a second: a probe is taken within a fifth of a second
// of its details appearing, and the wait costs next to nothing.
constexpr quint32 LookMs = 220;

// A job's events that a station does not show: it prints one line when a
// unit starts and one when it ends.
class TQuietJob final : public IJobReport
{
};

// The packages of one watch, each fetched and deciphered once however many
// units take it, from any thread. Fetches of different packages run side
// by side; a second unit wanting a package being fetched waits for it. One
// that failed is fetched again for the next unit that wants it.
class TPackageStore
{
public:
    // The map lock is held only to find or create the slot. The fetch runs under the slot's own
    // lock, so different keys fetch in parallel while callers for one key queue behind it.
    TPackage get(const QString &key, const TPackageSource &source, TJobOutcome &failure)
    {
        std::shared_ptr<TSlot> slot;
        {
            const std::lock_guard lock(FMutex);
            std::shared_ptr<TSlot> &entry = FSlots[key];
            if (!entry)
                entry = std::make_shared<TSlot>();
            slot = entry;
        }
        const std::lock_guard lock(slot->mutex);
        // A waiter that finds the package already set returns it without touching failure. After a
        // failed fetch the package stays null, so the next caller fetches again, and only the
        // caller that fetched has failure filled.
        if (!slot->package) {
            TQuietJob quiet;
            THTTPClient http;
            slot->package = fetchPackage(source, &http, quiet, failure);
        }
        return slot->package;
    }

private:
    struct TSlot
    {
        std::mutex mutex;
        TPackage package;
    };
    std::mutex FMutex;
    std::map<QString, std::shared_ptr<TSlot>> FSlots;
};

struct TTally
{
    int succeeded = 0;
    int failed = 0;
    int refused = 0;
    int upToDate = 0;

    void add(const QString &result)
    {
        // Any result string other than success, refused or up-to-date counts as failed.
        if (result == resultCode(TJobResult::Success))
            ++succeeded;
        else if (result == resultCode(TJobResult::Refused))
            ++refused;
        else if (result == resultCode(TJobResult::UpToDate))
            ++upToDate;
        else
            ++failed;
    }
    QString text() const
    {
        return QStringLiteral("%1 succeeded, %2 failed, %3 refused, %4 up to date")
            .arg(succeeded)
            .arg(failed)
            .arg(refused)
            .arg(upToDate);
    }
    QJsonObject json(const QString &event) const
    {
        return QJsonObject{{"event", event},      {"succeeded", succeeded}, {"failed", failed},
                           {"refused", refused}, {"upToDate", upToDate}};
    }
};

// Everything the units of one watch share.
class TStation
{
public:
    TStation(TCommandContext &context, bool json)
        : FContext(context)
        , FJson(json)
    {
    }

    // --package: the one package every unit gets.
    TPackage package;
    // Otherwise the catalogue's entry: version V, or the first published.
    QString version;
    // The catalogue is read once before the first probe and is not fetched again during the watch.
    QStringList catalogueLines;
    TJobOptions options;
    std::unique_ptr<TStationReport> report;
    TPackageStore store;

    // The whole life of one unit, on its own thread. Raises nothing.
    void runUnit(const TProbe &probe)
    {
        // The record is filled first from the details the probe arrived with, so the start line
        // can be printed before the job runs.
        TUnitRecord record;
        record.drive = probe.drive.root;
        record.identity = TUnitTracker::keyOf(probe.drive);
        record.hicId = probe.details.HICID();
        record.partName = partNameOf(record.hicId);
        record.versionBefore = probe.details.appVersion();
        record.started = QDateTime::currentDateTimeUtc();
        started(record);

        TJobOutcome outcome;
        try {
            // Any exception from the job becomes a Fail with reason Error. The thread therefore
            // always reaches ended, and after it the done flag.
            outcome = runJob(probe);
        } catch (...) {
            outcome.result = TJobResult::Fail;
            outcome.reason = TJobReason::Error;
            outcome.message = messageOf(std::current_exception());
        }
        record.finished = QDateTime::currentDateTimeUtc();
        record.result = resultCode(outcome.result);
        // A success writes an empty reason, and every other result keeps its code.
        record.reason = outcome.ok() ? QString() : reasonCode(outcome.reason);
        record.message = outcome.message;
        // The identity fields from the outcome replace the arrival values only when the job filled
        // them. The after and package fields are always taken from the outcome.
        if (!outcome.hicId.isEmpty())
            record.hicId = outcome.hicId;
        if (!outcome.partName.isEmpty())
            record.partName = outcome.partName;
        if (!outcome.versionBefore.isEmpty())
            record.versionBefore = outcome.versionBefore;
        record.versionAfter = outcome.versionAfter;
        record.packageVersion = outcome.packageVersion;
        record.packageMd5 = outcome.packageMd5;
        ended(record);
    }

    // Says the count once more, as the last word of the watch.
    void summary()
    {
        const std::lock_guard lock(FMutex);
        if (FJson)
            line(FTally.json(QStringLiteral("summary")));
        else
            FContext.out << "total: " << FTally.text() << "\n";
        FContext.out.flush();
    }

    // A finished unit's probe has been unplugged: its place is free.
    void departed(const QString &identity)
    {
        const std::lock_guard lock(FMutex);
        if (FJson)
            line(QJsonObject{{"event", "gone"}, {"identity", identity}});
        else
            FContext.out << shown(identity) << ": unplugged\n";
        FContext.out.flush();
    }

    bool anyFailed()
    {
        const std::lock_guard lock(FMutex);
        // This is also true when the report lost a record, so the exit code shows the loss even if
        // every job succeeded.
        return FTally.failed > 0 || FReportFailed;
    }

    void warn(const QString &text)
    {
        const std::lock_guard lock(FMutex);
        // Warnings take the station's mutex, so no two station writes run at once.
        FContext.err << "qv58link-flash: " << shown(text) << "\n";
        FContext.err.flush();
    }

private:
    TJobOutcome runJob(const TProbe &probe)
    {
        TJobOutcome outcome;
        // --package takes precedence; otherwise the catalogue decides for each probe's HIC ID.
        TPackage chosen = package;
        if (!chosen) {
            const QList<TVersionInfo> entries = ::entriesFor(probe.details.HICID(), catalogueLines);
            std::optional<TVersionInfo> entry;
            for (const TVersionInfo &candidate : entries) {
                // An empty version takes the first entry listed for the HIC ID. Otherwise the
                // first entry whose version matches by sameText is taken.
                if (version.isEmpty() || sameText(candidate.version, version)) {
                    entry = candidate;
                    break;
                }
            }
            if (!entry) {
                outcome.result = TJobResult::Refused;
                outcome.reason = TJobReason::NotPublished;
                outcome.message = version.isEmpty()
                    ? QStringLiteral("No version is published for HIC ID %1").arg(probe.details.HICID())
                    : QStringLiteral("Version %1 is not published for HIC ID %2").arg(version, probe.details.HICID());
                return outcome;
            }
            // The store is keyed by package file name, so units whose entries name the same file
            // share one fetch. A failed fetch leaves its reason in outcome.
            chosen = store.get(packageFileName(*entry), TPackageSource::fromEntry(*entry), outcome);
            if (!chosen)
                return outcome;
        }
        TQuietJob quiet;
        TUpgradeJob job(jobProbeOf(probe), TPackageSource::fromPackage(chosen), options, FContext.drives,
                        Clock::instance(), quiet);
        outcome = job.run();
        // Ended before it read the probe again: the details it arrived with.
        if (outcome.versionBefore.isEmpty())
            outcome.versionBefore = packageVersionOf(probe.details, chosen->file());
        return outcome;
    }

    void started(const TUnitRecord &record)
    {
        const std::lock_guard lock(FMutex);
        if (FJson) {
            line(QJsonObject{{"event", "start"},
                             {"drive", record.drive},
                             {"identity", record.identity},
                             {"hicId", record.hicId},
                             {"partName", record.partName},
                             {"versionBefore", record.versionBefore},
                             {"started", isoTime(record.started)}});
        } else {
            FContext.out << shown(record.drive) << ": started: HIC ID " << shown(record.hicId) << ", "
                         << shown(record.partName) << ", version " << shown(record.versionBefore) << "\n";
        }
        FContext.out.flush();
    }

    void ended(const TUnitRecord &record)
    {
        // On the disk first: the record is what a crash must not lose.
        if (report) {
            try {
                // The report has its own mutex, so this write runs outside the station's lock. A
                // failure is recorded and reported, but the unit is still tallied and printed.
                report->add(record);
            } catch (...) {
                const std::lock_guard lock(FMutex);
                FReportFailed = true;
                FContext.err << "qv58link-flash: the report lost the record of " << shown(record.drive) << ": "
                             << shown(messageOf(std::current_exception())) << "\n";
                FContext.err.flush();
            }
        }
        const std::lock_guard lock(FMutex);
        FTally.add(record.result);
        // In JSON mode each end gives two lines: the record with event "end", then the running
        // count.
        if (FJson) {
            QJsonObject object = record.toJson();
            object.insert("event", "end");
            line(object);
            line(FTally.json(QStringLiteral("count")));
        } else {
            // In text mode, before 1.0, after 1.2 and package 1.2 give "1.0 -> 1.2, package 1.2".
            // Without an after version or a package version, only "1.0" is shown.
            QString versions = record.versionBefore;
            if (!record.versionAfter.isEmpty())
                versions += QStringLiteral(" -> ") + record.versionAfter;
            if (!record.packageVersion.isEmpty())
                versions += QStringLiteral(", package ") + record.packageVersion;
            FContext.out << shown(record.drive) << ": " << record.result
                         << (record.reason.isEmpty() ? QString() : QStringLiteral(" (") + record.reason + u')') << ": "
                         << shown(record.partName) << ", " << shown(versions) << ": " << shown(record.message) << "\n"
                         << FTally.text() << "\n";
        }
        FContext.out.flush();
    }

    // One JSON object on one line of standard output.
    void line(const QJsonObject &object)
    {
        // Callers hold FMutex and flush afterwards.
        FContext.out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << "\n";
    }

    TCommandContext &FContext;
    bool FJson;
    std::mutex FMutex;
    TTally FTally;
    bool FReportFailed = false;
};

struct TUnitThread
{
    QString key;
    // The unit's thread sets this as its last step. The main loop joins only threads that have set
    // it, so a join never waits on a running job.
    std::atomic<bool> done = false;
    std::thread thread;
};

} // namespace

QString TWatchCommand::description() const
{
    return QStringLiteral("Waits for probes and flashes each one as it is plugged in, until interrupted.");
}

QList<QCommandLineOption> TWatchCommand::options() const
{
    return {QCommandLineOption(Version,
                               QStringLiteral("The catalogue's version V for each probe's HIC ID; else the first one "
                                              "published."),
                               QStringLiteral("V")),
            QCommandLineOption(Package, QStringLiteral("A local package file for every probe; nothing is downloaded."),
                               QStringLiteral("FILE.dat")),
            QCommandLineOption(AllowOlder,
                               QStringLiteral("Installs a version lower than a probe's, which is refused otherwise.")),
            QCommandLineOption(Report, QStringLiteral("Appends one JSON line per finished probe to FILE."),
                               QStringLiteral("FILE")),
            QCommandLineOption(Count, QStringLiteral("Ends once N probes have finished."), QStringLiteral("N")),
            QCommandLineOption(Json, QStringLiteral("One JSON object per line on standard output, nothing else."))};
}

QList<QPair<QString, QString>> TWatchCommand::exclusions() const
{
    // Version and Package form a pair that cannot both be given.
    return {{Version, Package}};
}

int TWatchCommand::run(const QCommandLineParser &parser, TCommandContext &context)
{
    int count = -1;
    // Without --count the watch has no limit (-1). Values such as "0", "-2" or "abc" are usage
    // errors.
    if (parser.isSet(Count)) {
        bool ok = false;
        count = parser.value(Count).toInt(&ok);
        if (!ok || count < 1)
            throw TUsageError{QStringLiteral("--count needs a whole number of at least 1")};
    }
    TStation station(context, parser.isSet(Json));
    station.version = parser.value(Version);
    station.options.older = parser.isSet(AllowOlder) ? TOlderPolicy::Allow : TOlderPolicy::Refuse;
    station.options.skipSameVersion = true;
    station.options.wait = TRestartWait::Follow;
    // Everything a unit needs that could fail for all of them fails now,
    // before the first probe is taken.
    const QString fail = QStringLiteral("fail");
    if (parser.isSet(Report)) {
        try {
            station.report = std::make_unique<TStationReport>(parser.value(Report));
        } catch (...) {
            throw TCommandFailure{fail, QStringLiteral("report-unwritable"), messageOf(std::current_exception())};
        }
    }
    if (parser.isSet(Package)) {
        TJobOutcome failure;
        TQuietJob quiet;
        station.package = fetchPackage(TPackageSource::fromFile(parser.value(Package)), nullptr, quiet, failure);
        if (!station.package)
            throw TCommandFailure{fail, reasonCode(failure.reason), failure.message};
    } else {
        try {
            THTTPClient http;
            // Only the catalogue is fetched here; packages come through the store when a unit
            // needs one.
            station.catalogueLines = TCatalogue(http).lines();
        } catch (...) {
            throw TCommandFailure{fail, QStringLiteral("download-failed"), messageOf(std::current_exception())};
        }
    }

    TInterruptWatch interrupts;
    TUnitTracker tracker(context.drives);
    IClock &clock = Clock::instance();
    // A list is used because each thread holds a reference to its own element, and adding or
    // erasing other elements leaves that reference valid. A vector could move elements and break
    // it.
    std::list<TUnitThread> units;
    // Whatever ends the loop, no unit's thread is left running.
    const auto joinAll = qScopeGuard([&units] {
        // This must run before units is destroyed, because destroying a std::thread that is still
        // joinable ends the program.
        for (TUnitThread &unit : units) {
            if (unit.thread.joinable())
                unit.thread.join();
        }
    });
    int taken = 0;
    int announced = 0;
    context.err << "qv58link-flash: waiting for probes; Ctrl+C stops once the probes in flight are done\n";
    context.err.flush();
    for (;;) {
        for (auto unit = units.begin(); unit != units.end();) {
            if (!unit->done) {
                ++unit;
                continue;
            }
            // Joining only after done is set, and only then telling the tracker, keeps the tracker
            // on this thread alone. The unit then lasts until its drive is seen gone.
            unit->thread.join();
            tracker.finished(unit->key);
            unit = units.erase(unit);
        }
        const bool interrupted = interrupts.requested();
        // A probe cut off in the middle of its flashing may be left without
        // firmware: every interrupt is told so, none abandons it.
        if (interrupted && interrupts.count() > announced && !units.empty()) {
            station.warn(QStringLiteral("interrupted: taking no new probe, finishing the %1 probe(s) in flight")
                             .arg(units.size()));
            announced = interrupts.count();
        }
        // With --count 3, the loop ends once three units have been taken and all their threads
        // have been reaped.
        if ((interrupted || (count > 0 && taken >= count)) && units.empty())
            break;
        if (!interrupted && (count < 0 || taken < count)) {
            // The cap counts what is left: with --count 3 and one unit taken, at most 2 new probes
            // are taken in this look.
            const TUnitTracker::TLook look = tracker.look(count < 0 ? -1 : count - taken);
            for (const QString &key : look.departed)
                station.departed(key);
            for (const TRefusedDrive &refused : look.refused)
                station.warn(refused.drive.root + QStringLiteral(": not a probe: ") + refused.reason);
            for (const std::shared_ptr<TProbe> &probe : look.arrived) {
                // Followed by its letter alone, it may be lost in a restart,
                // or another probe taken for it there.
                if (probe->drive.portUnknown)
                    station.warn(probe->drive.root
                                 + QStringLiteral(": the USB port of this drive is unknown; the probe is followed by its "
                                                  "drive letter"));
                TUnitThread &unit = units.emplace_back();
                unit.key = TUnitTracker::keyOf(probe->drive);
                ++taken;
                // The probe's shared_ptr is captured by value, so the probe outlives the look.
                // station and unit outlive the thread, because each thread is joined before its
                // element is erased or run returns.
                unit.thread = std::thread([&station, &unit, probe] {
                    station.runUnit(*probe);
                    unit.done = true;
                });
            }
        }
        clock.sleep(LookMs);
    }
    // The loop ends only with no threads left, so the summary totals are final.
    station.summary();
    interrupts.done();
    // A failed unit or a lost report record gives feFailed, while refused and up-to-date units do
    // not.
    return station.anyFailed() ? feFailed : feOk;
}
