/*
 * Runs the flash tool's command line in two parser passes: program options such as --help and
 * --version up to the first word, then the chosen command's own options on everything after it.
 * Usage texts are built from what each command declares: its arguments, its options and the option
 * pairs that exclude each other. TUsageError anywhere leads to the message plus the relevant usage
 * on err and feUsage. TCommandFailure, or any other exception from a command, is written to err
 * and, with --json, also as a JSON object on out.
 */
#include "tools/flash/FlashCommand.h"

#include "ProjectVersion.h"
#include "tools/flash/CommandSupport.h"
#include "tools/flash/Commands.h"

#include <QJsonDocument>

#include <algorithm>

namespace {

const QString Program = QStringLiteral("qv58link-flash");
const QString HelpWord = QStringLiteral("help");

// Appended to both the program's and each command's usage text.
const char ExitCodes[] = "Exit codes: 0 every probe succeeded; 1 at least one failed or was refused\n"
                         "(for watch, refused and up-to-date probes are no failure); 2 bad command line;\n"
                         "3 no probe found.\n";

QCommandLineOption helpOption()
{
    return QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Displays this help."));
}

QCommandLineOption versionOption()
{
    return QCommandLineOption({QStringLiteral("v"), QStringLiteral("version")},
                              QStringLiteral("Displays version information."));
}

// One-letter names get one dash, longer ones two, and a value name follows: "-h, --help" or
// "--probe DRIVE".
QString spelled(const QCommandLineOption &option)
{
    QStringList names;
    for (const QString &name : option.names())
        names.append((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    QString text = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        text += u' ' + option.valueName();
    return text;
}

// Two columns, the left one as wide as its widest entry.
QString columns(const QList<QPair<QString, QString>> &rows)
{
    // Each left entry is padded to the widest plus two spaces, so the descriptions line up with at
    // least a two-space gap.
    qsizetype width = 0;
    for (const auto &row : rows)
        width = std::max(width, row.first.size());
    QString text;
    for (const auto &row : rows)
        text += QStringLiteral("  ") + row.first.leftJustified(width + 2) + row.second + u'\n';
    return text;
}

QString optionTable(const QList<QCommandLineOption> &options)
{
    QList<QPair<QString, QString>> rows;
    for (const QCommandLineOption &option : options)
        rows.append({spelled(option), option.description()});
    return columns(rows);
}

QString commandNames(const std::vector<std::unique_ptr<TCommand>> &commands)
{
    QStringList names;
    for (const auto &command : commands)
        names.append(command->name());
    // Assumes at least one command; names a, b, c give "a, b or c", a single name just that name.
    const QString last = names.takeLast();
    return names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// The name the user typed an option under: no dashes, no "=value".
QString typedName(const QString &argument)
{
    // "--probe=E:" and "-json" both give "probe" and "json", matching the names
    // parser.unknownOptionNames() reports.
    QString name = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
    if (const qsizetype eq = name.indexOf(u'='); eq >= 0)
        name.truncate(eq);
    return name;
}

// What is wrong with a command line QCommandLineParser refused, in this
// program's words: an option the command (or, without one, the program) does
// not take, a value given to an option without one, or a value missing after
// the last argument.
QString refusal(const QCommandLineParser &parser, const QStringList &arguments, const QList<QCommandLineOption> &options,
                const TCommand *command)
{
    // Walks the arguments in order and reports the first problem found; the parser already failed,
    // so when no unknown option or flag given a value turns up, the remaining cause is assumed to
    // be a missing value after the last argument.
    const QStringList unknown = parser.unknownOptionNames();
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        // Positional words and a lone "-" are not options and are skipped.
        if (!argument.startsWith(u'-') || argument == QLatin1String("-"))
            continue;
        const QString name = typedName(argument);
        if (unknown.contains(name)) {
            return command ? QStringLiteral("%1 does not take \"%2\"").arg(command->name(), argument)
                           : QStringLiteral("unknown option \"%1\"").arg(argument);
        }
        const bool flag = std::any_of(options.begin(), options.end(), [&](const QCommandLineOption &option) {
            return option.valueName().isEmpty() && option.names().contains(name);
        });
        if (flag && argument.contains(u'='))
            return QStringLiteral("%1 takes no value").arg(argument.left(argument.indexOf(u'=')));
    }
    return QStringLiteral("%1 needs a value").arg(arguments.isEmpty() ? QString() : arguments.last());
}

// The checks every command gets from what it declares.
void checkValues(const QCommandLineParser &parser, const TCommand &command)
{
    // Positional values must match the declared arguments one for one: with one declared argument,
    // no value gives "<command> needs <argument>" and two values name the second as not taken.
    const QStringList values = parser.positionalArguments();
    const QStringList wanted = command.arguments();
    if (values.size() > wanted.size())
        throw TUsageError{QStringLiteral("%1 does not take \"%2\"").arg(command.name(), values.at(wanted.size()))};
    if (values.size() < wanted.size())
        throw TUsageError{QStringLiteral("%1 needs %2").arg(command.name(), wanted.at(values.size()))};
    for (qsizetype i = 0; i < values.size(); ++i) {
        // An empty value, such as "" on the command line, counts as missing.
        if (values.at(i).isEmpty())
            throw TUsageError{QStringLiteral("%1 needs %2").arg(command.name(), wanted.at(i))};
    }
    for (const QCommandLineOption &option : command.options()) {
        if (option.valueName().isEmpty() || !parser.isSet(option))
            continue;
        // "--probe=" is accepted by the parser with an empty value; it is refused here as missing.
        if (parser.values(option).contains(QString()))
            throw TUsageError{QStringLiteral("--%1 needs a value").arg(option.names().first())};
    }
    // Exclusions are pairs of option names, checked only once both are set.
    for (const auto &[first, second] : command.exclusions()) {
        if (parser.isSet(first) && parser.isSet(second))
            throw TUsageError{QStringLiteral("--%1 and --%2 exclude each other").arg(first, second)};
    }
}

const QString JsonWord = QStringLiteral("json");

// The message always goes to err, continuation lines indented two spaces; with --json the object's
// result, reason and message keys override any of the same name in failure.fields.
int reportFailure(TCommandContext &context, bool json, const TCommandFailure &failure)
{
    context.err << Program << ": " << shownLines(failure.message, QStringLiteral("  ")) << "\n";
    context.err.flush();
    if (json) {
        QJsonObject object = failure.fields;
        object.insert("result", failure.result);
        object.insert("reason", failure.reason);
        object.insert("message", failure.message);
        context.out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
        context.out.flush();
    }
    return failure.exitCode;
}

void prepare(QCommandLineParser &parser)
{
    // One dash names a whole option ("-json"), never a run of one-letter ones.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
}

} // namespace

// Positional arguments come first, then every option in brackets. An option in an exclusion pair
// absorbs its partner into the same bracket, "[--a | --b V]", and the partner's first name goes
// into done so it is not listed again; whichever of the two is declared first does the absorbing.
// Only first names are compared.
QString commandSynopsis(const TCommand &command)
{
    const QList<QCommandLineOption> options = command.options();
    const QList<QPair<QString, QString>> exclusions = command.exclusions();
    QStringList done;
    QStringList parts = command.arguments();
    for (const QCommandLineOption &option : options) {
        const QString name = option.names().first();
        if (done.contains(name))
            continue;
        QString part = spelled(option);
        for (const auto &[first, second] : exclusions) {
            const QString other = first == name ? second : second == name ? first : QString();
            for (const QCommandLineOption &partner : options) {
                if (!other.isEmpty() && partner.names().first() == other) {
                    part += QStringLiteral(" | ") + spelled(partner);
                    done.append(other);
                }
            }
        }
        parts.append(u'[' + part + u']');
    }
    return parts.join(u' ');
}

QString flashUsage()
{
    QString text = QStringLiteral("Usage: %1 <command> [options]\n"
                                  "Flashes QV58-LINK probes without a window: for scripts, labs and many probes at once.\n"
                                  "\n"
                                  "Commands:\n")
                       .arg(Program);
    for (const auto &command : makeFlashCommands()) {
        // trimmed drops the trailing space when a command has no synopsis.
        text += QStringLiteral("  ") + (command->name() + u' ' + commandSynopsis(*command)).trimmed() + u'\n';
        text += QStringLiteral("      ") + command->description() + u'\n';
    }
    text += QStringLiteral("\nOptions:\n") + optionTable({helpOption(), versionOption()});
    text += QStringLiteral("\n\"%1 <command> --help\" or \"%1 help <command>\" shows a command's options.\n").arg(Program);
    return text + QLatin1String(ExitCodes);
}

QString commandUsage(const TCommand &command)
{
    QString text = QStringLiteral("Usage: %1 %2\n").arg(Program, (command.name() + u' ' + commandSynopsis(command)).trimmed());
    text += command.description() + QStringLiteral("\n\nOptions:\n");
    text += optionTable(command.options() << helpOption());
    return text + u'\n' + QLatin1String(ExitCodes);
}

int runFlashCommand(const QStringList &arguments, TCommandContext &context)
{
    const std::vector<std::unique_ptr<TCommand>> commands = makeFlashCommands();
    // An unknown name throws straight to the outer catch; usageOf is still null there, so the
    // program's usage is shown.
    const auto find = [&](const QString &name) -> TCommand * {
        for (const auto &command : commands) {
            if (command->name() == name)
                return command.get();
        }
        throw TUsageError{QStringLiteral("unknown command \"%1\"").arg(name)};
    };
    // The usage shown with an error: the command's once it is known.
    const TCommand *usageOf = nullptr;
    try {
        // Options before the command are the program's; everything from the
        // command on is the command's ("install --version V").
        QCommandLineParser top;
        prepare(top);
        // After the first positional word everything is positional, so "install --version V"
        // reaches the command instead of setting the program's --version.
        top.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
        const QList<QCommandLineOption> programOptions{helpOption(), versionOption()};
        top.addOptions(programOptions);
        // The program name is put first because the parser treats the first element as the
        // program, not as an argument.
        if (!top.parse(QStringList{Program} + arguments))
            throw TUsageError{refusal(top, arguments, programOptions, nullptr)};
        if (top.isSet(helpOption())) {
            context.out << flashUsage();
            return feOk;
        }
        if (top.isSet(versionOption())) {
            context.out << Program << " " QV58_PROJECT_VERSION "\n";
            return feOk;
        }
        const QStringList words = top.positionalArguments();
        if (words.isEmpty())
            throw TUsageError{QStringLiteral("a command is needed: %1").arg(commandNames(commands))};

        // "help" alone shows the program usage, "help X" the usage of command X, and any further
        // word is refused.
        if (words.first() == HelpWord) {
            if (words.size() == 1) {
                context.out << flashUsage();
                return feOk;
            }
            if (words.size() > 2)
                throw TUsageError{QStringLiteral("%1 does not take \"%2\"").arg(HelpWord, words.at(2))};
            context.out << commandUsage(*find(words.at(1)));
            return feOk;
        }

        TCommand &command = *find(words.first());
        // Set before the command's options are parsed, so a refusal from here on shows this
        // command's usage.
        usageOf = &command;
        const QStringList rest = words.mid(1);
        QCommandLineParser parser;
        prepare(parser);
        const QList<QCommandLineOption> options = command.options() << helpOption();
        parser.addOptions(options);
        if (!parser.parse(QStringList{Program} + rest))
            throw TUsageError{refusal(parser, rest, options, &command)};
        if (parser.isSet(helpOption())) {
            context.out << commandUsage(command);
            return feOk;
        }
        checkValues(parser, command);
        // The name is looked up among the declared options first, so the parser is asked about
        // --json only for commands that take it.
        const bool json = std::any_of(options.begin(), options.end(),
                                      [](const QCommandLineOption &option) { return option.names().contains(JsonWord); })
            && parser.isSet(JsonWord);
        try {
            return command.run(parser, context);
        } catch (const TUsageError &) {
            throw;
        } catch (const TCommandFailure &failure) {
            return reportFailure(context, json, failure);
        } catch (...) {
            // Any other exception ends the run as a "fail" with reason "error" and the user's text
            // for that exception.
            return reportFailure(context, json,
                                 TCommandFailure{QStringLiteral("fail"), QStringLiteral("error"),
                                                 messageOf(std::current_exception())});
        }
    } catch (const TUsageError &error) {
        context.err << Program << ": " << shown(error.text) << "\n" << (usageOf ? commandUsage(*usageOf) : flashUsage());
        return feUsage;
    }
}
