#pragma once
// The main window: the controls the update check writes to, its open-file dialog and
// message boxes, and the two buttons that drive it.
#include <windows.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "Button_win.h"
#include "DownLoadURL.h"
#include "Label_win.h"
#include "MessageLoop_win.h"
#include "OpenDialog_win.h"
#include "ProgressBar_win.h"
#include "ProgressPacer.h"
#include "UpdateCheck_win.h"
#include "UpdateState.h"
#include "UpdateUi.h"
#include "Win32Handles_win.h"

namespace zendral {

class TForm1 final : public UpdateUi {
public:
    TForm1(HINSTANCE instance, std::wstring serverUrl);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Creates the window and shows it as the program was started (nCmdShow).
    void Show(int showCommand);
    HWND Handle() const noexcept { return hwnd_; }

    // UpdateUi
    void ShowMessage(const std::wstring& text) override;
    std::optional<std::wstring> ChooseVersionFile() override;
    void SetCurrentFile(const std::wstring& caption) override;
    void SetCurrentVersion(const std::wstring& caption) override;
    bool ShowDownloadProgress(std::uint64_t received, std::uint64_t total) override;
    void KeepAnswering() override;

    // Event handlers
    void CheckMeClick();
    void FinishUpClick();

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    static void RegisterWindowClass(HINSTANCE instance);

    void OnCreate();
    void OnCommand(int id, int code);
    void OnClose();
    void OnActivate(bool active);
    void ApplyDpi(unsigned dpi);
    void LoadIcons();
    LRESULT DefaultButtonId() const;
    void MoveBar(int position);
    // Shows the status line and the bar position that were held back, if any.
    void ShowHeldBack();

    HINSTANCE instance_;
    HWND hwnd_ = nullptr;
    unsigned dpi_ = 96;
    UniqueFont font_;
    UniqueIcon bigIcon_;
    UniqueIcon smallIcon_;
    HWND lastFocus_ = nullptr;

    Label CurrentVersionLabel;
    Label CurrentFile;
    Button CheckMe;
    Button FinishUp;
    ProgressBar FileDownloadBar;
    VersionFileDialog GetVersionFileOpenDialog;
    TDownLoadURL DownLoadURL1;

    UpdateState state_;
    UpdateCheck check_;
    std::exception_ptr createError_;  // an error in WM_CREATE, raised again by Show
    bool checking_ = false;        // a check is running: a second click must not start another
    bool closeRequested_ = false;  // asked to close during a check: close once it has returned
    Throttle pumpThrottle_{50};    // painting during a download or commit, at most 20 times a second
    ProgressPacer barPacer_;
    Throttle captionThrottle_{100};           // the status line, at most 10 times a second
    std::optional<std::wstring> fileCaption_;  // held back until the window catches up
};

}  // namespace zendral
