/*
 * Turns bytes into hex digits and back. The 64-bit functions lay a number out as eight bytes,
 * highest first, and then use the same byte routines as any array. Bad text is reported through
 * the result.
 */
#include "Hex.h"

namespace zendral {

namespace {

const char* DigitsOf(HexCase letters) { return letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef"; }

int DigitValue(char c, HexCase letters) {
    const char ten = letters == HexCase::Upper ? 'A' : 'a';
    if (c >= '0' && c <= '9') return c - '0';
    // Takes the six letters of the chosen case: in lower case 'b' gives 11, while 'B' falls
    // through to -1.
    if (c >= ten && c < ten + 6) return c - ten + 10;
    return -1;
}

}  // namespace

std::string ToHex(const std::uint8_t* bytes, std::size_t size, HexCase letters) {
    const char* digits = DigitsOf(letters);
    std::string hex;
    hex.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 0xF]);
    }
    return hex;
}

bool FromHex(std::string_view hex, std::uint8_t* bytes, std::size_t size, HexCase letters) {
    // Checked before any digit is read, so that 2 * i + 1 stays inside the text. Empty text passes
    // for size 0.
    if (hex.size() != 2 * size) return false;
    for (std::size_t i = 0; i < size; ++i) {
        const int high = DigitValue(hex[2 * i], letters);
        const int low = DigitValue(hex[2 * i + 1], letters);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

std::string Uint64ToHex(std::uint64_t value) {
    std::array<std::uint8_t, 8> bytes{};
    // Filled from the last byte back: 0x1234 puts 0x34 in bytes[7] and 0x12 in bytes[6].
    for (std::size_t i = bytes.size(); i-- > 0; value >>= 8) bytes[i] = static_cast<std::uint8_t>(value & 0xFF);
    return ToHex(bytes.data(), bytes.size());
}

std::optional<std::uint64_t> Uint64FromHex(std::string_view hex) {
    const auto bytes = ArrayFromHex<8>(hex);
    if (!bytes) return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint8_t byte : *bytes) value = value << 8 | byte;
    return value;
}

}  // namespace zendral
