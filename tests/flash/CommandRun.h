#pragma once

#include "platform/DriveList.h"
#include "tools/flash/FlashCommand.h"

#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <gtest/gtest.h>

// What one qv58link-flash command run in process wrote, and its exit code.
struct TRun
{
    int code = -1;
    QString out;
    QString err;
};

// Runs the command line in this process against drives, its streams as
// texts and never a terminal.
inline TRun runInProcess(const QStringList &arguments, IDriveList &drives)
{
    TRun done;
    QTextStream out(&done.out);
    QTextStream err(&done.err);
    TCommandContext context{out, err, false, drives};
    done.code = runFlashCommand(arguments, context);
    out.flush();
    err.flush();
    return done;
}

// Standard output as the one JSON document it must be.
inline QJsonDocument documentOf(const TRun &done)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(done.out.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << done.out.toStdString() << done.err.toStdString();
    return document;
}
