#pragma once
// The body of a judged answer, written into the download's target: a fresh file or a
// kept part continued, its part record kept up to date, every block shown to the
// download's body sink. Internal to the download.
#include <optional>

#include "DownLoadURL.h"
#include "FreeSpaceGauge.h"
#include "HttpRequest_win.h"
#include "InternetSession_win.h"
#include "ResumePlan.h"

namespace zendral {

// One download: the kept part's record, what was asked, and the answer.
struct Transfer {
    std::optional<PartRecord> kept;
    RangeAsk ask;
    Answer answer;
    Judgement judgement;
};

// Writes the judged answer's body into `options.target`; keeps what arrived of a
// resumable download that fails, and removes anything else that did not complete.
// `gauge` spares asking the volume for its free space before each of many small files.
void CopyToFile(const DownloadOptions& options, Transfer& transfer, FreeSpaceGauge& gauge);

}  // namespace zendral
