#include "LandedFiles_win.h"

#include <stdexcept>

#include "FileAccess_win.h"
#include "Trace_win.h"
#include "TransactionFiles_win.h"
#include "TransactionRecovery_win.h"

namespace zendral::transaction {

namespace {

[[noreturn]] void FailLanded() { throw std::runtime_error("a file moved in is not the one checked"); }

}  // namespace

void ConfirmLanded(const std::wstring& target, const FileIdentity& checked, const StagedCheck& check,
                   Patience& patience, CommitIdentities& identities, std::optional<FileIdentity>& landed) {
    const UniqueFileHandle file = patience.OpenToLookIfPresent(target, Links::DontFollow);
    if (!file) FailLanded();  // gone already: nothing of the commit's to set aside
    if (ShapeOf(file.Get()).attributes & FILE_ATTRIBUTE_DIRECTORY) {
        landed = IdentityOf(InfoOf(file.Get()));  // as the undo's look knows a folder
        FailLanded();
    }
    // By content, the bytes are hashed through a handle that lets nobody write to them
    // meanwhile, so that what is compared is what stays.
    const UniqueFileHandle reading =
        identities.Kind() == IdentityKind::Content ? ReopenToRead(file.Get(), Share::ReadDelete) : UniqueFileHandle{};
    const FileIdentity found = identities.Of(reading ? reading.Get() : file.Get(), target);
    if (found == checked) return;
    landed = found;
    Trace(L"not the file checked: " + target);
    if (check) {
        const UniqueFileHandle bytes = ReopenToRead(file.Get(), Share::ReadDelete);
        check([&bytes](char* buffer, std::size_t size) { return ReadSome(bytes.Get(), buffer, size); });
    }
    FailLanded();
}

void SetAsideLanded(const std::wstring& folder, const std::wstring& folderFinal, const std::wstring& target,
                    const FileIdentity& landed, IdentityKind kind, Patience& patience) {
    const auto found = Look(target, patience, Probe::Attributes, kind);
    if (!found || found->identity != landed) return;
    const std::wstring aside = SetAside(folder, folderFinal, target, patience);
    if (!(found->attributes & FILE_ATTRIBUTE_DIRECTORY)) TryDelete(aside);
}

}  // namespace zendral::transaction
