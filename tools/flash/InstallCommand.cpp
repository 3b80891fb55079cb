#include "tools/flash/InstallCommand.h"

#include "catalogue/HTTPClient.h"
#include "common/StrUtils.h"
#include "platform/Clock.h"
#include "platform/RuntimeFolder.h"
#include "probe/PartName.h"
#include "tools/flash/CommandSupport.h"
#include "tools/flash/JobLines.h"
#include "upgrade/CatalogueEntries.h"
#include "upgrade/ProbeScan.h"
#include "upgrade/UpgradeEngine.h"
#include "upgrade/UpgradeJob.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace {

const QString Json = QStringLiteral("json");
const QString All = QStringLiteral("all");
const QString Version = QStringLiteral("version");
const QString Package = QStringLiteral("package");
const QString AllowOlder = QStringLiteral("allow-older");
const QString Expected = QStringLiteral("expected");

// A package as one run fetched it, for every probe that takes it.
struct TFetched
{
    TPackage package;
    TJobOutcome failure;
};

// What one probe is to be flashed with: the source of its package, or the
// outcome that ends it before any job runs.
struct TChoice
{
    std::optional<TPackageSource> source;
    QString name; // the package file's name as the lines show it
    TJobOutcome refusal;
};

// The outcome of a probe that never got as far as a job of its own.
TJobOutcome endedBefore(const TProbe &probe, TJobResult result, TJobReason reason, const QString &message)
{
    TJobOutcome outcome;
    outcome.result = result;
    outcome.reason = reason;
    outcome.message = message;
    outcome.drive = probe.drive.root;
    outcome.identity = probe.drive.identity;
    outcome.hicId = probe.details.HICID();
    outcome.partName = partNameOf(probe.details.HICID());
    // No package decides which of its versions counts: the interface's, as
    // for an App package.
    outcome.versionBefore = probe.details.appVersion();
    return outcome;
}

// --expected N: the whole number of probes a fleet run must find.
int expectedCount(const QCommandLineParser &parser)
{
    bool ok = false;
    const int count = parser.value(Expected).toInt(&ok);
    if (!ok || count < 1)
        throw TUsageError{QStringLiteral("--expected needs a whole number of at least 1")};
    if (!parser.isSet(All))
        throw TUsageError{QStringLiteral("--expected needs --all")};
    return count;
}

} // namespace

QString TInstallCommand::description() const
{
    return QStringLiteral("Checks and flashes the probe, or every probe at once.");
}

QList<QCommandLineOption> TInstallCommand::options() const
{
    return {probeOption(),
            QCommandLineOption(All, QStringLiteral("Every probe found, flashed at once.")),
            QCommandLineOption(Version,
                               QStringLiteral("The catalogue's version V; else the first one published."),
                               QStringLiteral("V")),
            QCommandLineOption(Package, QStringLiteral("A local package file; nothing is downloaded."),
                               QStringLiteral("FILE.dat")),
            QCommandLineOption(AllowOlder,
                               QStringLiteral("Installs a version lower than the probe's, which is refused otherwise.")),
            QCommandLineOption(Expected,
                               QStringLiteral("With --all: refuses, writing nothing, unless exactly N probes are found."),
                               QStringLiteral("N")),
            QCommandLineOption(Json, QStringLiteral("Progress to standard error, the results as a JSON array."))};
}

QList<QPair<QString, QString>> TInstallCommand::exclusions() const
{
    return {{probeOption().names().first(), All}, {Version, Package}};
}

int TInstallCommand::run(const QCommandLineParser &parser, TCommandContext &context)
{
    QTextStream &out = context.out;
    QTextStream &err = context.err;
    const bool json = parser.isSet(Json);
    const QString version = parser.value(Version);
    const QString packageFile = parser.value(Package);
    IDriveList &drives = context.drives;
    const bool all = parser.isSet(All);
    const int expected = parser.isSet(Expected) ? expectedCount(parser) : -1;
    const QList<std::shared_ptr<TProbe>> probes = chosenProbes(parser.value(probeOption()), all, drives, err);
    // A fleet of the wrong size is refused before anything is fetched or
    // written: a probe missing from the bench, or one too many.
    if (expected >= 0 && probes.size() != expected) {
        QJsonArray found;
        for (const auto &probe : probes)
            found.append(probe->drive.root);
        throw TCommandFailure{QStringLiteral("refused"), QStringLiteral("probe-count"),
                              QStringLiteral("%1 probe(s) found, %2 expected: nothing was flashed")
                                  .arg(probes.size())
                                  .arg(expected),
                              feFailed,
                              QJsonObject{{"expected", expected}, {"found", probes.size()}, {"drives", found}}};
    }
    if (probes.isEmpty())
        throw TCommandFailure{QStringLiteral("fail"), QStringLiteral("no-probe"), probeNotDetectedText(), feNoProbe};
    // Several probes restart at once: one followed by its letter alone may
    // come back on another's letter, or not be found when it comes back on
    // a new one. The user hears which ones; they are flashed all the same.
    if (all) {
        for (const auto &probe : probes) {
            if (probe->drive.portUnknown)
                err << "qv58link-flash: " << shown(probe->drive.root)
                    << ": the USB port of this drive is unknown; the probe is followed by its drive letter\n";
        }
        err.flush();
    }
    TLineSink lines(json ? err : out);
    // With several probes at once each line names its probe's drive.
    const auto prefixOf = [&](const TProbe &probe) {
        return probes.size() > 1 ? probe.drive.root + QStringLiteral(": ") : QString();
    };

    THTTPClient http;
    TCatalogue catalogue(http);
    // Without a catalogue no probe can be served: one failure for the run.
    if (packageFile.isEmpty()) {
        try {
            catalogue.lines();
        } catch (...) {
            throw TCommandFailure{QStringLiteral("fail"), QStringLiteral("download-failed"),
                                  messageOf(std::current_exception())};
        }
    }
    QList<TChoice> choices(probes.size());
    for (qsizetype i = 0; i < probes.size(); ++i) {
        const TProbe &probe = *probes.at(i);
        TChoice &choice = choices[i];
        if (!packageFile.isEmpty()) {
            choice.source = TPackageSource::fromFile(packageFile);
            choice.name = packageFile;
            continue;
        }
        try {
            const QList<TVersionInfo> entries = catalogue.entriesFor(probe.details.HICID());
            for (const TVersionInfo &entry : entries) {
                if (version.isEmpty() || sameText(entry.version, version)) {
                    choice.source = TPackageSource::fromEntry(entry);
                    choice.name = packageFileName(entry);
                    break;
                }
            }
            if (!choice.source) {
                choice.refusal = endedBefore(
                    probe, TJobResult::Fail, TJobReason::NotPublished,
                    version.isEmpty()
                        ? QStringLiteral("No version is published for HIC ID %1").arg(probe.details.HICID())
                        : QStringLiteral("Version %1 is not published for HIC ID %2").arg(version, probe.details.HICID()));
            }
        } catch (...) {
            choice.refusal = endedBefore(probe, TJobResult::Fail, TJobReason::DownloadFailed,
                                         messageOf(std::current_exception()));
        }
    }

    // Every package first, each fetched and deciphered once: the probes' jobs
    // then share it read-only from their own threads.
    std::map<QString, TFetched> fetched;
    for (const TChoice &choice : choices) {
        if (!choice.source)
            continue;
        const QString key = packageFile.isEmpty() ? choice.name : QFileInfo(choice.name).absoluteFilePath();
        if (fetched.count(key) > 0)
            continue;
        TFetched &slot = fetched[key];
        TPackageLines report(lines, choice.name);
        slot.package = fetchPackage(*choice.source, &http, report, slot.failure);
        if (!slot.package)
            report.failed(slot.failure);
    }

    // Flashing unguarded is what the window does too; the user hears of it once.
    if (privateRuntimeFolder().isEmpty()) {
        err << "qv58link-flash: warning: no private runtime folder can be used for the probe locks, so nothing keeps "
               "another program from flashing the same probe at the same time\n";
        err.flush();
    }

    std::vector<TJobOutcome> outcomes(size_t(probes.size()));
    TJobOptions options;
    options.older = parser.isSet(AllowOlder) ? TOlderPolicy::Allow : TOlderPolicy::Refuse;
    options.wait = TRestartWait::Follow;
    std::vector<std::thread> threads;
    for (qsizetype i = 0; i < probes.size(); ++i) {
        const TProbe &probe = *probes.at(i);
        const TChoice &choice = choices.at(i);
        TPackage package;
        if (choice.source) {
            const TFetched &slot =
                fetched.at(packageFile.isEmpty() ? choice.name : QFileInfo(choice.name).absoluteFilePath());
            package = slot.package;
            if (!package)
                outcomes[i] = endedBefore(probe, slot.failure.result, slot.failure.reason, slot.failure.message);
        } else {
            outcomes[i] = choice.refusal;
        }
        if (!package) {
            lines.line(prefixOf(probe), outcomeLine(outcomes[i]));
            continue;
        }
        // Each probe on its own thread, followed by its drive's identity; a
        // job lets nothing escape it.
        threads.emplace_back([&, i, package] {
            TProbeLines report(lines, prefixOf(*probes.at(i)));
            TUpgradeJob job(jobProbeOf(*probes.at(i)), TPackageSource::fromPackage(package), options, drives,
                            Clock::instance(), report);
            TJobOutcome outcome = job.run();
            // A job that ended before it read the probe again still has the
            // details the probe was chosen by.
            if (outcome.versionBefore.isEmpty())
                outcome.versionBefore = packageVersionOf(probes.at(i)->details, package->file());
            outcomes[i] = outcome;
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    bool allOk = true;
    QJsonArray array;
    for (const TJobOutcome &outcome : outcomes) {
        allOk = allOk && outcome.ok();
        array.append(outcomeJson(outcome));
    }
    if (json)
        printJson(out, array);
    return allOk ? feOk : feFailed;
}
