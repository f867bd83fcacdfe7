#pragma once
// Whether a volume has room for what is about to be written on it.
#include <cstdint>
#include <optional>
#include <string>

#include "FreeSpaceGauge.h"

namespace zendral {

// Raises ENotEnoughSpace when the volume of `folder` (a path ending in a backslash) has
// less free space for this user than `bytesNeeded`. A volume that can't say is let
// through: a write that then finds it full fails as any full disk does. The volume is
// asked only when the gauge's last answer does not plainly cover `bytesNeeded`.
void RequireFreeSpace(const std::wstring& folder, std::uint64_t bytesNeeded, FreeSpaceGauge& gauge);
// The free space this user has on the volume of `folder`; nothing when it can't say.
std::optional<std::uint64_t> FreeSpaceOf(const std::wstring& folder);

}  // namespace zendral
