/*
 * Writes a list of deltas as text and reads such text back: a header line, then one line of eight
 * fields for each delta, parted by single blanks. Reading is all or nothing, since a bad line
 * raises an error before any entry is returned. The writer and the parser share the header and the
 * order of the fields, so a change to one needs the same change in the other.
 */
#include "DeltaIndex.h"

#include <set>
#include <utility>

#include "Decimal.h"
#include "Hex.h"

namespace zendral {

namespace {

constexpr std::string_view kHeader = "zendral-deltas 1";

[[noreturn]] void Refuse(const std::string& why) { throw EDeltaIndexError("delta index: " + why); }

std::string Hex(const Sha256Digest& digest) { return ToHex(digest.data(), digest.size()); }

// Blanks are not merged: "a  b" gives three fields, the middle one empty, and an empty line gives
// one empty field. The count check in the parser thus catches stray blanks. The views point into
// the caller's text.
std::vector<std::string_view> SplitBlanks(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t stop = line.find(' ', start);
        fields.push_back(line.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start));
        if (stop == std::string_view::npos) return fields;
        start = stop + 1;
    }
}

// Zero is refused too, so no entry can have an empty reference, result or delta.
std::uint64_t Size(std::string_view text, const char* what) {
    const DecimalNumber number = ReadDecimal(text, LeadingZeros::Refused);
    if (number.fault != DecimalFault::None) Refuse(std::string("a bad ") + what);
    if (number.value == 0 || number.value > delta_limits::MaxFileBytes) Refuse(std::string("a ") + what + " out of bounds");
    return number.value;
}

Sha256Digest Digest(std::string_view text, const char* what) {
    const auto digest = ArrayFromHex<32>(text);
    if (!digest) Refuse(std::string("a bad ") + what);
    return *digest;
}

}  // namespace

// Checks no limits: an entry out of bounds is written as it is and refused only by
// ParseDeltaIndex.
std::string FormatDeltaIndex(const std::vector<DeltaEntry>& entries) {
    std::string text(kHeader);
    text += '\n';
    for (const DeltaEntry& entry : entries) {
        text += "delta " + EscapeSignedName(entry.name) + ' ' + std::to_string(entry.refSize) + ' ' +
                Hex(entry.refSha256) + ' ' + std::to_string(entry.resultSize) + ' ' + Hex(entry.resultSha256) + ' ' +
                std::to_string(entry.deltaSize) + ' ' + Hex(entry.deltaSha256) + '\n';
    }
    return text;
}

// A header with nothing after it is valid and gives an empty list.
std::vector<DeltaEntry> ParseDeltaIndex(std::string_view text) {
    if (text.size() > delta_limits::MaxIndexText) Refuse("too long");
    if (text.empty() || text.back() != '\n') Refuse("no line end at its end");
    text.remove_suffix(1);
    std::vector<DeltaEntry> entries;
    std::set<std::pair<std::string, Sha256Digest>> seen;
    bool first = true;
    std::size_t start = 0;
    // With <=, an empty last line is still looked at and refused: "h\n\n" is "h\n" by now, and
    // start 2 equals its size. After the last line, start is one past the size and the loop ends.
    while (start <= text.size()) {
        const std::size_t stop = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, stop - start);
        start = stop + 1;
        if (first) {
            if (line != kHeader) Refuse("not a delta index");
            first = false;
            continue;
        }
        const std::vector<std::string_view> fields = SplitBlanks(line);
        if (fields.size() != 8 || fields[0] != "delta") Refuse("a line that is not a delta");
        DeltaEntry entry;
        try {
            entry.name = UnescapeSignedName(fields[1]);
        } catch (const ESignatureError&) {
            Refuse("a bad name");
        }
        // Measured on the unescaped name, not on its longer spelling in the line.
        if (entry.name.empty() || entry.name.size() > signature_limits::MaxNameBytes) Refuse("a bad name");
        entry.refSize = Size(fields[2], "reference size");
        entry.refSha256 = Digest(fields[3], "reference SHA-256");
        entry.resultSize = Size(fields[4], "result size");
        entry.resultSha256 = Digest(fields[5], "result SHA-256");
        entry.deltaSize = Size(fields[6], "delta size");
        entry.deltaSha256 = Digest(fields[7], "delta SHA-256");
        if (entry.deltaSize > entry.resultSize) Refuse("a delta larger than its result");
        // One name may come with several references, one for each content it can be patched from.
        // Names are compared byte by byte, so spellings that differ in case count as two.
        if (!seen.emplace(entry.name, entry.refSha256).second) Refuse("a name and reference twice");
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Made from contents alone: entries with the same reference and result share one path, whatever
// their names.
std::string DeltaPathOf(const DeltaEntry& entry) {
    return "deltas/" + Hex(entry.refSha256) + '-' + Hex(entry.resultSha256) + ".zst";
}

}  // namespace zendral
