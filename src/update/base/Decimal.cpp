/*
 * Reads unsigned 64-bit numbers one digit at a time: ReadDecimal stops at the first fault it meets
 * and then gives 0 as the value, and ParseDecimal turns any such fault into an empty optional.
 */
#include "Decimal.h"

namespace zendral {

DecimalNumber ReadDecimal(std::string_view text, LeadingZeros zeros) {
    if (text.empty()) return {0, DecimalFault::Empty};
    if (zeros == LeadingZeros::Refused && text.size() > 1 && text[0] == '0') return {0, DecimalFault::LeadingZero};
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return {0, DecimalFault::NotDigit};
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, which would wrap. After 1844674407370955161 a 5 still
        // fits and gives UINT64_MAX; a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return {0, DecimalFault::TooLarge};
        value = value * 10 + digit;
    }
    return {value, DecimalFault::None};
}

std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
    const DecimalNumber number = ReadDecimal(text, LeadingZeros::Allowed);
    if (number.fault != DecimalFault::None) return std::nullopt;
    return number.value;
}

}  // namespace zendral
