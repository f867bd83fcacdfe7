#pragma once
// The update's own log in the product folder: one line per check, so that a support
// person can read why a check ended as it did (the messages the user sees name no
// cause). The line and the trimming of the log; CheckLog_win writes it.
#include <cstddef>
#include <string>
#include <string_view>

namespace zendral {

// The log never grows past this; the oldest lines go first.
inline constexpr std::size_t kCheckLogLimit = 64 * 1024;
// Each field is cut to this many bytes: a server's release line may be of any length.
inline constexpr std::size_t kCheckLogFieldLimit = 256;

// A moment in UTC.
struct UtcTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// One check, the text fields in UTF-8; an empty one is written as "-".
struct CheckLogEntry {
    UtcTime when;
    std::string installed;  // the installed release
    std::string server;     // the server's release, when it was read
    std::string outcome;    // the message shown, or "up to date", "updated", "cancelled"
    std::string reason;     // the failure behind the message
};

// "2025-01-02T03:04:05Z<TAB>installed 1.0<TAB>server 2.0<TAB>OUTCOME<TAB>REASON" and
// CR LF. Control characters (a tab, a line break) become blanks, so that each check
// is exactly one line of five fields.
std::string CheckLogLine(const CheckLogEntry& entry);

// `log` with `line` (ending in a line break) added, and as many of its oldest whole
// lines dropped as it takes to hold at most `limit` bytes; the new line always stays.
// A last line without its line break (torn by a kill) gets one first.
std::string AppendTrimmed(std::string_view log, std::string_view line, std::size_t limit = kCheckLogLimit);

}  // namespace zendral
