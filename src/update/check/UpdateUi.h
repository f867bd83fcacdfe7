#pragma once
// What the update check needs from the window: messages, the open-file dialog and
// the two labels. The window supplies the real ones; tests supply scripted ones.
#include <cstdint>
#include <optional>
#include <string>

namespace zendral {

class UpdateUi {
public:
    virtual ~UpdateUi() = default;

    // A modal message with one OK button; returns when the user has closed it.
    virtual void ShowMessage(const std::wstring& text) = 0;

    // The open-file dialog: the chosen file's full path, or nothing when cancelled.
    virtual std::optional<std::wstring> ChooseVersionFile() = 0;

    // The status line (CurrentFile) and the version label (CurrentVersionLabel).
    virtual void SetCurrentFile(const std::wstring& caption) = 0;
    virtual void SetCurrentVersion(const std::wstring& caption) = 0;

    // Called as each download's bytes arrive: how many have arrived and the file's whole
    // size (0 when the server did not say). False cancels the download: the window is
    // closing.
    virtual bool ShowDownloadProgress(std::uint64_t received, std::uint64_t total) {
        (void)received;
        (void)total;
        return true;
    }

    // Called at each step of work that must not be cut short (the commit): the window
    // takes its pending messages, at a rate of its choosing. A close asked for meanwhile
    // waits for the work to end.
    virtual void KeepAnswering() {}
};

}  // namespace zendral
