// One check, as the button runs it, with no window: the program the power-cut exploration
// records and then runs on each state a cut can leave.
//
//     powercut_worker.exe FOLDER URL [PUBLIC_KEY_FILE]
//
// FOLDER holds version.txt; URL is the update server's root, ending in a slash. With a
// key file the check takes only releases signed with that key. Each message the check
// shows goes to standard output, one a line; the exit code is 0 once the check ended
// with one, 2 when it raised.
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "DownLoadURL.h"
#include "PublicKeyFile.h"
#include "UpdateCheck_win.h"
#include "UpdateState.h"
#include "UpdateUi.h"
#include "Utf8.h"

namespace {

using namespace zendral;

class QuietUi : public UpdateUi {
public:
    explicit QuietUi(std::wstring chosen) : chosen_(std::move(chosen)) {}
    void ShowMessage(const std::wstring& text) override { std::printf("%s\n", ToUtf8(text).c_str()); }
    std::optional<std::wstring> ChooseVersionFile() override { return chosen_; }
    void SetCurrentFile(const std::wstring&) override {}
    void SetCurrentVersion(const std::wstring&) override {}

private:
    std::wstring chosen_;
};

std::wstring Wide(const char* text) { return FromUtf8(text).value_or(L""); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: powercut_worker FOLDER URL [PUBLIC_KEY_FILE]\n");
        return 64;
    }
    try {
        UpdateState state;
        QuietUi ui(Wide(argv[1]) + L"\\version.txt");
        TDownLoadURL download;
        std::vector<PublicKeyPoint> keys;
        if (argc == 4) {
            std::ifstream file(argv[3], std::ios::binary);
            keys.push_back(ParsePublicKeyFile(std::string(std::istreambuf_iterator<char>(file), {})));
        }
        UpdateCheck check = argc == 4 ? UpdateCheck(state, ui, download, Wide(argv[2]), keys)
                                      : UpdateCheck(state, ui, download, Wide(argv[2]));
        check.SetStallTimeout(5000);
        check.CheckMeClick();
    } catch (const std::exception& error) {
        std::printf("raised: %s\n", error.what());
        return 2;
    }
    std::fflush(stdout);
    return 0;
}
