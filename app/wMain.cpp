#include "app/wMain.h"

#include "app/ActionButton.h"
#include "app/ActionImages.h"
#include "app/ApplicationEvents.h"
#include "app/MessageBox.h"
#include "app/WindowWorker.h"
#include "catalogue/HTTPClient.h"
#include "common/ErrorText.h"
#include "common/Exceptions.h"
#include "common/StrUtils.h"
#include "platform/Clock.h"
#include "platform/DriveList.h"
#include "probe/CopyProperties.h"
#include "upgrade/CatalogueEntries.h"
#include "upgrade/ProbeScan.h"
#include "upgrade/UpgradeJob.h"
#include "upgrade/WindowLog.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>

namespace {

QPlainTextEdit *makeTextBox(QWidget *parent, const char *name)
{
    auto *box = new QPlainTextEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Enter breaks the line; Tab moves on to the next control.
    box->setTabChangesFocus(true);
    return box;
}

QPushButton *makeButton(QWidget *parent, const char *name, QAction *action)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setIconSize(QSize(16, 16));
    linkButtonToAction(button, action);
    return button;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// The window's side of a job's log on the worker: lines are queued to the
// window in order, and the version question waits for the window's answer.
class TQueuedLines final : public ILogLines
{
public:
    TQueuedLines(TfrmMain &window, TWindowWorker &worker)
        : FWindow(window)
        , FWorker(worker)
    {
    }

    void addLog(const QString &text, bool replaceLast) override
    {
        TfrmMain *window = &FWindow;
        FWorker.post([window, text, replaceLast] { window->addLog(text, replaceLast); });
    }

    bool askOlder(const QString &question) override
    {
        return FWorker.ask(
            [question] { return askYesNo(nullptr, QStringLiteral("Message"), question) == rsYes; });
    }

private:
    TfrmMain &FWindow;
    TWindowWorker &FWorker;
};

TJobOptions windowJobOptions()
{
    TJobOptions options;
    options.older = TOlderPolicy::Ask;
    // The probe's restarts are waited for as they always were: a settle
    // sleep, then polling for its drive.
    options.wait = TRestartWait::Settle;
    return options;
}

} // namespace

// What one Refresh found, handed from the worker to the window.
struct TfrmMain::TLoaded
{
    bool probeLoaded = false;
    TJobProbe probe;
    bool listLoaded = false;
    QStringList lines;
    QList<TVersionInfo> entries;
};

// One upgrade run: made by the click, then used by the worker's steps alone.
struct TfrmMain::TRun
{
    TRun(TfrmMain &window, TWindowWorker &worker, const TJobProbe &probe, const TVersionInfo &entry,
         THTTPClient &http)
        : lines(window, worker)
        , log(lines)
        , job(probe, TPackageSource::fromEntry(entry), windowJobOptions(), driveList(), Clock::instance(), log)
    {
        job.setHttpClient(&http);
    }

    TQueuedLines lines;
    TWindowLog log;
    TUpgradeJob job;
};

TfrmMain::TfrmMain(QWidget *parent)
    : QWidget(parent)
{
    buildComponents();
    FWorker = std::make_unique<TWindowWorker>(this);
    FHTTP = std::make_unique<THTTPClient>();

    ApplicationEvents1 = new TApplicationEvents(this);
    ApplicationEvents1->setObjectName(QStringLiteral("ApplicationEvents1"));
    ApplicationEvents1->OnException = [this](QObject *Sender, const std::exception &E) {
        ApplicationEvents1Exception(Sender, E);
    };

    // Enabled states follow the fields whenever the application goes idle.
    connect(QAbstractEventDispatcher::instance(thread()), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { guarded(this, [this] { updateActions(); }); });

    guarded(this, [this] { FormCreate(); });
    updateActions();
}

TfrmMain::~TfrmMain()
{
    FTimer->stop();
    // Waits for a step under way; nothing runs after it.
    FWorker.reset();
    FormDestroy();
}

void TfrmMain::buildComponents()
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("QV58-Link Upgrade V1.01"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(562, 497);

    QFont font(QStringLiteral("Courier New"));
    font.setPixelSize(13);
    font.setStyleHint(QFont::TypeWriter);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);

    imgs = makeActionImages();
    setWindowIcon(makeApplicationIcon());

    actUpgrade = new QAction(QStringLiteral("&Upgrade"), this);
    actUpgrade->setObjectName(QStringLiteral("actUpgrade"));
    actUpgrade->setIcon(imgs.at(0));
    actClose = new QAction(QStringLiteral("&Close"), this);
    actClose->setObjectName(QStringLiteral("actClose"));
    actRefersh = new QAction(this);
    actRefersh->setObjectName(QStringLiteral("actRefersh"));
    actRefersh->setIcon(imgs.at(1));

    FTimer = new QTimer(this);
    FTimer->setObjectName(QStringLiteral("FTimer"));
    FTimer->setInterval(1000);
    connect(FTimer, &QTimer::timeout, this, [this] {
        try {
            FTimerTimer();
        } catch (...) {
            stepReturned(std::current_exception());
        }
    });

    // Created in tab order, so the focus chain needs no reordering.
    GroupBox1 = new QGroupBox(QStringLiteral(" Choose Version "), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(24, 24, 513, 153);
    Label2 = makeLabel(GroupBox1, "Label2", QStringLiteral("Version"));
    Label2->setGeometry(17, 25, 56, 16);
    Label3 = makeLabel(GroupBox1, "Label3", QStringLiteral("Descript"));
    Label3->setGeometry(9, 54, 64, 16);
    cmbVersions = new QComboBox(GroupBox1);
    cmbVersions->setObjectName(QStringLiteral("cmbVersions"));
    cmbVersions->setEditable(false);
    cmbVersions->setGeometry(79, 22, 186, cmbVersions->sizeHint().height());
    connect(cmbVersions, &QComboBox::currentIndexChanged, this,
            [this] { guarded(this, [this] { cmbVersionsPropertiesChange(); }); });
    txtDescript = makeTextBox(GroupBox1, "txtDescript");
    txtDescript->setReadOnly(true);
    txtDescript->setGeometry(79, 54, 418, 83);
    cxButton2 = makeButton(GroupBox1, "cxButton2", actUpgrade);
    cxButton2->setGeometry(402, 23, 95, 25);
    // actUpgrade has no execute handler: the button's own click starts the run.
    connect(cxButton2, &QPushButton::clicked, this, [this] {
        guarded(this, [this] {
            updateAction(actUpgrade);
            if (actUpgrade->isEnabled())
                cxButton2Click();
        });
    });
    cxButton3 = makeButton(GroupBox1, "cxButton3", actRefersh);
    cxButton3->setGeometry(263, 22, 24, 24);
    cxButton3->setFocusPolicy(Qt::NoFocus);
    connect(cxButton3, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { executeAction(actRefersh); }); });

    GroupBox2 = new QGroupBox(QStringLiteral(" Upgrade Logs "), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(24, 192, 513, 241);
    logs = makeTextBox(GroupBox2, "logs");
    logs->setFont(font);
    logs->setGeometry(17, 25, 480, 202);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(-19, 446, 597, 2);

    cxButton1 = makeButton(this, "cxButton1", actClose);
    cxButton1->setGeometry(442, 460, 95, 25);
    connect(cxButton1, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { executeAction(actClose); }); });

    setTabOrder(cmbVersions, txtDescript);
    setTabOrder(txtDescript, cxButton2);
    setTabOrder(cxButton2, cxButton3);
    setTabOrder(cxButton3, logs);
    setTabOrder(logs, cxButton1);

    // The frame's size is only known once the window is up, so it is the client area that is centred.
    if (const QScreen *screen = this->screen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

void TfrmMain::FormCreate()
{
    createObjects();
    executeAction(actRefersh);
}

void TfrmMain::FormDestroy()
{
    freeObjects();
}

void TfrmMain::createObjects()
{
    FFuncs = {[this] { return stepDownload(); }, [this] { return stepValidate(); },
              [this] { return stepTargetInfo(); }, [this] { return stepUpgrade(); }, TStepFunc()};
    copyProperties(TQV58LinkConfig(), FQV58LinkConfig);
    FFileList.clear();
    FRunning = false;
    FUpgradeFileName.clear();
}

void TfrmMain::freeObjects()
{
    FRun.reset();
    FFileList.clear();
}

bool TfrmMain::executeAction(QAction *action)
{
    updateAction(action);
    if (!action->isEnabled())
        return false;
    if (action == actClose)
        actCloseExecute();
    else if (action == actRefersh)
        actRefershExecute();
    return true;
}

void TfrmMain::updateActions()
{
    actUpgradeUpdate();
    actCloseUpdate();
    actRefershUpdate();
}

void TfrmMain::updateAction(QAction *action)
{
    if (action == actUpgrade)
        actUpgradeUpdate();
    else if (action == actClose)
        actCloseUpdate();
    else if (action == actRefersh)
        actRefershUpdate();
}

// A Refresh under way on the worker holds the actions as a run does: it
// used to hold the whole window.
void TfrmMain::actUpgradeUpdate()
{
    actUpgrade->setEnabled(!FRunning && !workerBusy() && !FUpgradeFileName.isEmpty());
}

void TfrmMain::actCloseUpdate()
{
    actClose->setEnabled(!FRunning && !workerBusy());
}

void TfrmMain::actRefershUpdate()
{
    actRefersh->setEnabled(!FRunning && !workerBusy());
}

void TfrmMain::actCloseExecute()
{
    close();
}

void TfrmMain::actRefershExecute()
{
    auto loaded = std::make_shared<TLoaded>();
    FWorker->run(
        [this, loaded] {
            loadProbeDetails(*loaded);
            loadFileList(*loaded);
        },
        [this, loaded](std::exception_ptr error) {
            showLoaded(*loaded);
            if (error)
                TApplicationEvents::handleException(this, error);
            updateActions();
            if (!closeIfAsked())
                emit refreshFinished();
        });
    updateActions();
}

// The first probe found, with the identity of its drive, which an upgrade
// follows; the window takes it only once the whole look has succeeded.
void TfrmMain::loadProbeDetails(TLoaded &loaded)
{
    loaded.probe = jobProbeOf(*loadFirstProbe(driveList()));
    loaded.probeLoaded = true;
}

void TfrmMain::loadFileList(TLoaded &loaded)
{
    TCatalogue catalogue(*FHTTP);
    loaded.lines = catalogue.lines();
    loaded.entries = catalogue.entriesFor(loaded.probe.details.HICID());
    loaded.listLoaded = true;
}

void TfrmMain::showLoaded(const TLoaded &loaded)
{
    if (loaded.probeLoaded) {
        FProbe = loaded.probe;
        copyProperties(FProbe.details, FQV58LinkConfig);
    }
    if (!loaded.listLoaded)
        return;
    FFileList = loaded.lines;
    FEntries = loaded.entries;
    FEntriesHICID = loaded.probe.details.HICID();
    cmbVersions->clear();
    QStringList versions;
    for (const TVersionInfo &entry : FEntries)
        versions.append(entry.version);
    cmbVersions->addItems(versions);
    // Filling an empty list already selects entry 0 and runs the change handler.
    if (cmbVersions->count() > 0)
        cmbVersions->setCurrentIndex(0);
}

void TfrmMain::cmbVersionsPropertiesChange()
{
    const int index = cmbVersions->currentIndex();
    // The list can still show an earlier probe's versions after a reload that
    // failed in the download; there is no entry to take then.
    if (index < 0 || index >= FEntries.size() || !sameText(FEntriesHICID, FQV58LinkConfig.HICID()))
        return;
    FEntry = FEntries.at(index);
    txtDescript->setPlainText(FEntry.descript);
    setUpgradeFileName(packageFileName(FEntry));
}

void TfrmMain::cxButton2Click()
{
    logs->clear();
    // The probe the window shows and the version chosen now: the job follows
    // that probe's drive alone and reads its details afresh.
    FRun = std::make_unique<TRun>(*this, *FWorker, FProbe, FEntry, *FHTTP);
    setRunning(true);
    setStepIndex(0);
    FTimer->start();
    // Held from now on, not only from the next idle moment.
    updateActions();
}

void TfrmMain::FTimerTimer()
{
    FTimer->stop();
    // Only a click starts a run; a tick without one has no step to run.
    if (FStepIndex < 0 || FStepIndex >= StepCount || !FFuncs[FStepIndex] || !FRun)
        throw ERangeError();
    const TStepFunc step = FFuncs[FStepIndex];
    FWorker->run([step] { step(); }, [this](std::exception_ptr error) { stepReturned(error); });
}

void TfrmMain::stepReturned(std::exception_ptr error)
{
    if (error) {
        // A failed step ends the run: report it first (actions stay locked
        // while the box is up), then give Upgrade, Refresh and Close back.
        TApplicationEvents::handleException(this, error);
        setRunning(false);
    } else {
        setStepIndex(FStepIndex + 1);
        if (FStepIndex != StepCount)
            FTimer->start();
        setRunning(FStepIndex != StepCount);
    }
    if (!FRunning)
        FRun.reset();
    updateActions();
    closeIfAsked();
}

bool TfrmMain::workerBusy() const
{
    // Gone only while the window is being destroyed, after its last task.
    return FWorker && FWorker->busy();
}

bool TfrmMain::closeIfAsked()
{
    if (!FCloseRequested)
        return false;
    FCloseRequested = false;
    close();
    return true;
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    if (workerBusy()) {
        FCloseRequested = true;
        event->ignore();
        return;
    }
    // Steps that have not started do not run.
    FTimer->stop();
    QWidget::closeEvent(event);
}

// Each step runs the next part of the job: fetch, validate, target info,
// then checks, flashing and verification. A job that ends in an error of the
// kind a step raises raises it here, for the error box.
bool TfrmMain::runJobPart()
{
    const bool goesOn = FRun->job.runNext();
    if (!goesOn && !FRun->log.errorText().isEmpty())
        throw Exception(FRun->log.errorText());
    return goesOn || FRun->job.outcome().ok();
}

bool TfrmMain::stepDownload()
{
    return runJobPart();
}

bool TfrmMain::stepValidate()
{
    return runJobPart();
}

bool TfrmMain::stepTargetInfo()
{
    return runJobPart();
}

bool TfrmMain::stepUpgrade()
{
    return runJobPart();
}

void TfrmMain::ApplicationEvents1Exception(QObject *Sender, const std::exception &E)
{
    Q_UNUSED(Sender);
    QString text = userMessageOf(E);
    if (text.contains(QStringLiteral("Host not found.")))
        text = QStringLiteral("Host not found, please check you network!");
    else if (text.contains(QStringLiteral("404")))
        text = QStringLiteral("Resource file not exit, please check you network");
    showWarning(this, QStringLiteral("Message"), text);
}

void TfrmMain::addLog(const QString &text, bool replaceLast)
{
    // Lines as the user sees them: a line break at the very end opens no line,
    // so typed text ending in Enter keeps its last real line as the last one.
    const QString all = logs->toPlainText();
    const qsizetype bodyEnd = all.endsWith(QLatin1Char('\n')) ? all.size() - 1 : all.size();
    const bool hasLines = !all.isEmpty();

    QTextCursor cursor(logs->document());
    if (replaceLast && hasLines) {
        const qsizetype lastLine = bodyEnd == 0 ? 0 : all.lastIndexOf(QLatin1Char('\n'), bodyEnd - 1) + 1;
        cursor.setPosition(static_cast<int>(lastLine));
        cursor.setPosition(static_cast<int>(bodyEnd), QTextCursor::KeepAnchor);
        cursor.insertText(text);
    } else if (hasLines) {
        cursor.setPosition(static_cast<int>(bodyEnd));
        cursor.insertText(QLatin1Char('\n') + text);
    } else {
        cursor.insertText(text);
    }
    // Keep the newest line in view: the box has no scroll bars.
    logs->setTextCursor(cursor);
    logs->ensureCursorVisible();
}

void TfrmMain::setRunning(bool value)
{
    FRunning = value;
}

void TfrmMain::setStepIndex(int value)
{
    FStepIndex = value;
}

void TfrmMain::setUpgradeFileName(const QString &value)
{
    FUpgradeFileName = value;
}
