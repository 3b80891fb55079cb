#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTextStream>

class IDriveList;

// Exit codes of qv58link-flash.
enum TFlashExit {
    feOk = 0,       // every probe succeeded
    feFailed = 1,   // at least one probe failed or was refused
    feUsage = 2,    // bad command line
    feNoProbe = 3,  // no probe found
};

// What a command runs against. out is for results; err for errors and, with
// --json, the progress lines. terminal: out is a terminal (the lines are
// plain either way, one per event, so a log of them reads the same).
struct TCommandContext
{
    QTextStream &out;
    QTextStream &err;
    bool terminal;
    IDriveList &drives;
};

// A command line that cannot be run: its text goes to err with the usage, and
// the exit code is feUsage.
struct TUsageError
{
    QString text;
};

// A command that ends as a whole before any probe has a result of its own:
// no probe, not the number of probes expected, a catalogue or a package that
// cannot be had. The text goes to err; with --json the failure is also the
// one JSON object on out, with result, reason and message (and fields).
struct TCommandFailure
{
    // "fail", or "refused" when a check said no before anything was written.
    QString result;
    // A stable code for scripts: "no-probe", "probe-count", "download-failed"...
    QString reason;
    QString message;
    int exitCode = feFailed;
    QJsonObject fields = {};
};

// One qv58link-flash command. What it declares here is all the dispatcher and
// the help need: the options are parsed, checked for empty values and for
// exclusive pairs before run() is called.
class TCommand
{
public:
    virtual ~TCommand() = default;

    // The word on the command line.
    virtual QString name() const = 0;
    // One line, shown in the help.
    virtual QString description() const = 0;
    // The values it takes after its name, in order, each required ("DIR");
    // none unless declared.
    virtual QStringList arguments() const { return {}; }
    // Every option it takes, long names only.
    virtual QList<QCommandLineOption> options() const { return {}; }
    // Pairs of option names of which at most one may be given; the help
    // shows each pair as "[--a | --b]".
    virtual QList<QPair<QString, QString>> exclusions() const { return {}; }

    // Returns a TFlashExit code. Failures may be raised: the dispatcher
    // reports them and returns feFailed.
    virtual int run(const QCommandLineParser &parser, TCommandContext &context) = 0;
};
