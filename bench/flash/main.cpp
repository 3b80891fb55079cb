// Wall time of flashing simulated probes (each restart takes 500 ms): one
// probe through the window's timing (a step a second, 2000 ms settle sleeps),
// one through qv58link-flash install, and sixteen at once through --all.
// Prints the times and their ratios against the goals.
//
// Usage: bench_flash <bin folder>   (the folder with the companion commands)

#include "bench/support/SimulatedProbes.h"
#include "platform/Clock.h"
#include "platform/FolderDriveList.h"
#include "upgrade/ProbeScan.h"
#include "upgrade/UpgradeJob.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using bench::RestartMs;
using bench::SimulatedProbes;

// The window's timer: the first step a second after Upgrade, one a second after.
constexpr int WindowStepGapsMs = 4 * 1000;

double flashCommand(const QString &bin, const QStringList &arguments)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(bin + QStringLiteral("/qv58link-flash"), arguments);
    process.waitForFinished(120000);
    const double seconds = timer.elapsed() / 1000.0;
    if (process.exitCode() != 0)
        std::fprintf(stderr, "qv58link-flash exited %d: %s\n", process.exitCode(), process.readAll().constData());
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString bin = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QCoreApplication::applicationDirPath();
    QTemporaryDir dir;
    const QString packagePath = bench::writePackage(bin, dir);

    // One probe as the window flashes it: the job with settle sleeps, plus
    // the seconds the window's timer puts between its parts.
    double window = 0;
    {
        SimulatedProbes probes(bin);
        probes.plug(dir.filePath("window/P0"));
        TFolderDriveList drives(probes.folders.join(u':'));
        TJobOptions options;
        options.wait = TRestartWait::Settle;
        IJobReport silent;
        TUpgradeJob job(jobProbeOf(*loadFirstProbe(drives)), TPackageSource::fromFile(packagePath), options, drives,
                        Clock::instance(), silent);
        QElapsedTimer timer;
        timer.start();
        const TJobOutcome outcome = job.run();
        window = (timer.elapsed() + WindowStepGapsMs) / 1000.0;
        if (!outcome.ok())
            std::fprintf(stderr, "the window's way failed: %s\n", qPrintable(outcome.message));
    }

    double one = 0;
    {
        SimulatedProbes probes(bin);
        probes.plug(dir.filePath("one/P0"));
        qputenv("QV58LINK_DRIVES", probes.folders.join(u':').toUtf8());
        one = flashCommand(bin, {"install", "--package", packagePath});
    }

    double sixteen = 0;
    {
        SimulatedProbes probes(bin);
        for (int i = 0; i < 16; ++i)
            probes.plug(dir.filePath(QStringLiteral("sixteen/P%1").arg(i)));
        qputenv("QV58LINK_DRIVES", probes.folders.join(u':').toUtf8());
        sixteen = flashCommand(bin, {"install", "--all", "--package", packagePath});
    }

    const double oneGoal = 1.5 + 2 * RestartMs / 1000.0;
    std::printf("restart of the simulated probe: %d ms\n", RestartMs);
    std::printf("one probe, the window's timing:      %6.2f s\n", window);
    std::printf("one probe, qv58link-flash install:   %6.2f s  (goal %.2f s; %.2fx faster than the window)\n", one,
                oneGoal, window / one);
    std::printf("16 probes, qv58link-flash --all:     %6.2f s  (ratio to one probe %.2f, goal 1.30)\n", sixteen,
                sixteen / one);
    return 0;
}
