// A flashing station over time: qv58link-flash watch takes 16 simulated
// probes (each restart takes 500 ms) plugged one after another, and the time
// each unit took is set against one probe flashed by install --probe. Then
// the processor time watch spends waiting with no probe, as a share of one
// core: the difference between a short and a long idle run, so the start-up
// cancels out.
//
// Usage: bench_station <bin folder>   (the folder with the companion commands)

#include "common/FileIO.h"
#include "package/PackageBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

// Handed to every simulated probe through --restart-ms and echoed in the first summary line, so
// the printed figures belong to this value.
constexpr int RestartMs = 500;
// Sets both how many probe folders are made and plugged and the --count passed to watch in the
// station run.
constexpr int Units = 16;
// The pause after each plug returns; with 16 units the pauses alone add 16 × 300 ms = 4.8 s, on
// top of each plug's own wait for its probe.
constexpr int PlugGapMs = 300;

// Sums user and system time of children that have ended and been waited for; the total only grows,
// so callers take a difference. Seconds and microseconds are added separately, e.g. 1.4 s user and
// 0.8 s system give 1 + 1.2 = 2.2 s.
double childCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Owns the probe processes of one measurement block in main; leaving the block ends them, so the
// single-probe run leaves no probe behind for the station run.
struct Probes
{
    std::vector<std::unique_ptr<QProcess>> processes;

    // Asks each probe to stop, kills one still running after 5 s, then waits again before the next
    // one is handled.
    ~Probes()
    {
        for (auto &process : processes) {
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(2000);
        }
    }

    // Blocks until the merged output has held "present ", or until 10 s pass with no new output;
    // the process is kept either way, so the destructor still ends it.
    void plug(const QString &bin, const QString &folder)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(bin + QStringLiteral("/qv58link-probe-sim"),
                       {"--drive", folder, "--restart-ms", QString::number(RestartMs), "--app-version", "V1.9",
                        "--new-version", "V1.10"});
        QByteArray seen;
        // The marker is searched in everything read so far, so it is found even when split over
        // two reads.
        while (!seen.contains("present ") && process->waitForReadyRead(10000))
            seen += process->readAll();
        processes.push_back(std::move(process));
    }
};

// Processor seconds of one watch that waits idleMs with no probe, then is
// interrupted.
double idleWatch(const QString &bin, const QString &package, int idleMs)
{
    // The station run later lists its probe folders in this variable; emptied here, it names none,
    // so the watch has no probe to find and only waits.
    qputenv("QV58LINK_DRIVES", "");
    // The difference at the end is this watch's time only, because no other child ends in between.
    const double before = childCpuSeconds();
    QProcess watch;
    watch.setProcessChannelMode(QProcess::MergedChannels);
    watch.start(bin + QStringLiteral("/qv58link-flash"), {"watch", "--package", package});
    watch.waitForStarted();
    // Until the start-up is over and it says it waits.
    watch.waitForReadyRead(10000);
    // The only part that differs between the short and the long run.
    QThread::msleep(idleMs);
    ::kill(pid_t(watch.processId()), SIGINT);
    if (!watch.waitForFinished(10000)) {
        watch.kill();
        watch.waitForFinished();
    }
    // Valid only after the wait above, since getrusage counts a child only once it has been waited
    // for.
    return childCpuSeconds() - before;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString bin = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QCoreApplication::applicationDirPath();
    QTemporaryDir dir;
    const QString image = dir.filePath("image.hex");
    // A fixed seed and size give the same image on every run; dir and everything in it are removed
    // when main returns.
    QProcess::execute(bin + QStringLiteral("/qv58link-probe-sim"),
                      {"--write-image", image, "--image-bytes", "24576", "--image-seed", "bench"});
    const QString package = dir.filePath("51563270_V1.10.dat");
    writeWholeFile(package, buildPackage(readWholeFile(image), QStringLiteral("App"), QStringLiteral("V1.10"),
                                         QStringLiteral("QV58Link Mini"), QStringLiteral("2026-12-01 10:00")));

    // Waiting first, before any other child adds to the processor time.
    constexpr int ShortMs = 1000;
    constexpr int LongMs = 11000;
    const double shortCpu = idleWatch(bin, package, ShortMs);
    const double longCpu = idleWatch(bin, package, LongMs);
    // Processor seconds per wall second of the extra 10 s: e.g. 0.05 s short and 0.15 s long give
    // 0.10 / 10 = 0.01, printed as 1.00 %.
    const double idleShare = (longCpu - shortCpu) / ((LongMs - ShortMs) / 1000.0);

    double one = 0;
    {
        Probes probes;
        const QString folder = dir.filePath("one/P");
        probes.plug(bin, folder);
        qputenv("QV58LINK_DRIVES", folder.toUtf8());
        QProcess install;
        QElapsedTimer timer;
        // Started before the process itself, so the time includes its start-up and exit.
        timer.start();
        install.start(bin + QStringLiteral("/qv58link-flash"), {"install", "--probe", folder, "--package", package});
        install.waitForFinished(120000);
        one = timer.elapsed() / 1000.0;
        if (install.exitCode() != 0)
            std::fprintf(stderr, "install exited %d: %s\n", install.exitCode(), install.readAll().constData());
    }

    QStringList folders;
    for (int i = 0; i < Units; ++i)
        folders.append(dir.filePath(QStringLiteral("station/P%1").arg(i)));
    // Set before watch starts, so the station watch inherits the colon-joined list of all folders.
    qputenv("QV58LINK_DRIVES", folders.join(u':').toUtf8());
    const QString report = dir.filePath("station.jsonl");
    double session = 0;
    {
        Probes probes;
        QProcess watch;
        QElapsedTimer timer;
        watch.start(bin + QStringLiteral("/qv58link-flash"),
                    {"watch", "--package", package, "--report", report, "--count", QString::number(Units)});
        watch.waitForStarted();
        // Started before the first plug, so the session covers all plugging, flashing and watch's
        // own end.
        timer.start();
        for (const QString &folder : folders) {
            probes.plug(bin, folder);
            QThread::msleep(PlugGapMs);
        }
        if (!watch.waitForFinished(180000)) {
            std::fprintf(stderr, "watch did not end\n");
            watch.kill();
            watch.waitForFinished();
        }
        session = timer.elapsed() / 1000.0;
        if (watch.exitCode() != 0)
            std::fprintf(stderr, "watch exited %d: %s\n", watch.exitCode(), watch.readAllStandardError().constData());
    }

    std::vector<double> seconds;
    // An empty or unreadable line gives an empty object and is skipped; a record without a number
    // under "seconds" counts as 0. E.g. records of 2.0, 2.5 and 3.0 s give mean 2.5 and longest
    // 3.0.
    for (const QByteArray &line : readWholeFile(report).split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (!record.isEmpty())
            seconds.push_back(record.value("seconds").toDouble());
    }
    double mean = 0;
    for (const double s : seconds)
        mean += s;
    // With no records, mean and longest are 0 rather than a division by zero or a read of an empty
    // range.
    mean = seconds.empty() ? 0 : mean / double(seconds.size());
    const double worst = seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end());

    std::printf("restart of the simulated probe: %d ms; %d probes plugged %d ms apart\n", RestartMs, Units, PlugGapMs);
    std::printf("one probe, qv58link-flash install --probe: %6.2f s (whole process)\n", one);
    std::printf("station, units recorded:                   %6zu\n", seconds.size());
    // E.g. 2.5 s against 2.0 s prints 1.25; 0 when the single install took no measurable time.
    std::printf("station, time per unit (mean):             %6.2f s  (ratio to install --probe %.2f)\n", mean,
                one > 0 ? mean / one : 0.0);
    std::printf("station, time per unit (longest):          %6.2f s  (ratio to install --probe %.2f)\n", worst,
                one > 0 ? worst / one : 0.0);
    std::printf("station, whole session:                    %6.2f s\n", session);
    std::printf("waiting with no probe: %.3f s of processor time over %.0f s = %.2f %% of a core (goal under 1 %%)\n",
                longCpu - shortCpu, (LongMs - ShortMs) / 1000.0, 100.0 * idleShare);
    return 0;
}
