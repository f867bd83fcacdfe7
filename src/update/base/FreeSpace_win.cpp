#include "FreeSpace_win.h"

#include <windows.h>

#include "Errors.h"

namespace zendral {

void RequireFreeSpace(const std::wstring& folder, std::uint64_t bytesNeeded) {
    ULARGE_INTEGER available;  // within this user's quota, if any
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return;
    if (available.QuadPart < bytesNeeded) throw ENotEnoughSpace(bytesNeeded, available.QuadPart);
}

}  // namespace zendral
