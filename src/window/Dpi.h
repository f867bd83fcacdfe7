#pragma once
// Every pixel constant of the window is given at 96 dots per inch and goes through
// Scale() for the density of the monitor the window is on.

namespace zendral::dpi {

inline constexpr unsigned kDesignDpi = 96;

// `designPixels` at `dpi`, rounded to the nearest pixel (halves away from zero).
constexpr int Scale(int designPixels, unsigned dpi) {
    const long long product = static_cast<long long>(designPixels) * dpi;
    const long long half = kDesignDpi / 2;
    return static_cast<int>(product >= 0 ? (product + half) / kDesignDpi : -((-product + half) / kDesignDpi));
}

static_assert(Scale(320, 96) == 320 && Scale(147, 144) == 221 && Scale(-11, 144) == -17);

}  // namespace zendral::dpi
