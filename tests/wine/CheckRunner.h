#pragma once
// Runs one whole check in a child process of the test program, so that a test can kill
// it at a step of its choosing: the child is run under this process as its debugger,
// and each step the update marks in the debugger output is counted.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zendral::test {

// Entry point of the child: `update_tests.exe --run-check FOLDER URL [PUBLIC_KEY_FILE]`,
// FOLDER without its final backslash; with a key file the check takes only releases
// signed with that key. Returns the child's exit code when the command line asks for
// a check, nothing otherwise.
std::optional<int> RunCheckIfAsked(int argc, char** argv);

struct ChildOutcome {
    bool killed = false;             // stopped at the chosen step
    std::vector<std::wstring> steps;  // as reported, up to the kill
    std::vector<std::wstring> messages;  // shown to the user, when the check ended by itself
    unsigned long exitCode = 0;          // the child's; an exception that ended it gives its code
    const void* faultAddress = nullptr;  // where the child met an exception it did not handle
    int unreadOutputs = 0;               // output events whose text could not be read from the child
    unsigned long readError = 0;         // the last such failure's error code
    int startAttempts = 0;               // how many starts it took (Wine fails some)
    int strayEvents = 0;                 // debug events of processes of the failed starts
};

// Runs a check in a child; kills it as it reports a step for which `killWhen` holds,
// or lets it finish when none does. With `publicKeyFile`, as a build carrying that key.
ChildOutcome RunCheckInChild(const std::wstring& folder, const std::wstring& url,
                             const std::function<bool(const std::wstring& step)>& killWhen,
                             const std::wstring& publicKeyFile = L"");

// The same, killing it at step number `killAtStep` (1-based).
ChildOutcome RunCheckInChild(const std::wstring& folder, const std::wstring& url, std::optional<int> killAtStep);

}  // namespace zendral::test
