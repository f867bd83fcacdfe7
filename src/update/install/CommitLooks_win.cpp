/*
 * Opens an entry's target or staged file without following a link, then identifies it through that
 * handle. A target that may not be replaced raises, while a staged file that is missing or a
 * folder gives an empty StagedNow, left for the caller to judge.
 */
#include "CommitLooks_win.h"

#include <stdexcept>

#include "Errors.h"
#include "FileAccess_win.h"
#include "Paths_win.h"

namespace zendral::transaction {

std::optional<FileIdentity> IdentifyReplaceable(const std::wstring& folderFinal, const std::wstring& target,
                                                Patience& patience, CommitIdentities& identities) {
    const UniqueFileHandle file = patience.OpenToLookIfPresent(target, Links::DontFollow, Probe::AttributesAndDelete);
    if (!file) return std::nullopt;
    const DWORD attributes = ShapeOf(file.Get()).attributes;
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) throw EInOutError(ERROR_ACCESS_DENIED);
    const std::wstring openedFinal = FinalPathOfOpened(file.Get());
    const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    // A link's own handle tells where the link lies, not where it leads, so a link is resolved
    // again from its name.
    if (!IsWithin(folderFinal, link ? FinalPathOf(target) : openedFinal))
        throw std::runtime_error("a file of the update lies outside the product folder");
    return identities.Of(file.Get(), target, openedFinal);
}

StagedNow OpenStaged(const std::wstring& staging, Patience& patience, CommitIdentities& identities) {
    StagedNow now;
    now.file = patience.OpenToLookIfPresent(staging, Links::DontFollow, Probe::AttributesAndDelete);
    if (!now.file) return {};
    const FileShape shape = ShapeOf(now.file.Get());
    if (shape.attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    // InStaging raises unless files are known by number, so other kinds take the full look through
    // Of.
    now.identity = identities.Kind() == IdentityKind::FileNumber ? identities.InStaging(IndexOf(now.file.Get()), shape.size)
                                                                  : identities.Of(now.file.Get(), staging);
    return now;
}

}  // namespace zendral::transaction
