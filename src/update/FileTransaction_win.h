#pragma once
// Puts a set of downloaded files and the new manifest into place together, or not at
// all. Each file is downloaded beside its target under a kept-part name; Commit records
// every move in a journal on disk, keeps each previous version under a backup name,
// moves the new versions in, and marks the commit done once the last one is in. When
// a move fails, or the process dies before that mark, the moves are undone (at once,
// or from the journal on the next check) and the downloaded files stay as kept parts;
// after the mark, an interrupted clean-up is finished on the next check.
#include <string>
#include <vector>

#include "Journal.h"

namespace zendral {

class FileTransaction {
public:
    explicit FileTransaction(std::wstring productFolder);

    // Registers `target` and gives the path to download it to. A target named twice
    // gets the same path, so the later download wins, as it would in place.
    std::wstring StagingPathFor(const std::wstring& target);

    // Moves every staged file onto its target, then `manifestFrom` onto `manifestTo`.
    // Raises EInOutError, after undoing every move, when any of them fails.
    void Commit(const std::wstring& manifestFrom, const std::wstring& manifestTo);

    // Undoes a commit that was cut short, or finishes one that was made, from the
    // journal in `productFolder`. A torn journal, written before any move, is removed. Raises EInOutError when a
    // step cannot be undone now; the journal then stays for the next try.
    static void Recover(const std::wstring& productFolder);

    static constexpr wchar_t kPartSuffix[] = L".zupdate-part";
    static constexpr wchar_t kBackupSuffix[] = L".zupdate-old";
    static constexpr wchar_t kJournalName[] = L"zupdate.journal";
    static constexpr wchar_t kDoneName[] = L"zupdate.done";

private:
    std::wstring folder_;
    std::vector<JournalEntry> entries_;
};

// Removes every kept part, part record and backup below `folder`: after an update has
// completed, or when there is none to make.
void RemoveKeptParts(const std::wstring& folder);

}  // namespace zendral
