#pragma once

#include "tools/flash/Command.h"

// Copies the catalogue and its packages into a folder laid out as the
// download location is, so that QV58LINK_DOWNLOAD_URL=file:///DIR/ serves
// the window and every command without a network.
class TMirrorCommand final : public TCommand
{
public:
    QString name() const override { return QStringLiteral("mirror"); }
    QString description() const override;
    QStringList arguments() const override { return {QStringLiteral("DIR")}; }
    QList<QCommandLineOption> options() const override;
    int run(const QCommandLineParser &parser, TCommandContext &context) override;
};
