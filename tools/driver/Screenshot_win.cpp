// A picture of a window as the screen shows it, saved as a 24-bit BMP. Copied from the
// screen, since another process's window can't be asked to paint into our DC.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "Commands_win.h"
#include "DriverHandles_win.h"
#include "Output.h"
#include "WindowSearch_win.h"

namespace zdriver {

namespace {

// An unknown name throws, but a known window that isn't open comes back as null, and Screenshot
// reports that itself.
HWND Target(const std::wstring& name) {
    if (name == L"main") return FindMainWindow();
    if (name == L"message") return FindMessageBox();
    if (name == L"dialog") return FindOpenDialog();
    if (name == L"screen") return GetDesktopWindow();
    throw Failure{L"unknown window " + name};
}

// Expects rows from the bottom up, each padded to a multiple of 4 bytes, as a positive biHeight
// and the BMP format imply. The pixels are written as they are, so the caller must have laid them
// out that way.
void WriteBmp(const std::wstring& path, int width, int height, const std::vector<unsigned char>& pixels) {
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = static_cast<DWORD>(pixels.size());
    file.bfType = 0x4D42;  // "BM"
    // With 24 bits a pixel there is no colour table, so the pixels start right after the headers,
    // at 14 + 40 = 54.
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + info.biSizeImage;
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (!out) throw Failure{L"can't write " + path};
    const bool ok = fwrite(&file, sizeof file, 1, out) == 1 && fwrite(&info, sizeof info, 1, out) == 1 &&
                    fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    // fclose comes first in the condition so that the file is closed after a failed write too. Its
    // result counts because buffered data may reach the disk only then.
    if (fclose(out) != 0 || !ok) throw Failure{L"can't write " + path};
}

}  // namespace

int Screenshot(const Args& args) {
    if (args.empty()) throw Failure{L"say where to save the picture"};
    const HWND window = Target(args.size() > 1 ? args[1] : L"main");
    if (!window) throw Failure{L"the window is not there"};
    // Gives a busy window up to 5 seconds to answer before it is copied. Running out of time isn't
    // reported; the copy goes ahead with what is on the screen.
    Sync(window, 5);
    RECT rect{};
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) throw Failure{L"the window has no size"};

    zendral::WindowDc screen(nullptr);
    zendral::UniqueMemoryDc memory(CreateCompatibleDC(screen.Get()));
    // Made to match the screen, not the memory DC: a new memory DC holds a one-pixel monochrome
    // bitmap, and a bitmap compatible with that would lose the colours.
    zendral::UniqueGdiObject bitmap(CreateCompatibleBitmap(screen.Get(), width, height));
    if (!memory || !bitmap) throw Failure{L"out of GDI resources"};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file stores it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // Rounds a row up to a multiple of 4 bytes, as GetDIBits writes it: 101 pixels take 303 bytes,
    // stored as 304, while 100 pixels take exactly 300.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    std::vector<unsigned char> pixels(stride * static_cast<std::size_t>(height));
    {
        // GetDIBits requires that the bitmap is not selected into a DC, so the selection is
        // confined to this block. CAPTUREBLT brings in layered windows lying over the area.
        zendral::SelectedObject selected(memory.Get(), bitmap.Get());
        if (!BitBlt(memory.Get(), 0, 0, width, height, screen.Get(), rect.left, rect.top, SRCCOPY | CAPTUREBLT))
            throw Failure{L"can't copy from the screen"};
    }
    if (!GetDIBits(memory.Get(), static_cast<HBITMAP>(bitmap.Get()), 0, static_cast<UINT>(height), pixels.data(),
                   &info, DIB_RGB_COLORS))
        throw Failure{L"can't read the picture"};
    WriteBmp(args[0], width, height, pixels);
    return 0;
}

}  // namespace zdriver
