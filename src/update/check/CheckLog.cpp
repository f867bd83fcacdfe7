#include "CheckLog.h"

#include <cstdio>

namespace zendral {

namespace {

// The field as one stretch of printable text, cut at a whole UTF-8 character.
std::string Field(std::string_view text) {
    if (text.empty()) return "-";
    const bool cut = text.size() > kCheckLogFieldLimit;
    if (cut) {
        std::size_t end = kCheckLogFieldLimit;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text = text.substr(0, end);
    }
    std::string field(text);
    for (char& c : field)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return cut ? field + "..." : field;
}

}  // namespace

std::string CheckLogLine(const CheckLogEntry& entry) {
    char date[32];
    const UtcTime& t = entry.when;
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return std::string(date) + "\tinstalled " + Field(entry.installed) + "\tserver " + Field(entry.server) + "\t" +
           Field(entry.outcome) + "\t" + Field(entry.reason) + "\r\n";
}

std::string AppendTrimmed(std::string_view log, std::string_view line, std::size_t limit) {
    std::string text(log);
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    text += line;
    if (text.size() <= limit) return text;
    // The first line that begins at or after the first byte that must go.
    const std::size_t newLine = text.size() - line.size();
    const std::size_t mustGo = text.size() - limit;
    const std::size_t end = text.find('\n', mustGo - 1);
    return text.substr(end == std::string::npos || end + 1 > newLine ? newLine : end + 1);
}

}  // namespace zendral
