#pragma once
// A progress bar that sends a message only when its range or position changes:
// every redraw is costly, and a download reports progress many times a second.
#include "Control_win.h"

namespace zendral {

class ProgressBar final : public Control {
public:
    void Create(HWND parent, int id, const DesignRect& rect, int maximum);
    void SetRange(int maximum);
    void SetPosition(int position);

private:
    int maximum_ = 0;
    int position_ = 0;
};

}  // namespace zendral
