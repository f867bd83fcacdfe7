/*
 * Picks a command by the first word, parses the remaining words against that command's options and
 * runs it, turning the outcome into an exit code. The options write into the command object and
 * into a local flag, so parsing must finish before Run.
 */
#include "Commands.h"

#include <algorithm>
#include <exception>

namespace zendral::publish {

namespace {

// Builds new objects on every call, for the usage list as well as for a run. The order here is the
// order in the usage text.
std::vector<std::unique_ptr<Command>> AllCommands() {
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(MakeKeygenCommand());
    commands.push_back(MakeReleaseCommand());
    commands.push_back(MakeSignCommand());
    commands.push_back(MakeVerifyCommand());
    return commands;
}

std::string ToolUsage() {
    std::string text = std::string("usage: ") + kToolName + " COMMAND [OPTIONS] [OPERANDS]\n\n" +
                       "Makes the key pair that signs releases of Zendral, lays out a release for the update\n"
                       "server, signs it, and checks it as the Zendral Update Utility will.\n\ncommands:\n";
    for (const auto& command : AllCommands()) {
        std::string name = command->Name();
        // Pads to a fixed column: "keygen" gets two spaces. A name of eight letters would touch
        // its synopsis, and a longer one would be cut.
        name.resize(8, ' ');
        text += "  " + name + command->Synopsis() + "\n";
    }
    return text + "\n" + kToolName + " COMMAND --help tells more of each.\n" +
           DescribeOptions({{"--help", "", "this text (also -h)", {}}, {"--version", "", "the tool's version", {}}});
}

std::string CommandUsage(Command& command, const std::vector<Option>& options) {
    return std::string("usage: ") + kToolName + " " + command.Name() + " " + command.Synopsis() + "\n\n" +
           command.Description() + "\noptions:\n" + DescribeOptions(options);
}

int UsageFailure(std::ostream& err, const std::string& what, const std::string& usage) {
    err << kToolName << ": error: " << what << "\n" << usage;
    return 2;
}

}  // namespace

int RunPublishTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) return UsageFailure(err, "no command given", ToolUsage());
    const std::string& first = args[0];
    if (first == "--help" || first == "-h") {
        out << ToolUsage();
        return 0;
    }
    if (first == "--version") {
        out << kToolName << " " << ZENDRAL_PUBLISH_VERSION << "\n";
        return 0;
    }
    if (first.starts_with("-")) return UsageFailure(err, "unknown option " + first, ToolUsage());
    // Owns the commands until the function returns, which keeps the `command` reference below
    // valid.
    std::vector<std::unique_ptr<Command>> commands = AllCommands();
    const auto found = std::find_if(commands.begin(), commands.end(),
                                    [&](const std::unique_ptr<Command>& command) { return command->Name() == first; });
    if (found == commands.end()) return UsageFailure(err, "unknown command " + first, ToolUsage());
    Command& command = **found;

    bool verbose = false;
    std::vector<Option> options = command.Options();
    options.push_back({"--verbose", "", "tell each step on standard error", [&](const std::string&) { verbose = true; }});
    // This row only feeds the usage text. Its empty `apply` is not called, because
    // ParseCommandLine handles --help before it searches the table and rejects "--help=x" as a
    // flag given a value.
    options.push_back({"--help", "", "this text (also -h)", {}});
    const std::string usage = CommandUsage(command, options);
    try {
        const ParsedCommandLine parsed = ParseCommandLine({args.begin() + 1, args.end()}, options);
        if (parsed.help) {
            out << usage;
            return 0;
        }
        // Created after parsing, when `verbose` has its final value.
        Report report(err, verbose);
        return command.Run(parsed.operands, out, report);
    } catch (const UsageError& error) {
        // UsageError derives from std::runtime_error, so its handler must come before the general
        // one, or the exit code would be 1 and no usage shown. Errors that Run raises for its
        // operands arrive here too.
        return UsageFailure(err, error.what(), usage);
    } catch (const std::exception& error) {
        err << kToolName << ": error: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace zendral::publish
