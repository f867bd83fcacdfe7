/*
 * Walks the words once from left to right, calling a table row's `apply` as soon as its option is
 * met and gathering the rest as operands. An error halfway therefore leaves the earlier options
 * applied. DescribeOptions prints the same kind of table.
 */
#include "CommandLine.h"

#include <algorithm>

namespace zendral::publish {

namespace {

// A lone "-" is an operand, and so is an empty word.
bool LooksLikeOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, const std::vector<Option>& options) {
    ParsedCommandLine parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || !LooksLikeOption(arg)) {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // The walk goes on after this, so a later unknown option still raises.
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        // Without "=" the whole word is the name. "--key=a=b" splits at the first one, into
        // "--key" and "a=b".
        const std::string name = arg.substr(0, equals);
        const auto option =
            std::find_if(options.begin(), options.end(), [&](const Option& o) { return o.name == name; });
        if (option == options.end()) throw UsageError("unknown option " + name);
        if (option->valueName.empty()) {
            if (equals != std::string::npos) throw UsageError(name + " takes no value");
            option->apply({});
            continue;
        }
        if (equals != std::string::npos) {
            option->apply(arg.substr(equals + 1));
            continue;
        }
        if (i + 1 >= args.size()) throw UsageError(name + " needs a value: " + name + " " + option->valueName);
        // Takes the next word whatever it looks like: "--key --help" gives "--help" as the value.
        option->apply(args[++i]);
    }
    return parsed;
}

std::string DescribeOptions(const std::vector<Option>& options) {
    std::size_t width = 0;
    for (const Option& option : options)
        width = std::max(width, option.name.size() + (option.valueName.empty() ? 0 : option.valueName.size() + 1));
    std::string text;
    for (const Option& option : options) {
        std::string left = option.name + (option.valueName.empty() ? "" : " " + option.valueName);
        left.resize(width, ' ');
        text += "  " + left + "  " + option.help + "\n";
    }
    return text;
}

// Checking length and digits first keeps signs and spaces, which stoul would accept, out. Up to 9
// digits always fit a 32-bit unsigned.
unsigned OptionNumber(const std::string& option, const std::string& value, std::size_t digits) {
    if (value.empty() || value.size() > digits || value.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(option + " takes a number, not " + (value.empty() ? "nothing" : value));
    return static_cast<unsigned>(std::stoul(value));
}

}  // namespace zendral::publish
