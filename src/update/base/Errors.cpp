#include "Errors.h"

namespace zendral {

std::string InOutErrorMessage(unsigned long code) {
    switch (code) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case 101:
    case 39:   // ERROR_HANDLE_DISK_FULL
    case 112:  // ERROR_DISK_FULL: what Windows reports when a write finds no room
        return "Disk full";
    case 106: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(code);
    }
}

EInOutError::EInOutError(unsigned long code) : std::runtime_error(InOutErrorMessage(code)), code_(code) {}

namespace {

constexpr std::uint64_t kMegabyte = 1024 * 1024;

// Rounded so that what is needed never reads as what is free: needed up, free down.
std::string NotEnoughSpaceText(std::uint64_t needed, std::uint64_t available) {
    return "not enough free space: " + std::to_string(needed / kMegabyte + (needed % kMegabyte != 0)) +
           " MB needed, " + std::to_string(available / kMegabyte) + " MB free";
}

}  // namespace

ENotEnoughSpace::ENotEnoughSpace(std::uint64_t needed, std::uint64_t available)
    : std::runtime_error(NotEnoughSpaceText(needed, available)) {}

bool IsDiskFull(unsigned long code) noexcept {
    return code == 39 || code == 112;  // ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL
}

}  // namespace zendral
