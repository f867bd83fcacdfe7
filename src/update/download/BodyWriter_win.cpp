#include "BodyWriter_win.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "Errors.h"
#include "FileAccess_win.h"
#include "FileHandle_win.h"
#include "FreeSpace_win.h"
#include "GzipBody.h"
#include "OwnFiles_win.h"
#include "PartRecord.h"
#include "ReadSize.h"
#include "Trace_win.h"
#include "Utf8.h"

namespace zendral {

namespace {

// The most one read takes: the buffer's size (ReadSize grows no further than 1 MB).
constexpr DWORD kBufferSize = 1024 * 1024;
// How much a kept part may lose to a kill: its record is brought up to date, after a
// flush, at each multiple of this many bytes of the file (no read reaches past one), or
// once this long has passed.
constexpr std::uint64_t kCheckpointBytes = 8 << 20;
constexpr auto kCheckpointInterval = std::chrono::seconds(2);
// Each step a test may stop the download at: one per this much received.
constexpr std::uint64_t kTraceBytes = 128 * 1024;

[[noreturn]] void FailFileWithLastError() {
    const DWORD code = GetLastError();
    throw EInOutError(code);
}

// Reads the next part of the body, up to `most` bytes and no more than `size` says, into
// the request's buffer; 0 at the end of the body. A read ends once it has what it asked
// for or the body ends (so documented, and so WinINet does), its count arriving in the
// INTERNET_BUFFERS it was given; while it is pending, `turn` gets the thread every little
// while, and a read that takes longer than `timeoutMs` counts as a stall. Small reads on
// a slow line keep both the progress shown and that bound close to what arrives.
// (Not InternetReadFile: Wine's sets the count it was given to 0 once the read is pending,
// which can come after the read has already ended and written its count there.)
DWORD ReadNext(HINTERNET request, Completion& completion, DWORD most, ReadSize& size, DWORD timeoutMs,
               const std::function<void()>& turn) {
    if (completion.buffer.size() < kBufferSize) completion.buffer.resize(kBufferSize);
    INTERNET_BUFFERSA& read = completion.read;
    read = INTERNET_BUFFERSA{};
    read.dwStructSize = sizeof read;
    read.lpvBuffer = completion.buffer.data();
    read.dwBufferLength = std::min({most, static_cast<DWORD>(size.Current()), kBufferSize});
    completion.Arm();
    const auto began = std::chrono::steady_clock::now();
    const bool atOnce = InternetReadFileExA(request, &read, IRF_ASYNC, completion.Context());
    if (!atOnce) {
        if (GetLastError() != ERROR_IO_PENDING) FailWithLastError("the transfer broke off");
        Await(completion, timeoutMs, "the transfer broke off", turn);
    }
    size.After(atOnce, std::chrono::steady_clock::now() - began);
    return read.dwBufferLength;
}

// Removes the target file unless the download completed or is to be resumed, so that
// a failed download never leaves an error page or a torn body behind.
class PartialFileGuard {
public:
    PartialFileGuard(const std::wstring& path, bool resumable) : path_(path), kept_(resumable) {}
    ~PartialFileGuard() {
        if (kept_) return;
        if (withRecord_) {
            try {
                RemovePartRecord(path_);  // first: a part left without one is never continued
            } catch (const std::exception&) {
            }
        }
        TryClearOwnFile(path_);
    }
    PartialFileGuard(const PartialFileGuard&) = delete;
    PartialFileGuard& operator=(const PartialFileGuard&) = delete;
    void Keep() { kept_ = true; }
    // Not kept even to be resumed: the part and its record go.
    void Discard() { kept_ = false, withRecord_ = true; }

private:
    const std::wstring& path_;
    bool kept_;
    bool withRecord_ = false;
};

// The folder of a file's path, with its final backslash.
std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

// What a file that is cut to nothing gives back to its volume.
std::uint64_t SizeOf(const std::wstring& path) {
    const UniqueFileHandle file = OpenToLookIfPresent(path, Links::Follow);
    return file ? InfoOf(file.Get()).size : 0;
}

// The kept part's record, moved on to what has arrived once that is on disk.
class PartKeeper {
public:
    PartKeeper(const std::wstring& path, std::optional<PartRecord> record) : path_(path), record_(std::move(record)) {}

    void Checkpoint(HANDLE file, std::uint64_t received) {
        if (!record_ || (received / kCheckpointBytes == record_->durable / kCheckpointBytes &&
                         std::chrono::steady_clock::now() - savedAt_ < kCheckpointInterval))
            return;
        Save(file, received);
    }
    void Save(HANDLE file, std::uint64_t received) {
        if (!record_ || received <= record_->durable) return;
        Flush(file);
        record_->durable = received;
        WritePartRecord(path_, *record_);
        savedAt_ = std::chrono::steady_clock::now();
    }

private:
    const std::wstring& path_;
    std::optional<PartRecord> record_;
    std::chrono::steady_clock::time_point savedAt_ = std::chrono::steady_clock::now();
};

// The whole file's length, once the body is in, as far as is known before it comes.
// Compressed, only a signed size tells it.
std::optional<std::uint64_t> FileLength(const Judgement& judgement, const DownloadOptions& options) {
    if (judgement.gzip) return options.exactBytes;
    if (!judgement.bodyLength) return std::nullopt;
    return judgement.offset + *judgement.bodyLength;
}

// The record the part will have once its bytes are on disk; nothing when the answer
// gives no length or validator to continue it by. A compressed body's part holds the
// decoded bytes, continued by a plain range.
std::optional<PartRecord> RecordFor(const Transfer& transfer, const DownloadOptions& options) {
    const std::optional<std::uint64_t> length = FileLength(transfer.judgement, options);
    if (!length || *length < options.resume->recordFrom) return std::nullopt;
    const bool continuing = transfer.judgement.verdict == Verdict::Continue;
    const std::string validator =
        continuing ? transfer.ask.ifRange : Validator(transfer.answer.open.request.Get(), transfer.judgement.gzip);
    if (validator.empty()) return std::nullopt;
    return PartRecord{ToUtf8(options.url), options.resume->tag, validator, *length, transfer.judgement.offset};
}

// The file the body goes into: continued at the answer's offset, or made afresh.
UniqueFileHandle OpenTarget(const Transfer& transfer, const std::wstring& path, bool resume,
                            const std::wstring& targetFinal) {
    const bool continuing = transfer.judgement.verdict == Verdict::Continue;
    const std::uint64_t offset = transfer.judgement.offset;
    if (resume) {
        // The record must never count bytes about to be written over: the earlier
        // record goes before a fresh body, and is cut back to where a range starts.
        // One that did not read whole is never trusted, and is written over later.
        if (!continuing && transfer.kept) {
            RemovePartRecord(path);
        } else if (transfer.kept && transfer.kept->durable > offset) {
            PartRecord cut = *transfer.kept;
            cut.durable = offset;
            WritePartRecord(path, cut);
        }
    }
    // Readers are let in: the kept start of a resumed file is hashed while it is open.
    // Every target is a helper file of the update's own: never written through a link.
    UniqueFileHandle file = continuing ? OpenOwnFile(path, OwnAccess::ReadWrite, Share::ReadDelete)
                                       : CreateOwnFile(path, Share::ReadDelete, WriteThrough::No, targetFinal);
    if (continuing) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(file.Get())) FailFileWithLastError();
    }
    return file;
}

// Reads the body into `file` until its end, counting the file's bytes in `received` as
// they are written; a compressed body is decoded on the way, and only what it decodes to
// is written, shown to the body sink and recorded. The progress event counts the bytes
// on the wire, after each read and while the server keeps the body waiting. `spoiled`:
// the body failed in a way that makes what arrived of it worthless.
void CopyBody(const Transfer& transfer, const DownloadOptions& options, HANDLE file, PartKeeper& keeper,
              std::uint64_t& received, bool& spoiled) {
    const HINTERNET request = transfer.answer.open.request.Get();
    Completion& completion = *transfer.answer.open.completion;
    const Judgement& judgement = transfer.judgement;
    const std::uint64_t progressMax = judgement.bodyLength ? judgement.offset + *judgement.bodyLength : 0;
    const std::uint64_t fileMax = FileLength(judgement, options).value_or(0);
    const DWORD status = transfer.answer.status;
    const std::wstring& statusText = transfer.answer.statusText;
    BodyCount body(transfer.judgement.bodyLength);
    const std::optional<std::uint64_t> ceiling = SizeBound{options.maxBytes, options.exactBytes}.Ceiling();
    // Unbounded otherwise, a compressed file may take what the volume has free, and no more.
    std::optional<GzipBody> gzip;
    if (judgement.gzip) gzip.emplace(ceiling ? *ceiling : FreeSpaceOf(FolderOf(options.target)).value_or(UINT64_MAX));
    std::uint64_t traced = received;
    const std::function<void()> report = [&] {
        bool cancel = false;
        if (options.progress)
            options.progress(judgement.offset + body.Received(), progressMax, status, statusText, cancel);
        if (cancel) throw EDownloadCancelled();
    };
    const GzipBody::Output take = [&](const char* data, std::size_t size) {
        if (ceiling && received + size > *ceiling) throw EDownloadRefused("the body is longer than allowed");
        WriteAll(file, data, static_cast<DWORD>(size));
        if (options.body) options.body->OnBodyData(data, size);
        received += size;
        keeper.Checkpoint(file, received);
        if (received - traced >= kTraceBytes || received == fileMax) {
            traced = received;
            Trace(L"received " + std::to_wstring(received) + L" of " + std::to_wstring(fileMax));
        }
    };
    ReadSize size;
    report();
    for (;;) {
        // Plain, up to the next checkpoint at most, so that a part whose server stops
        // there is recorded whole; past the ceiling, one byte more at most: enough to
        // tell a body that goes on. Compressed, the decoder keeps the bounds.
        std::uint64_t most = gzip ? kBufferSize : kCheckpointBytes - received % kCheckpointBytes;
        if (ceiling && !gzip) most = std::min(most, *ceiling - std::min(received, *ceiling) + 1);
        const DWORD got = ReadNext(request, completion, static_cast<DWORD>(most), size, options.stallTimeoutMs, report);
        if (got == 0) break;
        if (!body.Add(got)) throw EDownloadError("the body is longer than announced");
        try {
            if (gzip) gzip->Add(completion.buffer.data(), got, take);
            else take(completion.buffer.data(), got);
        } catch (const EDownloadError&) {
            spoiled = gzip.has_value();  // a bomb, or no gzip of any file
            throw;
        }
        report();
    }
    if (!body.Complete())
        throw EDownloadError("the body ended after " + std::to_string(judgement.offset + body.Received()) + " of " +
                             std::to_string(progressMax) + " bytes");
    if (gzip) {
        spoiled = true;  // no sound file, however it ends
        gzip->Finish(options.exactBytes);
        spoiled = false;
    }
}

// What arrived of a failed download is kept for the next one. Should that fail, the
// record on disk still counts only bytes flushed before it, which are untouched.
void KeepWhatArrived(PartKeeper& keeper, HANDLE file, std::uint64_t received) noexcept {
    try {
        keeper.Save(file, received);
    } catch (const std::exception&) {
    }
}

}  // namespace

void CopyToFile(const DownloadOptions& options, Transfer& transfer, FreeSpaceGauge& gauge) {
    const Judgement& judgement = transfer.judgement;
    const std::wstring& path = options.target;
    // A body of announced length that can't fit is refused before anything is written;
    // a kept part that is not continued is cut to nothing first, which makes room.
    const std::optional<std::uint64_t> length = FileLength(judgement, options);
    if (length) {
        const std::uint64_t needed = *length - judgement.offset;
        const std::uint64_t freed = transfer.kept && judgement.verdict != Verdict::Continue ? SizeOf(path) : 0;
        if (needed > freed)
            RequireFreeSpace(options.volumeFolder.empty() ? FolderOf(path) : options.volumeFolder, needed - freed, gauge);
    }
    const bool resume = options.resume.has_value();
    // Declared before the file: it must act after the file is closed.
    PartialFileGuard guard(path, resume);
    UniqueFileHandle file = OpenTarget(transfer, path, resume, options.targetFinal);
    PartKeeper keeper(path, resume ? RecordFor(transfer, options) : std::nullopt);
    if (options.body) options.body->OnBodyStart(judgement.offset);
    std::uint64_t received = judgement.offset;
    bool spoiled = false;
    try {
        CopyBody(transfer, options, file.Get(), keeper, received, spoiled);
        // A whole part is recorded too: a pass that fails later need not fetch it again.
        keeper.Save(file.Get(), received);
    } catch (const EInOutError& error) {
        // A part that filled the disk is not kept: it would hold the disk full until a
        // later check completed it.
        if (IsDiskFull(error.Code())) {
            guard.Discard();
            throw;
        }
        KeepWhatArrived(keeper, file.Get(), received);
        throw;
    } catch (...) {
        if (spoiled) {
            guard.Discard();
            throw;
        }
        KeepWhatArrived(keeper, file.Get(), received);
        throw;
    }
    // Its size is what was written: the file was cut at the body's offset and written on from there.
    if (options.written) *options.written = {IndexOf(file.Get()), received};
    if (options.keepOpen) *options.keepOpen = std::move(file);
    else if (!CloseHandle(file.Release())) FailFileWithLastError();
    guard.Keep();
    Trace(L"downloaded " + path);
}

}  // namespace zendral
