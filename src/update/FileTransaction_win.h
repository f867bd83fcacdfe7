#pragma once
// Puts a set of downloaded files and the new manifest into place together, or not at
// all. Each file is downloaded beside its target under a kept-part name; Commit records
// every move in a journal on disk, keeps each previous version under a backup name,
// moves the new versions in, and marks the commit done once the last one is in. When
// a move fails, or the process dies before that mark, the moves are undone (at once,
// or from the journal on the next check) and the downloaded files stay as kept parts;
// after the mark, an interrupted clean-up is finished on the next check.
#include <string>
#include <unordered_map>
#include <vector>

namespace zendral {

class FileTransaction {
public:
    explicit FileTransaction(const std::wstring& productFolder);

    // Registers the product file `name` (a name the file-name rules accept) and gives
    // the path to download it to. Names Windows reads as one file ("sub/a.dll",
    // "SUB\A.DLL") are one entry: one kept part, one backup; the later download is the
    // one that lands. Raises when the file's folder, or a file already there under one
    // of its names, lies outside the product folder (a junction or a link).
    std::wstring StagingPathFor(const std::wstring& name);

    // Moves every staged file onto its target, then the fetched manifest onto the
    // installed one. Raises, after undoing every move, when any of them fails.
    void Commit();

    // Undoes a commit that was cut short, or finishes one that was made, from the
    // journal in `productFolder`. Raises, changing nothing more, when the journal is
    // damaged or names a file it may not touch, or when a step cannot be carried out
    // now; the journal then stays.
    static void Recover(const std::wstring& productFolder);

private:
    std::wstring folder_;       // long form, ends in a backslash
    std::wstring folderFinal_;  // with every junction followed
    std::vector<std::wstring> names_;
    std::unordered_map<std::wstring, std::size_t> byKey_;
};

// Removes every kept part, part record and backup below `folder`: after an update has
// completed, or when there is none to make.
void RemoveKeptParts(const std::wstring& folder);

}  // namespace zendral
