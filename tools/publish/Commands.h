#pragma once
// The tool's commands, and the driver that runs one from a command line with the
// conventions of command-line tools: --help and -h print the usage and exit 0, an
// unknown option says so and shows the usage (exit 2), a failure exits 1 with
// "zendral-publish: error: ..." on standard error, and standard output carries the
// command's summary line alone.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Report.h"

namespace zendral::publish {

class Command {
public:
    virtual ~Command() = default;
    virtual std::string Name() const = 0;
    // What follows the command's name in its usage: "[OPTIONS] PRIVATE_KEY_FILE... SERVER_ROOT".
    virtual std::string Synopsis() const = 0;
    // What it does, for its usage: lines of at most 80 characters, each ending in "\n".
    virtual std::string Description() const = 0;
    // Its table of options, applied to this command's own settings as they are parsed.
    virtual std::vector<Option> Options() = 0;
    // Runs with the operands left once the options were applied, and returns the exit
    // code; its summary line goes to `out`. Raises UsageError for operands it can't
    // take, and anything else for a failure.
    virtual int Run(const std::vector<std::string>& operands, std::ostream& out, Report& report) = 0;
};

std::unique_ptr<Command> MakeKeygenCommand();
std::unique_ptr<Command> MakeSignCommand();
std::unique_ptr<Command> MakeReleaseCommand();
std::unique_ptr<Command> MakeVerifyCommand();

// Runs the tool on `args` (the command line without the program's name); the exit code.
int RunPublishTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zendral::publish
