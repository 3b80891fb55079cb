/*
 * Builds a fresh set of every flash command, each owned by the returned vector. The order here is
 * the order the commands appear in the usage text and in the "a command is needed" message.
 */
#include "tools/flash/Commands.h"

#include "tools/flash/InstallCommand.h"
#include "tools/flash/ListCommand.h"
#include "tools/flash/MirrorCommand.h"
#include "tools/flash/VersionsCommand.h"
#include "tools/flash/WatchCommand.h"

std::vector<std::unique_ptr<TCommand>> makeFlashCommands()
{
    std::vector<std::unique_ptr<TCommand>> commands;
    commands.push_back(std::make_unique<TListCommand>());
    commands.push_back(std::make_unique<TVersionsCommand>());
    commands.push_back(std::make_unique<TInstallCommand>());
    commands.push_back(std::make_unique<TWatchCommand>());
    commands.push_back(std::make_unique<TMirrorCommand>());
    return commands;
}
