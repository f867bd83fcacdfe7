#include "TransactionFiles_win.h"

#include "Cng_win.h"
#include "Errors.h"
#include "FileNames.h"
#include "Hex.h"
#include "Utf8.h"

namespace zendral::transaction {

std::wstring FolderPartOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

std::wstring Below(std::wstring path, const std::wstring& name) {
    if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
    return path + name;
}

std::wstring KeyOf(const std::wstring& name) {
    const std::wstring unified = WithBackslashes(name);
    const int length = static_cast<int>(unified.size());
    std::wstring key(unified.size(), L'\0');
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
    return ToHex(digest.data(), digest.size() / 2);
}

Paths PathsOf(const std::wstring& folder, const std::wstring& name, JournalLayout layout) {
    const HelperNames helpers =
        layout == JournalLayout::Staged ? StagedHelperNames(name, KeyDigestOf(name)) : BesideTargetHelperNames(name);
    return {folder + name, folder + helpers.staging, folder + helpers.backup};
}

FileIdentity IdentityOf(const FileInfo& info) { return {info.volumeSerial, info.index, info.size}; }

std::optional<Found> Look(const std::wstring& path, Probe probe) {
    Patience once;
    return Look(path, once, probe);
}

std::optional<Found> Look(const std::wstring& path, Patience& patience, Probe probe) {
    const UniqueFileHandle file = patience.OpenToLookIfPresent(path, Links::DontFollow, probe);
    if (!file) return std::nullopt;
    const FileInfo info = InfoOf(file.Get());
    return Found{IdentityOf(info), info.attributes, info.links};
}

std::optional<FileIdentity> Identify(const std::wstring& path, Patience& patience) {
    const auto found = Look(path, patience);
    if (!found || (found->attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return found->identity;
}

}  // namespace zendral::transaction

namespace zendral {

std::wstring KeptPartNameOf(const std::wstring& name) {
    return StagedHelperNames(WithBackslashes(name), transaction::KeyDigestOf(WithBackslashes(name))).staging;
}

}  // namespace zendral
