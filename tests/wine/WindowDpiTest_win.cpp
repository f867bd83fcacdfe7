// The main window when the density of its monitor changes while it runs, as when it is
// dragged to another monitor. Wine never changes a monitor's density by itself, so the
// test sends the message Windows would send, with the window's new rectangle.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <array>

#include "ControlIds.h"
#include "Form1_win.h"

namespace zendral::test {
namespace {

using namespace ui;

using Box = std::array<LONG, 4>;  // left, top, right, bottom

Box BoxOf(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

// A control's rectangle in its window's client area.
Box ClientBoxOf(HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return BoxOf(rect);
}

struct Placed {
    int id;
    Box at96;   // the design rectangle
    Box at144;  // the same at 144 DPI, rounded to the nearest pixel
};

// The buttons and the bar; the labels size themselves to their text.
const Placed kControls[] = {
    {kCheckMeId, {80, 32, 80 + 179, 32 + 25}, {120, 48, 120 + 269, 48 + 38}},
    {kFinishUpId, {80, 114, 80 + 179, 114 + 25}, {120, 171, 120 + 269, 171 + 38}},
    {kFileDownloadBarId, {80, 79, 80 + 179, 79 + 17}, {120, 119, 120 + 269, 119 + 26}},
};

void ChangeDpi(HWND window, unsigned dpi, RECT suggested) {
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

TEST(WindowDpi, ControlsAndWindowFollowADensityChangeAndBack) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    TForm1 form(GetModuleHandleW(nullptr), L"http://127.0.0.1:1/");
    form.Show(SW_SHOWNOACTIVATE);
    const HWND window = form.Handle();
    ASSERT_EQ(GetDpiForWindow(window), 96u) << "the test expects to start at 96 DPI";
    const HWND label = GetDlgItem(window, kCurrentVersionLabelId);
    const Box labelAt96 = ClientBoxOf(label);

    const RECT suggested{40, 30, 40 + 500, 30 + 260};
    ChangeDpi(window, 144, suggested);
    RECT frame;
    GetWindowRect(window, &frame);
    EXPECT_EQ(BoxOf(frame), BoxOf(suggested)) << "the window takes the rectangle it is given";
    for (const Placed& c : kControls) EXPECT_EQ(ClientBoxOf(GetDlgItem(window, c.id)), c.at144) << c.id;
    const Box labelAt144 = ClientBoxOf(label);
    EXPECT_EQ(labelAt144[0], 192);
    EXPECT_EQ(labelAt144[1], 12);
    // The font grows with the density (-17 pixels instead of -11), and the label with it.
    EXPECT_GT(labelAt144[3] - labelAt144[1], labelAt96[3] - labelAt96[1]);
    EXPECT_GT(labelAt144[2] - labelAt144[0], labelAt96[2] - labelAt96[0]);

    ChangeDpi(window, 96, RECT{40, 30, 40 + 340, 30 + 190});
    for (const Placed& c : kControls) EXPECT_EQ(ClientBoxOf(GetDlgItem(window, c.id)), c.at96) << c.id;
    EXPECT_EQ(ClientBoxOf(label), labelAt96);
}

}  // namespace
}  // namespace zendral::test
