#pragma once

#include "catalogue/VersionInfo.h"
#include "probe/QV58LinkConfig.h"
#include "upgrade/UpgradeJob.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <exception>
#include <functional>
#include <memory>

class QAction;
class QCloseEvent;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TApplicationEvents;
class THTTPClient;
class TWindowWorker;

// The tool's only window: version chooser, log, the three actions, and the
// state of an upgrade run, which its timer drives one step per tick. The
// steps, and the loading behind Refresh, run on the window's worker thread;
// the window's own thread only shows what they report, so it always answers.
class TfrmMain : public QWidget
{
    Q_OBJECT

public:
    using TStepFunc = std::function<bool()>;
    using TStepFuncs = std::array<TStepFunc, 5>;
    static constexpr int StepCount = 4;

    // Builds the components, then runs FormCreate, whose Refresh goes on in
    // the background: refreshFinished tells when it is over (after its error,
    // if any, has been shown in a box owned by this window).
    explicit TfrmMain(QWidget *parent = nullptr);
    // Lets a step under way finish first.
    ~TfrmMain() override;

    void FormCreate();
    void FormDestroy();

    // Appends a line to the log; with replaceLast, first removes the last line.
    void addLog(const QString &text, bool replaceLast = false);

    void ApplicationEvents1Exception(QObject *Sender, const std::exception &E);

    void setRunning(bool value);
    void setStepIndex(int value);
    void setUpgradeFileName(const QString &value);

    // Views of the window's state, for its own thread.
    bool running() const { return FRunning; }
    QString upgradeFileName() const { return FUpgradeFileName; }
    const TQV58LinkConfig *qv58LinkConfig() const { return &FQV58LinkConfig; }

signals:
    // A Refresh (the one at creation too) has ended, its error reported.
    void refreshFinished();

protected:
    // The close box: between steps the window closes at once and no further
    // step runs; while a step (or a Refresh) is under way, it closes as soon
    // as that has returned.
    void closeEvent(QCloseEvent *event) override;

private:
    struct TLoaded;
    struct TRun;

    void buildComponents();
    void createObjects();
    void freeObjects();
    // Evaluates the action's update rule and runs its execute handler when the
    // action is then enabled. Returns whether it ran.
    bool executeAction(QAction *action);
    void updateActions();
    void updateAction(QAction *action);
    void actUpgradeUpdate();
    void actCloseUpdate();
    void actRefershUpdate();
    void actCloseExecute();
    void actRefershExecute();
    void cxButton2Click();
    void FTimerTimer();
    void cmbVersionsPropertiesChange();

    // On the worker: the probe's drive and details, then the catalogue.
    void loadProbeDetails(TLoaded &loaded);
    void loadFileList(TLoaded &loaded);
    // Back on the window's thread: shows what a Refresh loaded.
    void showLoaded(const TLoaded &loaded);

    bool runJobPart();
    bool stepDownload();
    bool stepValidate();
    bool stepTargetInfo();
    bool stepUpgrade();
    // A step has returned on the worker (error null) or raised.
    void stepReturned(std::exception_ptr error);
    // A Refresh or a step is under way on the worker.
    bool workerBusy() const;
    // A worker task is over: a close asked for meanwhile is carried out.
    bool closeIfAsked();

    // Shown by the window, owned by its thread.
    TQV58LinkConfig FQV58LinkConfig;
    // The shown probe with the identity of its drive: an upgrade follows it alone.
    TJobProbe FProbe;
    QStringList FFileList;
    // The catalogue entries behind cmbVersions, for the HIC ID they were chosen by.
    QList<TVersionInfo> FEntries;
    QString FEntriesHICID;
    TVersionInfo FEntry;
    TStepFuncs FFuncs;
    bool FRunning = false;
    int FStepIndex = 0;
    QString FUpgradeFileName;
    bool FCloseRequested = false;
    // The run under way; between steps only the worker's until it ends.
    std::unique_ptr<TRun> FRun;

    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QComboBox *cmbVersions = nullptr;
    QPlainTextEdit *txtDescript = nullptr;
    QPushButton *cxButton2 = nullptr;
    QPushButton *cxButton3 = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QPlainTextEdit *logs = nullptr;
    QFrame *Bevel1 = nullptr;
    QPushButton *cxButton1 = nullptr;
    QAction *actUpgrade = nullptr;
    QAction *actClose = nullptr;
    QAction *actRefersh = nullptr;
    QList<QPixmap> imgs;
    QTimer *FTimer = nullptr;
    // Used on the worker only, one task at a time.
    std::unique_ptr<THTTPClient> FHTTP;
    TApplicationEvents *ApplicationEvents1 = nullptr;
    std::unique_ptr<TWindowWorker> FWorker;
};
