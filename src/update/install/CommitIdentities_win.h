#pragma once
// Which file is which during a commit, told cheaply. GetFileInformationByHandle asks for
// the volume's serial number each time, which under Wine goes to another process and
// costs most of a millisecond: several times a file in a release of thousands. A plain
// file found at its very name, no link on the way or at the name, lies on its folder's
// volume, so the serial number is asked once per folder, with the first such file found
// there; anything else is asked for in full.
#include <windows.h>

#include <optional>
#include <string>
#include <unordered_map>

#include "Journal.h"

namespace zendral::transaction {

class CommitIdentities {
public:
    // For the files below `folder` (the product folder, long form, ending in a
    // backslash), `folderFinal` once every link is followed, on a volume of serial number
    // `serial` whose files are told apart by `kind`.
    CommitIdentities(std::wstring folder, std::wstring folderFinal, DWORD serial, IdentityKind kind);

    IdentityKind Kind() const { return kind_; }

    // Which file `file` is, opened without following a link at `path` (below the folder);
    // `openedFinal`, when known, is its final path.
    FileIdentity Of(HANDLE file, const std::wstring& path, const std::optional<std::wstring>& openedFinal = {});
    // Which file in a folder of the update's own (a plain folder of the product folder,
    // so on its volume) has `index` and `size`. Only where files are known by number.
    FileIdentity InStaging(std::uint64_t index, std::uint64_t size) const;

private:
    // The serial number of the volume holding the folder at `folderFinal` (with its final
    // backslash), where `file`, a plain file found at its name, lies.
    DWORD SerialOfFolder(const std::wstring& folderFinal, HANDLE file);

    std::wstring folder_;
    std::wstring folderFinal_;
    DWORD serial_;
    IdentityKind kind_;
    std::unordered_map<std::wstring, DWORD> serials_;  // by key of a folder's final path
};

}  // namespace zendral::transaction
