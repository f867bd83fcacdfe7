#pragma once
// Puts a set of downloaded files and the new manifest into place together, or not at
// all. Each file is downloaded into the update's own staging folder in the product
// folder (on the same volume, so moving it in is a rename); Commit records every move in
// a journal on disk, renames each previous version out of the way into that folder too
// (which Windows allows a running program, where it refuses to replace or remove it),
// moves the new versions in, and marks the commit done once the last one is in. When a move fails, or the process
// dies before that mark, the moves are undone (at once, or from the journal on the next
// check) and the downloaded files stay as kept parts; after the mark, an interrupted
// clean-up is finished on the next check.
//
// Staging there rather than beside each file keeps the product's folders free of new
// names: under Wine each creation, and each look-up of a missing name, scans the whole
// folder, which in a release of thousands of files costs milliseconds a file.
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "BackgroundFlush_win.h"
#include "DownLoadURL.h"
#include "FileHandle_win.h"

namespace zendral {

// Reads a staged file from its start, through a handle that lets nobody write to it
// until the file is in place; 0 at its end.
using StagedRead = std::function<std::size_t(char* buffer, std::size_t size)>;
// Raises unless the bytes `read` gives are the ones checked when the file was
// downloaded; that stops the commit, every move undone.
using StagedCheck = std::function<void(const StagedRead& read)>;

class FileTransaction {
public:
    // `whileWaiting` runs every few milliseconds while the caller's thread waits for the
    // transaction's own threads (a flush, a look ahead), so that its window keeps
    // answering; it must not raise.
    explicit FileTransaction(const std::wstring& productFolder, std::function<void()> whileWaiting = {});

    // Registers the product file `name` (a name the file-name rules accept) and gives
    // the path to download it to. Names Windows reads as one file ("sub/a.dll",
    // "SUB\A.DLL") are one entry: one kept part, one backup; the later download is the
    // one that lands. Raises when the file's folder, or a file already there under one
    // of its names, lies outside the product folder (a junction or a link), or when the
    // staging folder can't be made a plain folder inside it. The download must be on
    // disk (flushed) before Commit, which only identifies it: flushed by the caller, or
    // by the transaction once its handle is given to Downloaded or CheckAtCommit.
    std::wstring StagingPathFor(const std::wstring& name);
    // Where the download of `name` (registered with StagingPathFor) lies once every
    // link is followed: in the staging folder as it was checked, wherever its name leads now.
    std::wstring StagingFinalPathOf(const std::wstring& name) const;
    // Tells which file the download of `name` wrote, from the download's own handle: the
    // file Commit moves in, which it then need not open again to know. `unflushed`, when
    // given, is that handle, its file perhaps not yet on disk: it is flushed and closed on
    // a thread of the transaction's own while the next downloads go on, and Commit waits
    // for that before its journal names the file.
    void Downloaded(const std::wstring& name, const WrittenFile& written, UniqueFileHandle unflushed = {});

    // False when the file registered as `name` can have no part record yet: none was in
    // its folder when the update first looked there, and nothing was downloaded to it
    // since. The download then need not look for one.
    bool MayHaveRecord(const std::wstring& name) const;

    // Has Commit check the download of `name` (registered with StagingPathFor) with
    // `check` right before its move; the later spelling's check counts, as its download
    // does. `checked`, when given, is the download's own handle, open since before its
    // bytes were checked and shared with no writer: while the staged file is still the
    // one it holds, nothing is read again. Its file need not be on disk yet: it is flushed
    // as an `unflushed` handle is, and held open.
    void CheckAtCommit(const std::wstring& name, StagedCheck check, UniqueFileHandle checked = {});

    // Closes up to `count` of the downloads' handles held since their check, the latest
    // given first, to spare descriptors: those files are read again at the commit, as
    // files given no handle are. Returns how many it closed.
    std::size_t LetGoOfHeld(std::size_t count);

    // Moves every staged file onto its target, then the fetched manifest onto the
    // installed one. Raises, after undoing every move, when any of them fails.
    // `onStep` runs after each file's step (checked, moved, cleared away), so that the
    // caller can keep its window answering; it must not raise.
    // Right before its move each staged file is found to be the one the journal names
    // (the file its download wrote) and, unless the download's handle still holds it,
    // opened without write sharing and checked through that handle (the fetched manifest
    // with `manifestCheck`); held until it is in place, so that a file changed or put
    // under its name since its check is never moved in. A file found changed is checked
    // all the same, so that changed bytes fail as their check says. After its move, the
    // file at the target must be the one checked (or, unsigned, the one its download
    // wrote): a move can carry in whatever was put under the staged name meanwhile, and
    // then the commit fails and is undone, that file set aside.
    void Commit(const std::function<void()>& onStep = {}, const StagedCheck& manifestCheck = {});

    // Undoes a commit that was cut short, or finishes one that was made, from the
    // journal in `productFolder`. Raises, changing nothing more, when the journal is
    // damaged or names a file it may not touch, or when a step cannot be carried out
    // now; the journal then stays. A file another program holds for a moment is waited
    // for as the commit waits, `whileWaiting` keeping the window answering.
    static void Recover(const std::wstring& productFolder, const std::function<void()>& whileWaiting = {});

    // After Commit: empties and removes the staging folder (kept parts of files the
    // release no longer needs), and removes the kept parts, records and backups that
    // earlier builds left beside the files of the folders this update wrote to.
    // `onStep` runs after each folder, as Commit's does.
    void RemoveLeftovers(const std::function<void()>& onStep = {}) const;

    // Where one entry's file, its download and its backup lie.
    struct Paths {
        std::wstring target, staging, backup;
    };

private:
    // Whether `path` was in its folder when the update first looked there; true for a
    // folder not looked at. Looking up a name that is not there costs a scan of the
    // whole folder under Wine, so each staging folder is listed once instead.
    bool WasListed(const std::wstring& path) const;
    // Lists the folder of `path` once; one `madeNow` is known to be empty.
    void ListFolderOf(const std::wstring& path, bool madeNow = false);
    // Makes the staging folder that will hold `path`, and lists it.
    void PrepareStagingFolderOf(const std::wstring& path);

    std::wstring folder_;       // long form, ends in a backslash
    std::wstring folderFinal_;  // with every junction followed
    std::vector<std::wstring> names_;
    std::vector<Paths> paths_;          // by entry, as names_
    std::vector<bool> recordMayExist_;  // by entry, as names_
    std::vector<StagedCheck> checks_;   // by entry, as names_
    std::vector<UniqueFileHandle> checked_;  // by entry, as names_: held since the check
    std::vector<std::optional<WrittenFile>> written_;  // by entry, as names_: the file downloaded
    std::unordered_map<std::wstring, std::size_t> byKey_;
    std::unordered_map<std::wstring, std::wstring> targetFolders_;  // checked to lie inside, by key
    bool stagingMade_ = false;
    std::unordered_map<std::wstring, std::unordered_set<std::wstring>> listed_;  // keys of names, by folder key
    // Last, so that it is gone before the handles it may still flush are closed.
    BackgroundFlush flush_;
};

// Where the download of product file `name` waits, relative to the product folder: the
// staging folder's name for it, found again from the name alone by the next check.
std::wstring KeptPartNameOf(const std::wstring& name);

// Empties and removes the staging folder of `productFolder`, and nothing else: after an
// update has completed, or when there is none to make. Old copies of a program still
// running stay until a later call, after it has ended. What is planted there as a link
// is removed, never followed. `onStep` runs after each of its folders.
void RemoveKeptParts(const std::wstring& productFolder, const std::function<void()>& onStep = {});
// The bytes of the kept parts (and whatever else waits in the staging folder but the old
// copies of files in use), which a fetch continues or frees; links are not entered.
std::uint64_t KeptPartBytes(const std::wstring& productFolder);

}  // namespace zendral
