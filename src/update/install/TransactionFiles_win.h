#pragma once
// What the transaction's files share: where an entry's helper files lie, and what is on
// disk under a name.
#include <windows.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "FileAccess_win.h"
#include "FileTransaction.h"
#include "Journal.h"
#include "PatientFileAccess_win.h"

namespace zendral::transaction {

using Paths = FileTransaction::Paths;

// A journal this check can't act on: it stays, and the check ends with the reason.
class EJournalRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder of `path`, with its final backslash.
std::wstring FolderPartOf(const std::wstring& path);
// `path` with `name` below it, one backslash between.
std::wstring Below(std::wstring path, const std::wstring& name);

// The key under which Windows finds a name: separators unified, upper case as the file
// system compares it.
std::wstring KeyOf(const std::wstring& name);
// The first half of the SHA-256 of a name's key, in hex: the name of its helper files
// in the staging folder.
std::string KeyDigestOf(const std::wstring& name);
Paths PathsOf(const std::wstring& folder, const std::wstring& name, JournalLayout layout = JournalLayout::Staged);

struct Found {
    FileIdentity identity;
    DWORD attributes = 0;
    DWORD links = 0;
};

// The volume holding `folder`: its serial number, and how its files are told apart: by
// number where its file system keeps numbers across a move, else (also when the volume
// does not say) by content, which costs reading each file whole.
struct Volume {
    IdentityKind kind = IdentityKind::Content;
    DWORD serial = 0;
};
Volume VolumeOf(const std::wstring& folder);

// What is at `path` itself (a link is not followed), or nothing. With
// Probe::AttributesAndDelete, raises when it could not be deleted for another's open.
// A file's identity is of `kind`; a folder's is always its number.
std::optional<Found> Look(const std::wstring& path, Probe probe = Probe::Attributes,
                          IdentityKind kind = IdentityKind::FileNumber);
// The same, waiting out another program's hold on the file.
std::optional<Found> Look(const std::wstring& path, Patience& patience, Probe probe = Probe::Attributes,
                          IdentityKind kind = IdentityKind::FileNumber);
// The file at `path`; nothing for a folder.
std::optional<FileIdentity> Identify(const std::wstring& path, Patience& patience, IdentityKind kind);
// The identity of the file `file` has open, of `kind`.
FileIdentity IdentityOf(HANDLE file, const FileInfo& info, IdentityKind kind);
FileIdentity IdentityOf(const FileInfo& info);
inline bool Is(const std::optional<FileIdentity>& found, const FileIdentity& expected) {
    return found && *found == expected;
}

inline void Step(const std::function<void()>& onStep) {
    if (onStep) onStep();
}

}  // namespace zendral::transaction
