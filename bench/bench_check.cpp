// bench_check SERVER_URL PRODUCT_FOLDER EXPECT: one whole UpdateCheck::CheckMeClick, as
// the button runs it, with a scripted window that picks the product's version.txt.
// The product folder gets a fresh installed manifest first, since a check that walks
// the server's manifest puts that manifest in its place. EXPECT ("loaded" or
// "uptodate") is the closing message the run must end with; anything else means the
// figure timed some other path, and the run fails.
#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "DownLoadURL.h"
#include "Messages.h"
#include "UpdateCheck_win.h"
#include "UpdateState.h"
#include "UpdateUi.h"

namespace {

constexpr char kInstalled[] = "5.0\r\nZendral 5.0\r\nzendral.exe\r\n5.0\r\nend\r\n0\r\n";

class ScriptedUi : public zendral::UpdateUi {
public:
    explicit ScriptedUi(std::wstring chosen) : chosen_(std::move(chosen)) {}
    std::vector<std::wstring> messages;
    int downloads = 0;

    void ShowMessage(const std::wstring& text) override { messages.push_back(text); }
    std::optional<std::wstring> ChooseVersionFile() override { return chosen_; }
    void SetCurrentFile(const std::wstring& caption) override {
        if (caption.rfind(zendral::messages::Downloading, 0) == 0) ++downloads;
    }
    void SetCurrentVersion(const std::wstring&) override {}

private:
    std::wstring chosen_;
};

bool WriteInstalledManifest(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, kInstalled, sizeof kInstalled - 1, &written, nullptr) && written == sizeof kInstalled - 1;
    return CloseHandle(file) && ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_check SERVER_URL PRODUCT_FOLDER\\ loaded|uptodate\n");
        return 2;
    }
    const std::wstring folder = argv[2];
    const std::wstring expected =
        std::wcscmp(argv[3], L"loaded") == 0 ? zendral::messages::UpdatesLoaded : zendral::messages::UpToDate;
    DeleteFileW((folder + L"newversion.txt").c_str());
    if (!WriteInstalledManifest(folder + L"version.txt")) {
        std::fprintf(stderr, "cannot write the installed manifest (error %lu)\n", GetLastError());
        return 1;
    }

    zendral::UpdateState state;
    ScriptedUi ui(folder + L"version.txt");
    zendral::TDownLoadURL download;
    zendral::UpdateCheck check(state, ui, download, argv[1]);
    const bench::Stopwatch clock;
    check.CheckMeClick();
    const double seconds = clock.Seconds();

    const std::wstring last = ui.messages.empty() ? L"" : ui.messages.back();
    std::printf("seconds=%.6f downloads=%d peak_working_set=%llu last_message=\"%s\"\n", seconds, ui.downloads,
                bench::PeakWorkingSet(), bench::Narrow(last).c_str());
    // Only the manifest itself may have been fetched.
    return last == expected && ui.downloads == 1 ? 0 : 1;
}
