#pragma once
// Hex for the update's files and names: two digits a byte, the high half first. A
// reader takes the digits of one case only, so that each value has one spelling.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zendral {

enum class HexCase { Lower, Upper };

std::string ToHex(const std::uint8_t* bytes, std::size_t size, HexCase letters = HexCase::Lower);

// Fills `bytes` from exactly 2 * size digits in the given case; false for any other
// text, and then `bytes` holds nothing of use.
bool FromHex(std::string_view hex, std::uint8_t* bytes, std::size_t size, HexCase letters = HexCase::Lower);

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> ArrayFromHex(std::string_view hex, HexCase letters = HexCase::Lower) {
    std::array<std::uint8_t, N> bytes{};
    if (!FromHex(hex, bytes.data(), N, letters)) return std::nullopt;
    return bytes;
}

// A number as 16 lower-case digits, zeros in front, and back from exactly that form.
std::string Uint64ToHex(std::uint64_t value);
std::optional<std::uint64_t> Uint64FromHex(std::string_view hex);

}  // namespace zendral
