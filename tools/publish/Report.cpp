/*
 * Writes each kind of message to the one error stream, and counts errors so callers can tell
 * whether any were added.
 */
#include "Report.h"

namespace zendral::publish {

void Report::Warning(std::string_view text) { errors_ << kToolName << ": warning: " << text << "\n"; }

void Report::Progress(std::string_view text) {
    if (verbose_) errors_ << text << "\n";
}

void Report::Error(std::string_view text) {
    errors_ << kToolName << ": error: " << text << "\n";
    ++errorCount_;
}

}  // namespace zendral::publish
