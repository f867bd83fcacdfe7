// The option table's parsing, which every command shares.
#include <gtest/gtest.h>

#include "CommandLine.h"

namespace zendral::publish::test {
namespace {

// Options and operands may come in any order. An option that needs a value takes the next argument
// whatever it looks like, and after a bare -- all the rest are operands.
TEST(CommandLine, AppliesTheTableAndGathersTheOperands) {
    const struct {
        std::vector<std::string> args;
        std::string applied;                // each option as "name=value;"
        std::vector<std::string> operands;
        bool help;
        const char* refused;  // the UsageError's text; nullptr when taken
    } cases[] = {
        {{"--key", "a", "root"}, "--key=a;", {"root"}, false, nullptr},
        {{"--key=a", "--key=b=c", "root"}, "--key=a;--key=b=c;", {"root"}, false, nullptr},
        {{"a", "--gzip", "b"}, "--gzip=;", {"a", "b"}, false, nullptr},
        {{"--key", "--gzip"}, "--key=--gzip;", {}, false, nullptr},  // a value may look like an option
        {{"--", "--gzip", "-h"}, "", {"--gzip", "-h"}, false, nullptr},
        {{"-", "--help"}, "", {"-"}, true, nullptr},
        {{"-h", "--bogus"}, "", {}, true, "unknown option --bogus"},
        {{"--gzip=yes"}, "", {}, false, "--gzip takes no value"},
        {{"root", "--key"}, "", {}, false, "--key needs a value: --key FILE"},
        {{"-k", "a"}, "", {}, false, "unknown option -k"},
    };
    for (const auto& c : cases) {
        std::string applied;
        // The handlers write to applied by reference, so the table is built anew for each case,
        // after the string it fills.
        const std::vector<Option> options = {
            {"--key", "FILE", "a key", [&](const std::string& value) { applied += "--key=" + value + ";"; }},
            {"--gzip", "", "a flag", [&](const std::string& value) { applied += "--gzip=" + value + ";"; }},
        };
        std::string joined;
        for (const std::string& arg : c.args) joined += arg + " ";
        try {
            const ParsedCommandLine parsed = ParseCommandLine(c.args, options);
            // Reaching this line when a refusal was expected is a failure, as ParseCommandLine
            // should have thrown.
            EXPECT_EQ(c.refused, nullptr) << joined;
            EXPECT_EQ(parsed.operands, c.operands) << joined;
            EXPECT_EQ(parsed.help, c.help) << joined;
            EXPECT_EQ(applied, c.applied) << joined;
        } catch (const UsageError& error) {
            // A null pointer can't be compared as text below, so the test has to stop here when a
            // case that should be taken was refused.
            ASSERT_NE(c.refused, nullptr) << joined << error.what();
            EXPECT_EQ(std::string(error.what()), c.refused) << joined;
        }
    }
}

}  // namespace
}  // namespace zendral::publish::test
