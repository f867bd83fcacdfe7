// Timing an update through the window, for the benchmark: how long from pressing Open
// to the final message box, and how long the window left a message unanswered.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "Commands_win.h"
#include "FileHandle_win.h"
#include "Output.h"
#include "WindowSearch_win.h"

namespace zdriver {

namespace {

LARGE_INTEGER Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

double SecondsBetween(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double SecondsSince(const LARGE_INTEGER& start) { return SecondsBetween(start, Now()); }

// Sends WM_NULL to the window every `intervalMs` on a thread of its own and keeps the
// longest wait for the answer: a window that is busy answers only when it next takes
// its messages, so that wait is how long it was not responding (to within the interval).
class ResponsivenessProbe {
public:
    ResponsivenessProbe(HWND window, DWORD intervalMs) : window_(window), intervalMs_(intervalMs) {
        thread_ = std::thread([this] { Run(); });
    }
    ~ResponsivenessProbe() { Stop(); }
    ResponsivenessProbe(const ResponsivenessProbe&) = delete;
    ResponsivenessProbe& operator=(const ResponsivenessProbe&) = delete;

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double LongestSeconds() const { return longest_; }
    // When the longest wait began, in seconds after `since`.
    double LongestAt(const LARGE_INTEGER& since) const { return SecondsBetween(since, longestStart_); }
    double SecondsOverOne() const { return overOne_; }
    int Probes() const { return probes_; }

private:
    void Run() {
        while (!stop_) {
            const LARGE_INTEGER sent = Now();
            DWORD_PTR result = 0;
            // No SMTO_ABORTIFHUNG: the point is to wait for as long as the window makes us.
            if (!SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, 600000, &result) && !IsWindow(window_))
                return;
            const double waited = SecondsSince(sent);
            ++probes_;
            if (waited > longest_) {
                longest_ = waited;
                longestStart_ = sent;
            }
            if (waited > 1.0) overOne_ += waited;
            Sleep(intervalMs_);
        }
    }

    HWND window_;
    DWORD intervalMs_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    double longest_ = 0;
    LARGE_INTEGER longestStart_{};
    double overOne_ = 0;
    int probes_ = 0;
};

}  // namespace

int TimeUpdate(const Args& args) {
    if (args.empty()) throw Failure{L"say which file to choose"};
    const double timeout = TimeoutArg(args, 1, 600);
    const HWND main = MainWindow();
    const HWND dialog = WaitForOpenDialog(30);
    SendMessageTimeoutW(OpenDialogNameBox(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(args[0].c_str()),
                        SMTO_NORMAL, 5000, nullptr);
    // The probe starts before Open is pressed: the dialog's own loop answers it until then.
    ResponsivenessProbe probe(main, 25);
    const LARGE_INTEGER pressed = Now();
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    // The final box: any message box of the utility once the dialog has gone.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout * 1000);
    HWND box = nullptr;
    for (;;) {
        if (!IsWindow(dialog) && (box = FindMessageBox()) != nullptr) break;
        if (GetTickCount64() >= deadline) throw Failure{L"timed out waiting for the final message box"};
        Sleep(10);
    }
    const double seconds = SecondsSince(pressed);
    probe.Stop();
    wchar_t line[256];
    std::swprintf(line, 256, L"seconds=%.4f longest_unanswered=%.4f longest_at=%.3f unanswered_over_1s=%.3f probes=%d",
                  seconds, probe.LongestSeconds(), probe.LongestAt(pressed), probe.SecondsOverOne(), probe.Probes());
    PrintLine(line);
    return 0;
}

int Answering(const Args& args) {
    const double seconds = TimeoutArg(args, 0, 2);
    const HWND main = MainWindow();
    ResponsivenessProbe probe(main, 25);
    Sleep(static_cast<DWORD>(seconds * 1000));
    // A probe still waiting for the window is waited for: it counts in full.
    probe.Stop();
    wchar_t line[128];
    std::swprintf(line, 128, L"longest_unanswered=%.4f probes=%d", probe.LongestSeconds(), probe.Probes());
    PrintLine(line);
    return 0;
}

int CloseTimed(const Args& args) {
    const double timeout = TimeoutArg(args, 0, 30);
    const HWND main = MainWindow();
    DWORD pid = 0;
    GetWindowThreadProcessId(main, &pid);
    const zendral::UniqueKernelObject process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!process) throw Failure{L"the window's process can't be waited for"};
    const LARGE_INTEGER pressed = Now();
    PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    if (WaitForSingleObject(process.Get(), static_cast<DWORD>(timeout * 1000)) != WAIT_OBJECT_0)
        throw Failure{L"the program did not end"};
    wchar_t line[64];
    std::swprintf(line, 64, L"seconds=%.4f", SecondsSince(pressed));
    PrintLine(line);
    return 0;
}

}  // namespace zdriver
