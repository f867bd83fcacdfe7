#pragma once
// The record of a commit in progress: which product files move, and what each one was
// before and is to be after. It is on disk, whole, before the first move and gone after
// the last, so a commit cut short (power loss, a killed process) can be undone from it.
//
// The journal lies in a folder that other users may be able to write, and the next
// check acts on it with its own rights, so it is read as hostile: it holds only names
// relative to the product folder, each checked by the same rules as a manifest's names,
// and the kept-part and backup names are derived from them, never read. A checksum tells
// a whole record from a damaged one; the done mark carries that checksum, so a mark left
// from another commit can never make this one look finished.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendral {

// Which file a name led to, so that undoing can prove what lies where instead of
// guessing from what is missing.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;  // the file's number; 0 when identified by content
    std::uint64_t size = 0;
    std::string sha256 = {};  // lower-case hex when identified by content, else empty

    bool operator==(const FileIdentity&) const = default;
};

struct JournalEntry {
    std::wstring name;  // relative to the product folder; "version.txt" for the manifest
    bool hadPrevious = false;
    FileIdentity previous;  // the version being replaced, when there was one
    FileIdentity next;      // the downloaded version

    bool operator==(const JournalEntry&) const = default;
};

// How a journal's files are told apart. A file's number is kept across a rename on
// NTFS; on FAT and exFAT it comes from the folder entry and changes with a move, so
// there a file is known by its size and SHA-256 instead.
enum class IdentityKind { FileNumber, Content };

// Whether a file system keeps a file's number when the file is moved within the volume,
// from the name its volume gives (GetVolumeInformation). Only file systems known to do
// so qualify: a wrong "yes" could make an undo take one file for another.
bool FileNumbersSurviveAMove(std::wstring_view fileSystemName);

// Where a journal's helper files lie. Journals name only product files; each format
// says how their downloads and backups are found from those names.
enum class JournalLayout {
    BesideTarget,  // "NAME.zupdate-part" and "NAME.zupdate-old" beside the file (format 2, earlier builds)
    Staged,        // in the update's own folder (format 3; format 4 with content identities)
};

// The update's own copies of one product file, relative to the product folder.
struct HelperNames {
    std::wstring staging;  // the download, until the commit moves it onto the file
    std::wstring backup;   // the version replaced, while the commit runs

    bool operator==(const HelperNames&) const = default;
};

// In the staging folder, named by `keyDigest` (lower-case hex, at least two digits: the
// digest of the file's key, as Windows compares names), in a subfolder per its first two
// digits: "zupdate.staging\ab\ab12...part" and "...old". So a kept part is found again
// from the product file's name alone, and no folder holds more than a share of them.
// The installed manifest's download is always the fetched manifest.
HelperNames StagedHelperNames(std::wstring_view name, std::string_view keyDigest);
// As earlier builds laid them out: beside the file.
HelperNames BesideTargetHelperNames(std::wstring_view name);

// What undoing one entry does, decided from what is found at its target and its
// backup: the previous version renamed out of the way (or, as earlier builds kept it, a
// second link to it or a copy). The steps run in this order: the new version goes back to its kept-part name,
// then the backup goes back to the target, or the backup, no longer needed, goes.
struct UndoSteps {
    bool keepNewAsPart = false;      // the target is the new version: move it back to its kept-part name
    bool restoreBackup = false;      // the backup is the previous version: move it onto the target
    bool removeBackup = false;       // the target is the previous version again: the backup goes
    const char* refusal = nullptr;   // what is found is not what the journal says could be there
};
// A backup is restored only when it is the previous version as the journal recorded it
// (its number, or its size and SHA-256 by content); in `layout` BesideTarget, where
// earlier builds kept a copy when the volume had no second names, a file of the
// previous version's size passes for that copy.
UndoSteps PlanUndo(const JournalEntry& entry, const std::optional<FileIdentity>& target,
                   const std::optional<FileIdentity>& backup, JournalLayout layout);

// Identities by content exist only in the Staged layout; asking for them with another
// raises std::invalid_argument.
std::string EncodeJournal(const std::vector<JournalEntry>& entries, JournalLayout layout = JournalLayout::Staged,
                          IdentityKind kind = IdentityKind::FileNumber);

// Nothing when the text is not a whole, well-formed journal of safe names; `reason`
// then says why. `layout` receives how the journal's helper files lie, `kind` how its
// files are identified.
std::optional<std::vector<JournalEntry>> DecodeJournal(std::string_view text, std::string* reason = nullptr,
                                                       JournalLayout* layout = nullptr, IdentityKind* kind = nullptr);

// The done mark's text for a journal's text, and whether a mark belongs to a journal.
std::string DoneMarkFor(std::string_view journalText);
bool IsDoneMarkOf(std::string_view markText, std::string_view journalText);

}  // namespace zendral
