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
    std::uint64_t index = 0;
    std::uint64_t size = 0;

    bool operator==(const FileIdentity&) const = default;
};

struct JournalEntry {
    std::wstring name;  // relative to the product folder; "version.txt" for the manifest
    bool hadPrevious = false;
    FileIdentity previous;  // the version being replaced, when there was one
    FileIdentity next;      // the downloaded version

    bool operator==(const JournalEntry&) const = default;
};

// Where the new version of `name` waits, and where its previous version is kept while
// the commit runs, both relative to the product folder. The installed manifest comes
// from the fetched one.
std::wstring StagingNameOf(std::wstring_view name);
std::wstring BackupNameOf(std::wstring_view name);

// What undoing one entry does, decided from what is found at its target and its
// backup. The steps run in this order: the new version goes back to its kept-part name,
// then the backup goes back to the target, or the backup, no longer needed, goes.
struct UndoSteps {
    bool keepNewAsPart = false;      // the target is the new version: move it back to its kept-part name
    bool restoreBackup = false;      // the backup is the previous version: move it onto the target
    bool removeBackup = false;       // the target is the previous version again: the backup goes
    const char* refusal = nullptr;   // what is found is not what the journal says could be there
};
UndoSteps PlanUndo(const JournalEntry& entry, const std::optional<FileIdentity>& target,
                   const std::optional<FileIdentity>& backup);

std::string EncodeJournal(const std::vector<JournalEntry>& entries);

// Nothing when the text is not a whole, well-formed journal of safe names; `reason`
// then says why.
std::optional<std::vector<JournalEntry>> DecodeJournal(std::string_view text, std::string* reason = nullptr);

// The done mark's text for a journal's text, and whether a mark belongs to a journal.
std::string DoneMarkFor(std::string_view journalText);
bool IsDoneMarkOf(std::string_view markText, std::string_view journalText);

}  // namespace zendral
