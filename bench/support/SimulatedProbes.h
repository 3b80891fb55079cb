#pragma once

// What the flashing benchmarks share: probes played by qv58link-probe-sim
// (each restart takes RestartMs), and the package they are all flashed with.

#include "common/FileIO.h"
#include "package/PackageBuilder.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace bench {

constexpr int RestartMs = 500;

// The simulated probes of one measurement, ended with it.
class SimulatedProbes
{
public:
    explicit SimulatedProbes(const QString &bin)
        : FBin(bin)
    {
    }
    SimulatedProbes(const SimulatedProbes &) = delete;
    SimulatedProbes &operator=(const SimulatedProbes &) = delete;
    ~SimulatedProbes()
    {
        for (auto &process : FProcesses) {
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(2000);
        }
    }

    // A probe on folder, once it says it is present.
    void plug(const QString &folder)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(FBin + QStringLiteral("/qv58link-probe-sim"),
                       {"--drive", folder, "--restart-ms", QString::number(RestartMs), "--app-version", "V1.9",
                        "--new-version", "V1.10"});
        QByteArray seen;
        while (!seen.contains("present ") && process->waitForReadyRead(10000))
            seen += process->readAll();
        FProcesses.push_back(std::move(process));
        folders.append(folder);
    }

    QStringList folders;

private:
    QString FBin;
    std::vector<std::unique_ptr<QProcess>> FProcesses;
};

// The V1.10 package for "QV58Link Mini" with a 24 KiB image, written in dir;
// returns its path.
inline QString writePackage(const QString &bin, const QTemporaryDir &dir)
{
    const QString image = dir.filePath("image.hex");
    QProcess::execute(bin + QStringLiteral("/qv58link-probe-sim"),
                      {"--write-image", image, "--image-bytes", "24576", "--image-seed", "bench"});
    const QString path = dir.filePath("51563270_V1.10.dat");
    writeWholeFile(path, buildPackage(readWholeFile(image), QStringLiteral("App"), QStringLiteral("V1.10"),
                                      QStringLiteral("QV58Link Mini"), QStringLiteral("2026-12-01 10:00")));
    return path;
}

} // namespace bench
