/*
 * Turns a list of moves into checksummed text and back. EncodeJournal writes a header line, one
 * line per entry and a trailer whose hash covers everything before it. DecodeJournal checks header
 * and hash before it splits out any field, and yields either the whole list or nothing. Both rely
 * on the same constants and hash, so changing one makes existing journals unreadable.
 */
#include "Journal.h"

#include <cstdint>
#include <cstdio>

#include "Utf8.h"

namespace zendral {

namespace {

constexpr std::string_view kHeader = "ZENDRAL-UPDATE-JOURNAL 1\n";
constexpr std::string_view kTrailer = "END ";

// Reading through unsigned char matters: byte 0xC3 must enter the hash as 195, not sign-extended
// into the upper bits.
std::uint64_t Fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string Hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Fields are separated by tabs and entries end in a line feed: neither can stand in a
// Windows path.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    // Empty fields are kept, so "a\t\tb" gives three parts; the views point into the caller's
    // text.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t stop = text.find(separator, start);
        parts.push_back(text.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start));
        if (stop == std::string_view::npos) return parts;
        start = stop + 1;
    }
}

}  // namespace

std::string EncodeJournal(const std::vector<JournalEntry>& entries) {
    std::string body(kHeader);
    for (const JournalEntry& entry : entries) {
        body += ToUtf8(entry.target) + '\t' + ToUtf8(entry.staging) + '\t' + ToUtf8(entry.backup) + '\t' +
                (entry.hadPrevious ? "1" : "0") + '\n';
    }
    return body + std::string(kTrailer) + Hex(Fnv1a(body)) + '\n';
}

std::optional<std::vector<JournalEntry>> DecodeJournal(std::string_view text) {
    // The last match is the trailer even when a path contains "END ", since only hex digits follow
    // it.
    const std::size_t trailer = text.rfind(kTrailer);
    if (trailer == std::string_view::npos || text.substr(0, kHeader.size()) != kHeader) return std::nullopt;
    const std::string_view body = text.substr(0, trailer);
    // Comparing the whole remainder also rejects extra bytes after the final line feed.
    if (text.substr(trailer) != std::string(kTrailer) + Hex(Fnv1a(body)) + '\n') return std::nullopt;

    std::vector<JournalEntry> entries;
    std::string_view lines = body.substr(kHeader.size());
    if (lines.empty()) return entries;
    if (lines.back() != '\n') return std::nullopt;
    // Otherwise Split would yield an empty last line, which fails the four-field test.
    lines.remove_suffix(1);
    for (std::string_view line : Split(lines, '\n')) {
        const auto fields = Split(line, '\t');
        if (fields.size() != 4 || (fields[3] != "0" && fields[3] != "1")) return std::nullopt;
        auto target = FromUtf8(fields[0]);
        auto staging = FromUtf8(fields[1]);
        auto backup = FromUtf8(fields[2]);
        if (!target || !staging || !backup || target->empty() || staging->empty() || backup->empty())
            return std::nullopt;
        entries.push_back({std::move(*target), std::move(*staging), std::move(*backup), fields[3] == "1"});
    }
    return entries;
}

}  // namespace zendral
