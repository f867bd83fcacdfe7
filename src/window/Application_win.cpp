/*
 * Registers the progress bar's window class before Show creates the form and its controls, then
 * runs the message loop, whose result becomes the exit code.
 */
#include "Application_win.h"

#include <commctrl.h>

#include "Form1_win.h"
#include "MessageLoop_win.h"

namespace zendral {

int RunApplication(HINSTANCE instance, int showCommand, std::wstring serverUrl) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    TForm1 form(instance, std::move(serverUrl));
    form.Show(showCommand);
    return RunMessageLoop(form.Handle());
}

}  // namespace zendral
