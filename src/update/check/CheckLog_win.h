#pragma once
// Writes a check's line into the product folder's zupdate.log.
#include <string>

#include "CheckLog.h"

namespace zendral {

// The present moment in UTC.
UtcTime UtcNow();

// Adds `entry` to the log in `productFolder` (ending in a backslash), which the caller
// holds the folder lock of. Never raises: the log only explains a check, so a log that
// can't be written changes nothing of its outcome. Nothing is read or written through
// a link: whatever but a plain file of the folder's own stands under the log's name
// (or its temporary name) is removed by its name first.
void AppendToCheckLog(const std::wstring& productFolder, const CheckLogEntry& entry) noexcept;

}  // namespace zendral
