#pragma once

#include "tools/flash/Command.h"

// A station: waits for probes and runs one job on each as it appears, in
// parallel with the others, until told to stop.
class TWatchCommand final : public TCommand
{
public:
    QString name() const override { return QStringLiteral("watch"); }
    QString description() const override;
    QList<QCommandLineOption> options() const override;
    QList<QPair<QString, QString>> exclusions() const override;
    int run(const QCommandLineParser &parser, TCommandContext &context) override;
};
