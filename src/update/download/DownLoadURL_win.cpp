#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "BodyWriter_win.h"
#include "DownLoadURL.h"
#include "Errors.h"
#include "FileAccess_win.h"
#include "InternetSession_win.h"
#include "OwnFiles_win.h"
#include "ParkedRequests_win.h"
#include "PartRecord.h"
#include "ResumePlan.h"
#include "Trace_win.h"
#include "Utf8.h"

namespace zendral {

namespace {

std::optional<std::uint64_t> FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

struct TDownLoadURL::Session {
    // Shared with the requests parked in it, which it must outlive.
    std::shared_ptr<UniqueInternetHandle> internet;
};

TDownLoadURL::TDownLoadURL() = default;
TDownLoadURL::~TDownLoadURL() = default;

void TDownLoadURL::DiscardPart(const std::wstring& path) {
    // The record first: a part left without one is never continued.
    RemovePartRecord(path);
    ClearOwnFile(path);
}

void TDownLoadURL::ExecuteTarget(const DownloadOptions& options) {
    if (!session_) {
        auto session = std::make_unique<Session>();
        session->internet = std::make_shared<UniqueInternetHandle>(OpenInternetSession());
        session_ = std::move(session);
    }
    Transfer transfer;
    if (options.resume && options.resume->recordMayExist) {
        transfer.kept = ReadPartRecord(options.target);
        // Without a record the part is not continued, and its size is not asked: a
        // look-up of a missing name scans the whole folder under Wine.
        if (transfer.kept)
            transfer.ask =
                PlanRequest(transfer.kept, FileSize(options.target).value_or(0), ToUtf8(options.url), options.resume->tag);
    }
    // Before the answer, the progress event still comes, with nothing received and no status.
    const std::function<void()> waiting = [&options] {
        bool cancel = false;
        if (options.progress) options.progress(0, 0, 0, std::wstring(), cancel);
        if (cancel) throw EDownloadCancelled();
    };
    try {
        for (;;) {
            Trace(L"download " + options.url + L" from " + std::to_wstring(transfer.ask.offset));
            transfer.answer =
                Send(session_->internet->Get(), options.url, transfer.ask, options.stallTimeoutMs, waiting);
            transfer.judgement = JudgeAnswer(transfer.ask, transfer.answer.status, transfer.answer.headers);
            if (transfer.judgement.verdict == Verdict::Fail)
                throw EDownloadError(transfer.judgement.reason, transfer.judgement.refusedStatus);
            if (transfer.judgement.verdict != Verdict::Refetch) break;
            // The kept part can't be continued: it goes, and the whole file is asked for.
            DiscardPart(options.target);
            transfer = {};
        }
        // Refused on its headers alone, before the target is touched.
        if (std::string refusal = BoundRefusal(transfer.judgement, {options.maxBytes, options.exactBytes});
            !refusal.empty())
            throw EDownloadRefused(refusal);
        CopyToFile(options, transfer, freeSpace_);
    } catch (...) {
        // An answer given up on is never closed: that would read the rest of its body.
        Park(std::move(transfer.answer.open), session_->internet);
        throw;
    }
}

}  // namespace zendral
