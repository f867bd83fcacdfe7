#include "FormFont_win.h"

#include <system_error>

#include "Dpi.h"

namespace zendral {

UniqueFont CreateFormFont(unsigned dpi) {
    // 8 point is a character height of 11 pixels at 96 dots per inch.
    UniqueFont font(CreateFontW(dpi::Scale(-11, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                                L"Tahoma"));
    if (!font) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateFont");
    return font;
}

}  // namespace zendral
