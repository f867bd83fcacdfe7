#pragma once
// Unsigned decimal numbers as the update's files and a server's headers give them:
// digits only, without sign or blanks, and no larger than 64 bits hold.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zendral {

enum class LeadingZeros { Allowed, Refused };

// Why a text is not a number; the faults are found in this order.
enum class DecimalFault { None, Empty, LeadingZero, NotDigit, TooLarge };

struct DecimalNumber {
    std::uint64_t value = 0;
    DecimalFault fault = DecimalFault::None;
};

// With LeadingZeros::Refused, "0" is the only number that may begin with a zero.
DecimalNumber ReadDecimal(std::string_view text, LeadingZeros zeros);

// The number, leading zeros allowed; nothing for any fault.
std::optional<std::uint64_t> ParseDecimal(std::string_view text);

}  // namespace zendral
