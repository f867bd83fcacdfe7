/*
 * Derives the paths of an entry's helper files from its name and tells which file is on disk under
 * a path. For the staged layout a name passes through KeyOf and KeyDigestOf, so spellings Windows
 * treats alike share one set of helper names. VolumeOf picks the kind of identity, Look opens a
 * path and has IdentityOf form one, and Identify narrows that to files. Identities can be compared
 * only when formed with the same kind.
 */
#include "TransactionFiles_win.h"

#include "Cng_win.h"
#include "Errors.h"
#include "FileNames.h"
#include "Hex.h"
#include "Utf8.h"

namespace zendral::transaction {

// Without a backslash find_last_of gives npos, and npos + 1 wraps to 0: the result is empty.
std::wstring FolderPartOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

std::wstring Below(std::wstring path, const std::wstring& name) {
    if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
    return path + name;
}

std::wstring KeyOf(const std::wstring& name) {
    const std::wstring unified = WithBackslashes(name);
    const int length = static_cast<int>(unified.size());
    std::wstring key(unified.size(), L'\0');
    // Plain upper-casing maps character for character, so any other length is a failure. An empty
    // name raises too, since LCMapStringEx refuses a source length of 0.
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, unified.c_str(), length, key.data(), length, nullptr,
                      nullptr, 0) != length)
        throw EInOutError(GetLastError());
    return key;
}

// Half is plenty to tell the files of one release apart.
std::string KeyDigestOf(const std::wstring& name) {
    Sha256Hasher hasher;
    hasher.Update(ToUtf8(KeyOf(name)));
    const Sha256Digest digest = hasher.Finish();
    // 16 of the 32 bytes, so 32 hex digits; "sub/a.dll" and "SUB\A.DLL" give the same ones.
    return ToHex(digest.data(), digest.size() / 2);
}

Paths PathsOf(const std::wstring& folder, const std::wstring& name, JournalLayout layout) {
    // `folder` must end in a backslash, as the names are simply appended to it.
    const HelperNames helpers =
        layout == JournalLayout::Staged ? StagedHelperNames(name, KeyDigestOf(name)) : BesideTargetHelperNames(name);
    return {folder + name, folder + helpers.staging, folder + helpers.backup};
}

Volume VolumeOf(const std::wstring& folder) {
    const UniqueFileHandle handle = OpenToLook(folder, Links::Follow);
    // The serial number as every identity takes it.
    Volume volume{IdentityKind::Content, InfoOf(handle.Get()).volumeSerial};
    wchar_t fileSystem[MAX_PATH + 1] = {};
    // Content stands unless the query succeeds and the file system qualifies.
    if (GetVolumeInformationByHandleW(handle.Get(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, MAX_PATH + 1) &&
        FileNumbersSurviveAMove(fileSystem))
        volume.kind = IdentityKind::FileNumber;
    return volume;
}

FileIdentity IdentityOf(const FileInfo& info) { return {info.volumeSerial, info.index, info.size, {}}; }

// The file is read through the handle that was looked at, so that the digest is of that
// file, whatever its name leads to by now. Others may go on reading and writing it.
FileIdentity IdentityOf(HANDLE file, const FileInfo& info, IdentityKind kind) {
    if (kind == IdentityKind::FileNumber) return IdentityOf(info);
    const UniqueFileHandle reading = ReopenToRead(file, Share::All);
    Sha256Hasher hasher;
    std::string buffer(1 << 16, '\0');
    std::uint64_t size = 0;
    while (const std::size_t read = ReadSome(reading.Get(), buffer.data(), buffer.size())) {
        hasher.Update(buffer.data(), read);
        size += read;
    }
    const Sha256Digest digest = hasher.Finish();
    // The number stays 0, and the size is the count of bytes hashed, not info.size, so that size
    // and digest describe the same bytes.
    return {info.volumeSerial, 0, size, ToHex(digest.data(), digest.size())};
}

std::optional<Found> Look(const std::wstring& path, Probe probe, IdentityKind kind) {
    Patience once;
    return Look(path, once, probe, kind);
}

std::optional<Found> Look(const std::wstring& path, Patience& patience, Probe probe, IdentityKind kind) {
    const UniqueFileHandle file = patience.OpenToLookIfPresent(path, Links::DontFollow, probe);
    if (!file) return std::nullopt;
    const FileInfo info = InfoOf(file.Get());
    const bool folder = info.attributes & FILE_ATTRIBUTE_DIRECTORY;
    // A folder has no bytes to hash, so `kind` is passed over for it.
    return Found{folder ? IdentityOf(info) : IdentityOf(file.Get(), info, kind), info.attributes, info.links};
}

std::optional<FileIdentity> Identify(const std::wstring& path, Patience& patience, IdentityKind kind) {
    const auto found = Look(path, patience, Probe::Attributes, kind);
    if (!found || (found->attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return found->identity;
}

}  // namespace zendral::transaction

namespace zendral {

std::wstring KeptPartNameOf(const std::wstring& name) {
    return StagedHelperNames(WithBackslashes(name), transaction::KeyDigestOf(WithBackslashes(name))).staging;
}

}  // namespace zendral
