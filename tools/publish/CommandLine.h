#pragma once
// The tool's command lines. Each command has one table of its options, bound to the
// command's own settings; parsing applies them in the order given and gathers the
// operands. A new option is one more row of its command's table.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zendral::publish {

// A command line the tool can't take: exit code 2, with the usage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Option {
    std::string name;       // "--key"
    std::string valueName;  // "PRIVATE_KEY_FILE"; empty for a flag
    std::string help;       // one line of the usage
    std::function<void(const std::string& value)> apply;  // a flag's value is empty
};

struct ParsedCommandLine {
    std::vector<std::string> operands;
    bool help = false;  // --help or -h was given
};

// Applies `options` to `args`. An option's value follows it ("--key FILE") or joins it
// ("--key=FILE"); "--" ends the options; "--help" and "-h" are taken anywhere. Raises
// UsageError for an option the table lacks, a missing value, or a value given to a flag.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, const std::vector<Option>& options);

// "  --key PRIVATE_KEY_FILE   sign with this key" lines, aligned, for a usage text.
std::string DescribeOptions(const std::vector<Option>& options);

// A decimal number of at most `digits` digits, for an option's value.
unsigned OptionNumber(const std::string& option, const std::string& value, std::size_t digits);

}  // namespace zendral::publish
