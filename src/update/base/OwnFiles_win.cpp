#include "OwnFiles_win.h"

#include <atomic>
#include <optional>
#include <stdexcept>

#include "Errors.h"
#include "Paths_win.h"

namespace zendral {

namespace {

constexpr int kAttempts = 3;

// Where a file at `path` is once the links on the way to its folder are followed.
std::wstring ExpectedFinalOf(const std::wstring& path) {
    const std::size_t split = path.find_last_of(L'\\') + 1;
    std::wstring folder = FinalPathOf(path.substr(0, split));
    if (folder.empty() || folder.back() != L'\\') folder.push_back(L'\\');
    return folder + path.substr(split);
}

[[noreturn]] void FailMisplaced() {
    throw std::runtime_error("a helper file of the update is a link or lies elsewhere");
}

void Check(HANDLE file, const std::wstring& expectedFinal) {
    const FileShape info = ShapeOf(file);
    if ((info.attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || info.links != 1 ||
        !SamePath(FinalPathOfOpened(file), expectedFinal))
        FailMisplaced();
}

enum class Found { Nothing, Removed, Stranger };

// Removes what is at `path` when its open handle shows it to be the link itself, or a
// file at that very name (a second name of a file elsewhere included: only this name goes).
Found RemoveByHandle(const std::wstring& path, std::optional<std::wstring>& expectedFinal) {
    const UniqueFileHandle file = OpenToLookIfPresent(path, Links::DontFollow, Probe::AttributesAndDelete);
    if (!file) return Found::Nothing;
    const FileShape info = ShapeOf(file.Get());
    if (!(info.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) return Found::Stranger;
        if (!expectedFinal) expectedFinal = ExpectedFinalOf(path);
        if (!SamePath(FinalPathOfOpened(file.Get()), *expectedFinal)) return Found::Stranger;
    }
    DeleteOpened(file.Get());
    return Found::Removed;
}

// A name beside `path` that nobody can have planted in advance.
std::wstring PlaceholderNameFor(const std::wstring& path) {
    static std::atomic<unsigned> counter{0};
    wchar_t suffix[64];
    swprintf(suffix, 64, L".%lx-%llx-%x.zupdate-gone", GetCurrentProcessId(),
             static_cast<unsigned long long>(GetTickCount64()), counter.fetch_add(1));
    return path + suffix;
}

// Renames a file of ours over `path`: a rename replaces a link, not what it leads to.
// False when that can't be done (a folder, or a link to one, is there).
bool ReplaceWithPlaceholder(const std::wstring& path) {
    const std::wstring placeholder = PlaceholderNameFor(path);
    const UniqueFileHandle holder = CreatePlaceholder(placeholder);
    try {
        MoveReplacing(placeholder, path);
        return true;
    } catch (const EInOutError&) {
        return false;
    }
}

// `expectedFinal` is found when first needed: a missing name needs none.
void Clear(const std::wstring& path, std::optional<std::wstring>& expectedFinal) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (RemoveByHandle(path, expectedFinal) != Found::Stranger) return;
        // A link the system followed: replaced by a file of ours, which goes on the next round.
        if (!ReplaceWithPlaceholder(path)) break;
    }
    FailMisplaced();
}

}  // namespace

void ClearOwnFile(const std::wstring& path) {
    std::optional<std::wstring> expected;
    Clear(path, expected);
}

bool TryClearOwnFile(const std::wstring& path) noexcept {
    try {
        ClearOwnFile(path);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

UniqueFileHandle CreateOwnFile(const std::wstring& path, Share share, WriteThrough writeThrough,
                               const std::wstring& expectedFinal) {
    // Found once needed otherwise: a folder that is missing fails as the open does.
    std::optional<std::wstring> expected;
    if (!expectedFinal.empty()) expected = expectedFinal;
    // Made where nothing stands (a link included, which the creation never follows);
    // whatever stands there is cleared first. Most often nothing does: looking first
    // would cost a look-up of a missing name for each file.
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) Clear(path, expected);
        try {
            UniqueFileHandle file = CreateNew(path, share, writeThrough);
            if (!expected) expected = ExpectedFinalOf(path);
            Check(file.Get(), *expected);
            return file;
        } catch (const EInOutError& error) {
            if (error.Code() != ERROR_FILE_EXISTS || attempt == kAttempts) throw;
            // Taken again after a clearing: under Wine a link leading nowhere (it opens by
            // its name as a missing file, so the clearing found nothing), on Windows a file
            // made meanwhile. A file of ours takes the name, for the next clearing.
            if (attempt > 0) ReplaceWithPlaceholder(path);
        }
    }
}

UniqueFileHandle CreateOwnLockFile(const std::wstring& path) {
    std::optional<std::wstring> expected;  // a folder that is missing fails as the open does
    for (int attempt = 1;; ++attempt) {
        Clear(path, expected);  // another check's lock: ERROR_SHARING_VIOLATION
        try {
            UniqueFileHandle file = CreateNewLockFile(path);
            if (!expected) expected = ExpectedFinalOf(path);
            Check(file.Get(), *expected);
            return file;
        } catch (const EInOutError& error) {
            if (error.Code() != ERROR_FILE_EXISTS) throw;
            // As above; another check's lock, made meanwhile, can't be renamed over while held.
            if (attempt == kAttempts || !ReplaceWithPlaceholder(path)) throw EInOutError(ERROR_SHARING_VIOLATION);
        }
    }
}

UniqueFileHandle OpenOwnFile(const std::wstring& path, OwnAccess access, Share share) {
    UniqueFileHandle file = access == OwnAccess::Read ? OpenToRead(path, Links::DontFollow, share)
                                                      : OpenToUpdate(path, Links::DontFollow, share);
    CheckOwnFile(file.Get(), path);
    return file;
}

void CheckOwnFile(HANDLE file, const std::wstring& path) { Check(file, ExpectedFinalOf(path)); }

}  // namespace zendral
