#include "app/Application.h"
#include "app/SingleInstance.h"
#include "app/wMain.h"
#include "common/ProcessStart.h"

int main(int argc, char **argv)
{
    prepareProcess();
    // The tool takes no arguments, not even Qt's own (-platform, -style, -reverse …).
    int appArgc = argc > 0 ? 1 : 0;
    char *appArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    TApplication app(appArgc, appArgv);
    // Lets desktops match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quorvantix.qv58link_upgrade"));

    // Before any window: a refused start shows nothing and ends with 0.
    TSingleInstance instance;
    if (!instance.CheckSingleInstance())
        return 0;
    QObject::connect(&instance, &TSingleInstance::activateRequested, &app,
                     &TApplication::bringMainWindowToFront);

    // FormCreate's Refresh runs in the background: the window comes up once
    // it is over, after its error if there was one.
    // Until then, closing that error's box must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    TfrmMain frmMain;
    QObject::connect(
        &frmMain, &TfrmMain::refreshFinished, &frmMain,
        [&frmMain] {
            frmMain.show();
            QApplication::setQuitOnLastWindowClosed(true);
        },
        Qt::SingleShotConnection);
    app.exec();
    return 0;
}
