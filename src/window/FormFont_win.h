#pragma once
// The one font all controls of the window share: Tahoma, 8 point.
#include "Win32Handles_win.h"

namespace zendral {

UniqueFont CreateFormFont(unsigned dpi);

}  // namespace zendral
