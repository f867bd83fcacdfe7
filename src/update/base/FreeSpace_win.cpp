/*
 * Checks a volume's room before a write, asking the system only when the gauge can't vouch for it.
 */
#include "FreeSpace_win.h"

#include <windows.h>

#include "Errors.h"

namespace zendral {

std::optional<std::uint64_t> FreeSpaceOf(const std::wstring& folder) {
    ULARGE_INTEGER available;  // within this user's quota, if any
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return available.QuadPart;
}

void RequireFreeSpace(const std::wstring& folder, std::uint64_t bytesNeeded, FreeSpaceGauge& gauge) {
    const std::uint64_t now = GetTickCount64();
    if (gauge.Fits(folder, bytesNeeded, now)) return;
    const std::optional<std::uint64_t> available = FreeSpaceOf(folder);
    // Recorded before the refusal below, which compares the plain bytes: a file that exactly fills
    // the volume passes, though the gauge then holds 0 and the next file asks afresh.
    gauge.Answered(folder, available, bytesNeeded, now);
    if (available && *available < bytesNeeded) throw ENotEnoughSpace(bytesNeeded, *available);
}

}  // namespace zendral
