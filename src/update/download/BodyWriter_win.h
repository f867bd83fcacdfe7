#pragma once
// The body of a judged answer, written into the download's target: a fresh file or a
// kept part continued, its part record kept up to date, every block shown to the
// download's body sink. Internal to the download.
#include <optional>
#include <vector>

#include "DownLoadURL.h"
#include "HttpRequest_win.h"
#include "InternetSession_win.h"
#include "ResumePlan.h"

namespace zendral {

// What one download reads with: WinINet's completions and the block the body is read
// into. Both outlive every request, so that a call left pending by a cancel or a stall
// never reaches freed memory.
struct Reader {
    Reader();

    Completion completion;
    std::vector<char> buffer;
    INTERNET_BUFFERSA block{};
};

// One download: the kept part's record, what was asked, and the answer.
struct Transfer {
    std::optional<PartRecord> kept;
    RangeAsk ask;
    Answer answer;
    Judgement judgement;
};

// Writes the judged answer's body into `options.target`; keeps what arrived of a
// resumable download that fails, and removes anything else that did not complete.
void CopyToFile(const DownloadOptions& options, Transfer& transfer, Reader& reader);

}  // namespace zendral
