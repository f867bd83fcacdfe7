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
    bool detached = false;           // run on undebugged from a chosen step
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

// What becomes of the child at a step: it goes on, is killed there, or goes on without
// this process as its debugger (no more steps or messages are seen, its exit code is):
// under a debugger Wine may hand a C++ exception's clean-up cleared registers, so a
// child that is to fail and handle the failure itself runs on undebugged.
enum class AtStep { Go, Kill, Detach };

// The same, `atStep` also given the child process (a HANDLE) while the child waits at
// the step, so that it can act on the child there.
ChildOutcome RunCheckInChild(const std::wstring& folder, const std::wstring& url,
                             const std::function<AtStep(const std::wstring& step, void* process)>& atStep,
                             const std::wstring& publicKeyFile = L"");

// Closes the child's handle to the file whose path ends in `nameEnd`, as if the child
// had lost it: its next use of the handle fails. False when it holds none.
bool CloseChildHandleOf(void* process, const std::wstring& nameEnd);

// The same, killing it at step number `killAtStep` (1-based).
ChildOutcome RunCheckInChild(const std::wstring& folder, const std::wstring& url, std::optional<int> killAtStep);

}  // namespace zendral::test
