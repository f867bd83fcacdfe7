#pragma once
// The file operations of a commit and its undo, tried again while another program holds
// the file for a moment (ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED): a scanner
// opening a new file as it is closed, an indexer or a backup tool reading an installed
// one. The window keeps its turns meanwhile. A hold past the limits (HoldWait.h) fails
// as the plain call (FileAccess_win.h) would.
#include <functional>
#include <optional>
#include <string>

#include "FileAccess_win.h"
#include "HoldWait.h"

namespace zendral {

class Patience {
public:
    // Tries each call once: for a recovery, which a later check repeats anyway.
    Patience() = default;
    // `whileWaiting` runs every few milliseconds of a wait; it must not raise.
    explicit Patience(std::function<void()> whileWaiting, HoldLimits limits = {});

    UniqueFileHandle OpenToLookIfPresent(const std::wstring& path, Links links, Probe probe = Probe::Attributes);
    UniqueFileHandle OpenToRead(const std::wstring& path, Links links, Share share);
    UniqueFileHandle OpenToWrite(const std::wstring& path, Links links, Share share);
    // A helper file of the update's own (OwnFiles_win.h): never through a link.
    UniqueFileHandle CreateOwnFile(const std::wstring& path, Share share, WriteThrough writeThrough);
    void ClearOwnFile(const std::wstring& path);
    void MoveReplacing(const std::wstring& from, const std::wstring& to);
    void MoveNotReplacing(const std::wstring& from, const std::wstring& to);
    void Delete(const std::wstring& path);
    bool DeleteIfPresent(const std::wstring& path);

    // How long the calls have waited in all, in milliseconds.
    std::uint64_t WaitedMs() const { return wait_ ? wait_->SpentMs() : 0; }

private:
    void Retrying(const std::function<void()>& action);
    void Pause(std::uint64_t ms);

    std::optional<HoldWait> wait_;
    std::function<void()> whileWaiting_;
};

}  // namespace zendral
