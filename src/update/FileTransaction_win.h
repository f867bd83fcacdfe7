#pragma once
// Puts a set of downloaded files and the new manifest into place together, or not at
// all. Each file is first downloaded beside its target under a staging name; Commit
// then replaces every target in one step each, keeping the previous version until the
// manifest too is in place, and puts every one back when any step fails. Whatever is
// not committed is removed when the transaction ends.
#include <string>
#include <vector>

namespace zendral {

class FileTransaction {
public:
    FileTransaction() = default;
    ~FileTransaction();
    FileTransaction(const FileTransaction&) = delete;
    FileTransaction& operator=(const FileTransaction&) = delete;

    // Registers `target` and gives the path to download it to. A target named twice
    // gets the same staging path, so the later download wins, as it would in place.
    std::wstring StagingPathFor(const std::wstring& target);

    // Moves every staged file onto its target, then `manifestFrom` onto `manifestTo`.
    // Raises EInOutError after undoing every move when any of them fails.
    void Commit(const std::wstring& manifestFrom, const std::wstring& manifestTo);

    static constexpr wchar_t kStagingSuffix[] = L".zupdate-new";
    static constexpr wchar_t kBackupSuffix[] = L".zupdate-old";

private:
    struct Entry {
        std::wstring target;
        std::wstring staging;
        std::wstring backup;
        bool hadPrevious = false;
        bool moved = false;
    };
    void KeepPrevious(Entry& entry);
    void RollBack() noexcept;

    std::vector<Entry> entries_;
    bool committed_ = false;
};

}  // namespace zendral
