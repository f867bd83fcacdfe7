#pragma once
// What the tool tells the vendor while it works: warnings always, progress only when
// asked for (--verbose), both on standard error with the tool's prefix, so that
// standard output carries the command's one summary line alone.
#include <ostream>
#include <string_view>

namespace zendral::publish {

inline constexpr char kToolName[] = "zendral-publish";

class Report {
public:
    Report(std::ostream& errors, bool verbose) : errors_(errors), verbose_(verbose) {}

    // "zendral-publish: warning: <text>"
    void Warning(std::string_view text);
    // The text alone, and only when verbose.
    void Progress(std::string_view text);
    // "zendral-publish: error: <text>", for a problem that does not stop the command at
    // once (verify names every problem it finds before it fails).
    void Error(std::string_view text);
    std::size_t Errors() const { return errorCount_; }

private:
    std::ostream& errors_;
    bool verbose_;
    std::size_t errorCount_ = 0;
};

}  // namespace zendral::publish
