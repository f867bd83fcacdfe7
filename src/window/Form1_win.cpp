#include "Form1_win.h"

#include <cwchar>
#include <exception>
#include <system_error>

#include "ControlIds.h"
#include "DecimalSymbol.h"
#include "Dpi.h"
#include "FormFont_win.h"
#include "MessageBoxes_win.h"
#include "Resources.h"

namespace zendral {

namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
// The main window is the taskbar button, and stays above windows that are not topmost.
constexpr DWORD kExStyle = WS_EX_APPWINDOW | WS_EX_TOPMOST;
constexpr int kClientWidth = 320;
constexpr int kClientHeight = 147;
// The bar counts in thousandths of a download, and moves at most 10 times a second:
// each move redraws it, which in a release of many small files costs more than it shows.
constexpr int kBarSteps = 1000;
constexpr std::uint64_t kBarIntervalMs = 100;

}  // namespace

TForm1::TForm1(HINSTANCE instance, std::wstring serverUrl)
    : instance_(instance), check_(state_, *this, DownLoadURL1, std::move(serverUrl)), barPacer_(kBarSteps, kBarIntervalMs) {}

TForm1::~TForm1() {
    if (hwnd_) DestroyWindow(hwnd_);
}

void TForm1::RegisterWindowClass(HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &TForm1::WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_ZENDRAL));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = ui::kFormClassName;
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "RegisterClassEx");
}

void TForm1::Show(int showCommand) {
    RegisterWindowClass(instance_);
    // Placed where the system puts new windows; sized for its monitor in OnCreate.
    CreateWindowExW(kExStyle, ui::kFormClassName, ui::kFormCaption, kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                    CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance_, this);
    if (createError_) std::rethrow_exception(createError_);
    if (!hwnd_) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateWindowEx");
    ShowWindow(hwnd_, showCommand);
    UpdateWindow(hwnd_);
}

LRESULT CALLBACK TForm1::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        form->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!form) return DefWindowProcW(hwnd, message, wParam, lParam);
    // No exception may cross into the system: the error box reports it here.
    try {
        return form->HandleMessage(message, wParam, lParam);
    } catch (...) {
        if (message == WM_CREATE) {
            form->createError_ = std::current_exception();
            return -1;
        }
        ShowErrorBox(hwnd, std::current_exception());
        return 0;
    }
}

LRESULT TForm1::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        OnCreate();
        return 0;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case DM_GETDEFID:
        return DefaultButtonId();
    case DM_SETDEFID:
        return TRUE;  // the default button is always the focused one
    case WM_ACTIVATE:
        OnActivate(LOWORD(wParam) != WA_INACTIVE);
        return 0;
    case WM_DPICHANGED: {
        ApplyDpi(HIWORD(wParam));
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SETTINGCHANGE:
        if (lParam && std::wcscmp(reinterpret_cast<const wchar_t*>(lParam), L"intl") == 0) RefreshDecimalSymbol();
        break;
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        break;
    }
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

void TForm1::OnCreate() {
    // Created in tab order; the labels take no focus.
    CurrentVersionLabel.Create(hwnd_, ui::kCurrentVersionLabelId, L"Current Version:", 128, 8);
    CurrentFile.Create(hwnd_, ui::kCurrentFileId, L"", 56, 64);
    CheckMe.Create(hwnd_, ui::kCheckMeId, L"Check For Updates", {80, 32, 179, 25});
    FinishUp.Create(hwnd_, ui::kFinishUpId, L"Finish", {80, 114, 179, 25});
    FileDownloadBar.Create(hwnd_, ui::kFileDownloadBarId, {80, 79, 179, 17}, 100);

    ApplyDpi(GetDpiForWindow(hwnd_));
    RECT frame{0, 0, dpi::Scale(kClientWidth, dpi_), dpi::Scale(kClientHeight, dpi_)};
    AdjustWindowRectExForDpi(&frame, kStyle, FALSE, kExStyle, dpi_);
    SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::ApplyDpi(unsigned dpi) {
    dpi_ = dpi;
    UniqueFont font = CreateFormFont(dpi_);
    CurrentVersionLabel.Place(dpi_, font.Get());
    CurrentFile.Place(dpi_, font.Get());
    CheckMe.Place(dpi_, font.Get());
    FinishUp.Place(dpi_, font.Get());
    FileDownloadBar.Place(dpi_, font.Get());
    font_ = std::move(font);  // the old font only goes once no control uses it
    LoadIcons();
}

void TForm1::LoadIcons() {
    const auto load = [this](int widthMetric, int heightMetric) {
        return UniqueIcon(static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(IDI_ZENDRAL), IMAGE_ICON,
                                                        GetSystemMetricsForDpi(widthMetric, dpi_),
                                                        GetSystemMetricsForDpi(heightMetric, dpi_), LR_DEFAULTCOLOR)));
    };
    UniqueIcon big = load(SM_CXICON, SM_CYICON);
    UniqueIcon small = load(SM_CXSMICON, SM_CYSMICON);
    if (big) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.Get()));
    if (small) SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.Get()));
    if (big) bigIcon_ = std::move(big);
    if (small) smallIcon_ = std::move(small);
}

void TForm1::OnCommand(int id, int code) {
    switch (code) {
    case BN_CLICKED:
        if (id == ui::kCheckMeId) CheckMeClick();
        if (id == ui::kFinishUpId) FinishUpClick();
        break;
    case BN_SETFOCUS:
        // The focused button wears the default frame: Enter presses it.
        CheckMe.SetDefault(id == ui::kCheckMeId);
        FinishUp.SetDefault(id == ui::kFinishUpId);
        break;
    }
}

LRESULT TForm1::DefaultButtonId() const {
    // The dialog manager asks this when Enter is pressed or the focus moves by Tab.
    const HWND focus = GetFocus();
    if (focus == CheckMe.Handle()) return MAKELRESULT(ui::kCheckMeId, DC_HASDEFID);
    if (focus == FinishUp.Handle()) return MAKELRESULT(ui::kFinishUpId, DC_HASDEFID);
    return 0;
}

void TForm1::OnActivate(bool active) {
    // Keep the focused control across a switch to another window and back.
    if (!active) {
        const HWND focus = GetFocus();
        if (focus && IsChild(hwnd_, focus)) lastFocus_ = focus;
        return;
    }
    SetFocus(lastFocus_ && IsWindow(lastFocus_) ? lastFocus_ : CheckMe.Handle());
}

void TForm1::OnClose() {
    // A close during a download cancels it, one during the commit waits for its end;
    // the window goes once the check returns.
    if (checking_) {
        closeRequested_ = true;
        return;
    }
    DestroyWindow(hwnd_);
}

void TForm1::CheckMeClick() {
    // The download pumps messages, so a second click can arrive while a check runs.
    if (checking_) return;
    checking_ = true;
    std::exception_ptr escaped;
    try {
        check_.CheckMeClick();
    } catch (...) {
        escaped = std::current_exception();
    }
    checking_ = false;
    ShowHeldBack();
    if (escaped) ShowErrorBox(hwnd_, escaped);
    if (closeRequested_) DestroyWindow(hwnd_);
}

void TForm1::FinishUpClick() { SendMessageW(hwnd_, WM_CLOSE, 0, 0); }

bool TForm1::ShowDownloadProgress(std::uint64_t received, std::uint64_t total) {
    if (const auto position = barPacer_.Next(received, total, GetTickCount64())) MoveBar(*position);
    // Keep the window painted and answering; a WM_QUIT here means the program ends.
    if (pumpThrottle_.Due()) {
        ShowHeldBack();
        if (!PumpPendingMessages(hwnd_)) closeRequested_ = true;
    }
    return !closeRequested_;  // a close cancels the download
}

void TForm1::KeepAnswering() {
    // Nothing is cancelled here: a close (or a WM_QUIT) waits for the commit to end.
    if (pumpThrottle_.Due()) {
        ShowHeldBack();
        if (!PumpPendingMessages(hwnd_)) closeRequested_ = true;
    }
}

void TForm1::MoveBar(int position) {
    FileDownloadBar.SetRange(kBarSteps);
    FileDownloadBar.SetPosition(position);
}

void TForm1::ShowHeldBack() {
    if (fileCaption_) {
        CurrentFile.SetText(*fileCaption_);
        fileCaption_.reset();
    }
    if (const auto position = barPacer_.Settle(GetTickCount64())) MoveBar(*position);
}

void TForm1::ShowMessage(const std::wstring& text) {
    ShowHeldBack();  // the box comes over the window as it is by now
    ShowMessageBox(hwnd_, text);
}

std::optional<std::wstring> TForm1::ChooseVersionFile() { return GetVersionFileOpenDialog.Execute(hwnd_); }

void TForm1::SetCurrentFile(const std::wstring& caption) {
    // Painted at the pump's pace: a release of thousands of small files names a new
    // one every few milliseconds, and each change of the status line redraws it.
    fileCaption_ = caption;
    if (captionThrottle_.Due()) ShowHeldBack();
}

void TForm1::SetCurrentVersion(const std::wstring& caption) { CurrentVersionLabel.SetText(caption); }

}  // namespace zendral
