#pragma once

#include "AppTestSupport.h"
#include "LocalSite.h"
#include "WindowFixture.h"

#include "app/wMain.h"
#include "common/FileIO.h"
#include "package/PackageBuilder.h"
#include "platform/FolderDriveList.h"
#include "support/FakeClock.h"
#include "support/ScriptedMessageBoxes.h"

#include <QAction>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Holds the thread that waits for a probe where it is until the test lets it go.
class Gate
{
public:
    void wait()
    {
        std::unique_lock lock(FMutex);
        FReached = true;
        FChanged.wait(lock, [this] { return FOpen; });
    }
    bool reached()
    {
        std::lock_guard lock(FMutex);
        return FReached;
    }
    void open()
    {
        std::lock_guard lock(FMutex);
        FOpen = true;
        FChanged.notify_all();
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FReached = false;
    bool FOpen = false;
};

// A probe played on a folder drive against the fake clock: it goes away when
// it sees the marker or the image, and is back restartMs of fake time later,
// after the image reporting the new version. The clock's sleeps and ticks
// drive it, on whatever thread waits for the probe.
struct ScriptedProbe
{
    QString folder;
    QString hicId = QStringLiteral("51563270");
    QString appVersion = QStringLiteral("V1.9");
    QString bootVersion = QStringLiteral("V1.0");
    quint32 restartMs = 300;
    // Reported after the image; empty: the package's version.
    QString newVersion;
    bool leaveFailFile = false;
    // Called on the waiting thread as the probe goes away (restart 1 or 2).
    std::function<void(int restart)> onRestart;

    int restarts = 0;
    bool away = false;
    quint32 backAt = 0;

    QString awayFolder() const { return folder + QStringLiteral(".away"); }
    QByteArray details() const
    {
        return QStringLiteral("HIC ID: %1\r\nInterface Version: %2\r\nBootloader Version: %3\r\n")
            .arg(hicId, appVersion, bootVersion)
            .toUtf8();
    }
    void plugIn() const
    {
        QDir().mkpath(folder);
        writeWholeFile(folder + QStringLiteral("/DETAILS.txt"), details());
    }
};

// The window against probes on folder drives and a catalogue with packages
// served over HTTPS here, with every box answered by script and the probes'
// restarts on fake time, so that nothing waits for real.
class UpgradeBench : public ::testing::Test
{
protected:
    UpgradeBench()
    {
        clock.onSleep = [this](quint32 now) { onClock(now); };
        clock.onTick = [this](quint32 now) { onClock(now); };
    }

    ~UpgradeBench() override
    {
        window.reset();
        setDriveList(nullptr);
    }

    QString folder(const QString &name) const { return dir.filePath(name); }

    // The drives, in listing order, each a folder of dir.
    void useDrives(const QStringList &names)
    {
        QStringList folders;
        for (const QString &name : names)
            folders.append(folder(name));
        drives = std::make_unique<TFolderDriveList>(folders.join(QDir::listSeparator()));
        setDriveList(drives.get());
    }

    ScriptedProbe &addProbe(const QString &name)
    {
        auto probe = std::make_unique<ScriptedProbe>();
        probe->folder = folder(name);
        probes.push_back(std::move(probe));
        return *probes.back();
    }

    void putPackage(const QString &fileName, const QString &version, const QString &partName = "QV58Link Mini",
                    const QString &mode = "App")
    {
        const QByteArray bytes = buildPackage(image, mode, version, partName, QStringLiteral("2026-12-01 10:00"));
        site.put(fileName, bytes);
        packageVersion = version;
        packageMode = mode;
    }

    QString imageMd5() const
    {
        return QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex().toUpper());
    }

    // Creates the window and waits until its first Refresh is over.
    void openWindow()
    {
        window = std::make_unique<TfrmMain>();
        waitRefreshed();
        startupBoxes = boxes.shown;
        boxes.shown.clear();
    }

    void waitRefreshed() { ASSERT_TRUE(refreshEnds(window.get())) << "Refresh did not end"; }

    void refresh()
    {
        child<QPushButton>("cxButton3")->click();
        waitRefreshed();
    }

    template <typename T>
    T *child(const char *name) const
    {
        T *found = window->findChild<T *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QStringList versions() const
    {
        QStringList texts;
        auto *combo = child<QComboBox>("cmbVersions");
        for (int i = 0; i < combo->count(); ++i)
            texts.append(combo->itemText(i));
        return texts;
    }
    QString description() const { return child<QPlainTextEdit>("txtDescript")->toPlainText(); }
    QString logText() const { return child<QPlainTextEdit>("logs")->toPlainText(); }
    QStringList logLines() const { return logText().split(QLatin1Char('\n')); }

    bool actionsEnabled() const
    {
        return child<QAction>("actClose")->isEnabled() && child<QAction>("actRefersh")->isEnabled();
    }

    // Presses Upgrade; the steps follow each other on a short timer.
    void startRun(int stepGapMs = 5)
    {
        child<QTimer>("FTimer")->setInterval(stepGapMs);
        auto *upgrade = child<QPushButton>("cxButton2");
        ASSERT_TRUE(upgrade->isEnabled());
        upgrade->click();
    }

    // Until the run is over: the actions are given back.
    void waitRunEnded()
    {
        ASSERT_TRUE(spinUntil([this] { return actionsEnabled() && !child<QTimer>("FTimer")->isActive(); }, 60000))
            << logText().toStdString();
    }

    QStringList filesIn(const QString &name) const
    {
        return QDir(folder(name)).entryList(QDir::Files, QDir::Name);
    }
    QByteArray fileIn(const QString &name, const QString &file) const
    {
        QFile f(folder(name) + QLatin1Char('/') + file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // The probes' side of the clock: a file written makes its probe restart.
    void onClock(quint32 now)
    {
        for (const auto &probe : probes) {
            if (probe->away) {
                if (now - probe->backAt < 0x80000000u) {
                    QDir().rename(probe->awayFolder(), probe->folder);
                    probe->away = false;
                    if (probe->restarts == 2) {
                        // The version the package's mode names is the one it installs.
                        const QString version = probe->newVersion.isEmpty() ? packageVersion : probe->newVersion;
                        (packageMode == QLatin1String("App") ? probe->appVersion : probe->bootVersion) = version;
                        writeWholeFile(probe->folder + QStringLiteral("/DETAILS.txt"), probe->details());
                        if (probe->leaveFailFile)
                            writeWholeFile(probe->folder + QStringLiteral("/Fail.txt"), QByteArray());
                    }
                }
                continue;
            }
            const QString awaited = probe->restarts == 0 ? QStringLiteral("/START_BL.ACT")
                : probe->restarts == 1                   ? QStringLiteral("/upgrade.Hex")
                                                         : QString();
            if (awaited.isEmpty() || !QFileInfo::exists(probe->folder + awaited))
                continue;
            ++probe->restarts;
            if (probe->onRestart)
                probe->onRestart(probe->restarts);
            QDir().rename(probe->folder, probe->awayFolder());
            probe->away = true;
            probe->backAt = clock.now() + probe->restartMs;
        }
    }

    const QByteArray image = ":020000040000FA\n:0400000001020304F2\n:00000001FF\n";
    QString packageVersion;
    QString packageMode;
    QTemporaryDir dir;
    ScriptedMessageBoxes boxes;
    LocalSite site;
    FakeClock clock{1000};
    std::unique_ptr<TFolderDriveList> drives;
    std::vector<std::unique_ptr<ScriptedProbe>> probes;
    std::unique_ptr<TfrmMain> window;
    QList<ScriptedMessageBoxes::Shown> startupBoxes;
};
