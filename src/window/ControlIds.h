#pragma once
// Names and control IDs of the main window. The automation driver includes this
// header too, so that it finds the window and its controls by the same values.

namespace zendral::ui {

inline constexpr wchar_t kApplicationTitle[] = L"Zendral Update Utility";
inline constexpr wchar_t kFormClassName[] = L"TForm1";
inline constexpr wchar_t kFormCaption[] = L"Check Zendral for Updates";
inline constexpr wchar_t kOpenDialogTitle[] = L"Find the file Version.txt in Zendral directory";

// Kept clear of IDOK and IDCANCEL, which the dialog manager sends for Enter and Esc.
enum ControlId : int {
    kCurrentVersionLabelId = 1001,
    kCurrentFileId = 1002,
    kCheckMeId = 1003,
    kFinishUpId = 1004,
    kFileDownloadBarId = 1005,
};

}  // namespace zendral::ui
