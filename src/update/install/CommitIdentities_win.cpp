#include "CommitIdentities_win.h"

#include <stdexcept>

#include "FileAccess_win.h"
#include "FileNames.h"
#include "Paths_win.h"
#include "TransactionFiles_win.h"

namespace zendral::transaction {

CommitIdentities::CommitIdentities(std::wstring folder, std::wstring folderFinal, DWORD serial, IdentityKind kind)
    : folder_(std::move(folder)), folderFinal_(std::move(folderFinal)), serial_(serial), kind_(kind) {
    serials_.emplace(KeyOf(FolderPartOf(Below(folderFinal_, L"x"))), serial_);
}

// The update's own folders were made plain folders of the product folder (no link, no
// junction, no mount point): on its volume.
DWORD CommitIdentities::SerialOfFolder(const std::wstring& folderFinal, HANDLE file) {
    if (IsWithin(Below(folderFinal_, own_files::kStagingFolder), folderFinal)) return serial_;
    const auto [at, added] = serials_.try_emplace(KeyOf(folderFinal));
    if (added) at->second = InfoOf(file).volumeSerial;
    return at->second;
}

FileIdentity CommitIdentities::Of(HANDLE file, const std::wstring& path, const std::optional<std::wstring>& openedFinal) {
    if (path.compare(0, folder_.size(), folder_) != 0) throw std::logic_error("a file outside the product folder");
    const FileShape shape = ShapeOf(file);
    // Where the file is when nothing on the way is a link: found there, it is on the
    // volume of the folder that holds it.
    const std::wstring expected = Below(folderFinal_, path.substr(folder_.size()));
    const bool plain = !(shape.attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
                       SamePath(openedFinal ? *openedFinal : FinalPathOfOpened(file), expected);
    if (!plain) return IdentityOf(file, InfoOf(file), kind_);
    const FileInfo info{SerialOfFolder(FolderPartOf(expected), file), IndexOf(file), shape.size, shape.attributes,
                        shape.links};
    return IdentityOf(file, info, kind_);
}

FileIdentity CommitIdentities::InStaging(std::uint64_t index, std::uint64_t size) const {
    if (kind_ != IdentityKind::FileNumber) throw std::logic_error("a file known by content, not by number");
    return {serial_, index, size, {}};
}

}  // namespace zendral::transaction
