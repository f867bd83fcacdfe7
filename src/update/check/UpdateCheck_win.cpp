#include "UpdateCheck_win.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "AnsiText.h"
#include "CheckLog_win.h"
#include "DeltaFetch_win.h"
#include "DecimalSymbol.h"
#include "Errors.h"
#include "FileAccess_win.h"
#include "FileNames.h"
#include "FileTransaction.h"
#include "FolderLock_win.h"
#include "ManifestEntries.h"
#include "ManifestFile_win.h"
#include "OwnFiles_win.h"
#include "Messages.h"
#include "PartRecord.h"
#include "Paths_win.h"
#include "ReleaseNumber.h"
#include "Trace_win.h"
#include "UpdateKeys.h"
#include "Utf8.h"

namespace zendral {

namespace {

using own_files::kFetchedManifest;
using own_files::kInstalledManifest;
using own_files::kSignatureDownload;

// The most an unsigned build reads of a manifest: far more than a million entries take.
constexpr std::uint64_t kMostUnsignedManifest = 64u << 20;

// The most downloads held open from their check to the commit; the files beyond are
// opened and read again at the commit instead, some 0.4 ms each under Wine. Wine gives
// each open file a Unix descriptor, and raises its processes' limit of them to the hard
// limit (a process of it held 6,000 files with a soft limit of 1,024, and 3,893 with a
// hard limit of 4,096, the least a desktop commonly has): this leaves most of that to
// the rest.
constexpr std::size_t kMostHeldDownloads = 1024;
// Held files let go when opens fail for want of descriptors: enough for the commit's
// own opens (its look-ahead and flush queue included) and for the files still to come.
constexpr std::size_t kDescriptorsSpared = 160;

class EUnsafeFileName : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool IsNewerRelease(const std::string& candidate, const std::string& than) {
    return IsNewer(WidenAnsi(candidate), WidenAnsi(than), DecimalSymbol());
}

// The local path of a manifest's file name, which must stay inside the product folder
// both by its spelling and once Windows has resolved it.
std::wstring ProductFilePath(const std::wstring& folder, const std::wstring& name) {
    if (const NameFault fault = CheckProductFileName(name); fault != NameFault::None)
        throw EUnsafeFileName(NameFaultText(fault));
    const std::wstring path = folder + name;
    CheckPathLength(path);
    const std::wstring base = FullPathOf(folder);
    const std::wstring full = FullPathOf(path);
    if (full.size() <= base.size() ||
        CompareStringOrdinal(full.c_str(), static_cast<int>(base.size()), base.c_str(), static_cast<int>(base.size()),
                             TRUE) != CSTR_EQUAL)
        throw EUnsafeFileName("file name outside the product folder");
    return path;
}

std::span<const PublicKeyPoint> BuiltInKeys() {
    // A copy of this program's own: the generated header may differ between programs.
    static constexpr auto keys = kUpdatePublicKeys;
    return keys;
}

// Closes a manifest that an error left open, before the error's message is shown.
class ClosedOnExit {
public:
    explicit ClosedOnExit(ManifestFile& file) : file_(file) {}
    ~ClosedOnExit() {
        if (!file_.IsOpen()) return;
        try {
            file_.Close();
        } catch (const std::exception&) {
            // Only read from: nothing of it is lost.
        }
    }
    ClosedOnExit(const ClosedOnExit&) = delete;
    ClosedOnExit& operator=(const ClosedOnExit&) = delete;

private:
    ManifestFile& file_;
};

// Removes the fetched manifest of a release that failed its signature check.
void RemoveFetchedManifest(const std::wstring& path) noexcept {
    TryClearOwnFile(path);  // a manifest left over is fetched afresh next time
}

}  // namespace

UpdateCheck::UpdateCheck(UpdateState& state, UpdateUi& ui, TDownLoadURL& download, std::wstring serverUrl)
    : UpdateCheck(state, ui, download, std::move(serverUrl), BuiltInKeys()) {}

UpdateCheck::UpdateCheck(UpdateState& state, UpdateUi& ui, TDownLoadURL& download, std::wstring serverUrl,
                         std::span<const PublicKeyPoint> keys)
    : state_(state), ui_(ui), download_(download), serverUrl_(std::move(serverUrl)), signedUpdate_(keys) {}

DownloadOptions UpdateCheck::DownloadOf(std::wstring url, std::wstring target) const {
    DownloadOptions options;
    options.url = std::move(url);
    options.target = std::move(target);
    options.stallTimeoutMs = stallTimeoutMs_;
    // The window's answer can cancel the download.
    options.progress = [&ui = ui_](std::uint64_t progress, std::uint64_t progressMax, unsigned long,
                                   const std::wstring&, bool& cancel) {
        if (!ui.ShowDownloadProgress(progress, progressMax)) cancel = true;
    };
    return options;
}

void UpdateCheck::CheckMeClick() {
    ui_.ShowMessage(messages::LocateVersionFile);
    const auto chosen = ui_.ChooseVersionFile();
    if (!chosen) {
        ui_.ShowMessage(messages::CannotFindZendral);
        return;
    }
    state_.ProductFolder = ProductFolderOf(*chosen);

    // Naming the installed manifest may fail for a path that is too long; that error
    // is left to the application's own error box.
    ManifestFile installed(state_.ProductFolder + kInstalledManifest);
    ending_ = {};
    // One check at a time in a product folder, from before the recovery to the end; the
    // log is written only under it, by one check at a time.
    std::optional<FolderLock> lock;
    try {
        lock.emplace(state_.ProductFolder);
        // An update cut short last time is undone before anything is read.
        FileTransaction::Recover(state_.ProductFolder, [this] { ui_.KeepAnswering(); });
        // A signature download cut short by a kill left its helper file; nothing reads it.
        TryClearOwnFile(state_.ProductFolder + kSignatureDownload);
        installed.Open();
        state_.InstalledVersion = installed.ReadLine();
        ending_.installed = state_.InstalledVersion;
        installed.Close();
    } catch (const std::exception& error) {
        End(messages::ProblemGettingUpdates + WidenAnsi(error.what()), WidenAnsi(error.what()));
        if (lock) WriteLogLine();
        return;
    }

    try {
        // Not flushed: the commit flushes the manifest, so there is no flush when nothing is new.
        DownloadOptions manifestDownload =
            DownloadOf(serverUrl_ + L"files/version.txt", state_.ProductFolder + kFetchedManifest);
        ui_.SetCurrentFile(messages::Downloading + manifestDownload.target);
        if (signedUpdate_.Enabled()) {
            // The signature first: it bounds the manifest, and nothing of the release is
            // looked at before it holds.
            signedUpdate_.FetchRelease(download_, DownloadOf(serverUrl_ + L"files/version.sig",
                                                             state_.ProductFolder + kSignatureDownload));
            signedUpdate_.FetchManifest(download_, manifestDownload);
        } else {
            manifestDownload.maxBytes = kMostUnsignedManifest;
            download_.ExecuteTarget(manifestDownload);
        }

        // Read once: the pass goes on from its second line, in the same opening. Signed,
        // it is read from the file verified: held from before its check until it is open.
        ManifestFile fetched(state_.ProductFolder + kFetchedManifest);
        UniqueFileHandle verified;
        if (signedUpdate_.Enabled()) verified = signedUpdate_.HoldManifest(state_.ProductFolder + kFetchedManifest);
        fetched.Open();
        verified.Reset();
        state_.NewVersion = fetched.ReadLine();
        ending_.server = state_.NewVersion;
        if (IsNewerRelease(state_.NewVersion, state_.InstalledVersion)) {
            FetchUpdatedFiles(fetched);
        } else {
            fetched.Close();
            RemoveKeptParts(state_.ProductFolder, [this] { ui_.KeepAnswering(); });  // nothing left to resume
            ui_.ShowMessage(messages::UpToDate);
            ending_.outcome = L"up to date";
        }
        ui_.SetCurrentVersion(messages::CurrentVersion + WidenAnsi(state_.NewVersion));
        ui_.SetCurrentFile(L"");
    } catch (const EDownloadCancelled&) {
        // The window is closing: nothing to report.
        ending_.outcome = L"cancelled";
    } catch (const ESignatureError& error) {
        // The installed manifest was never touched; the unverified one goes.
        RemoveFetchedManifest(state_.ProductFolder + kFetchedManifest);
        ui_.SetCurrentFile(L"");
        End(messages::SignatureCheckFailed, WidenAnsi(error.what()));
    } catch (const ENotEnoughSpace& error) {
        End(messages::ProblemGettingUpdates + WidenAnsi(error.what()), WidenAnsi(error.what()));
    } catch (const std::exception& error) {
        TraceFailure(WidenAnsi(error.what()));
        End(messages::CheckCouldNotConnect, WidenAnsi(error.what()));
    }
    WriteLogLine();
}

void UpdateCheck::End(const std::wstring& message, const std::wstring& reason) {
    ending_.outcome = message;
    ending_.reason = reason;
    ui_.ShowMessage(message);
}

void UpdateCheck::WriteLogLine() const {
    AppendToCheckLog(state_.ProductFolder, {UtcNow(), ToUtf8(WidenAnsi(ending_.installed)),
                                            ToUtf8(WidenAnsi(ending_.server)), ToUtf8(ending_.outcome),
                                            ToUtf8(ending_.reason)});
}

// Fetches one file of the release into the staging folder and, signed, checks it and
// holds it open for the commit while fewer than `mostHeld` are `held`.
void UpdateCheck::FetchFile(FileTransaction& transaction, DeltaFetch& deltas, const std::string& fileName,
                            const std::string& release, std::size_t& held, std::size_t mostHeld,
                            std::optional<std::wstring>& refused) {
    const std::wstring name = WidenAnsi(fileName);
    const std::wstring target = ProductFilePath(state_.ProductFolder, name);
    DownloadOptions fileDownload = DownloadOf(serverUrl_ + L"files/updates/" + WidenAnsi(UrlPathOf(name)),
                                              transaction.StagingPathFor(name));
    fileDownload.resume =
        ResumeOptions{release, transaction.MayHaveRecord(name), kSmallestRecordedDownload};
    // Left open and not yet flushed: the transaction flushes it off this thread,
    // before its journal names it, while the next files download.
    UniqueFileHandle opened;
    fileDownload.keepOpen = &opened;
    fileDownload.volumeFolder = state_.ProductFolder;  // the staging folder is a plain folder of it
    // Checked where the staging folder was made: its folder need not be looked up for each file.
    fileDownload.targetFinal = transaction.StagingFinalPathOf(name);
    WrittenFile written;
    fileDownload.written = &written;
    std::optional<DownloadHasher> hasher;
    std::optional<FileFacts> signedFacts;
    if (signedUpdate_.Enabled()) {
        fileDownload.exactBytes = signedUpdate_.SignedSize(fileName);
        signedFacts = signedUpdate_.SignedFacts(fileName);
    }
    ui_.SetCurrentFile(messages::Downloading + target);
    // A kept part of its whole download is continued rather than patched over.
    std::optional<DeltaFetch::Patched> patched;
    if (!transaction.MayHaveRecord(name) || !ReadPartRecord(fileDownload.target))
        patched = deltas.TryPatch(fileName, target, fileDownload.target, fileDownload.targetFinal, signedFacts);
    std::optional<FileFacts> facts;
    if (patched) {
        written = patched->written;
        opened = std::move(patched->opened);
        facts = patched->facts;
    } else if (signedFacts) {
        fileDownload.body = &hasher.emplace(fileDownload.target);
        SignedUpdate::FetchSigned(download_, fileDownload);
        facts = hasher->Finish();
    } else {
        download_.ExecuteTarget(fileDownload);  // bounded by the free space alone
    }
    if (!signedFacts) {
        transaction.Downloaded(name, written, std::move(opened));
        return;
    }
    // Checked against its own entry: of two spellings of one file, the
    // later download is the one that lands.
    try {
        signedUpdate_.CheckFile(fileName, *facts);
    } catch (const ESignatureError&) {
        opened.Reset();
        try {
            TDownLoadURL::DiscardPart(fileDownload.target);  // never continued
        } catch (const std::exception&) {
            // The record went first: what stays is never continued.
        }
        throw;
    }
    // What was checked is what lands: held from the check to the move (so
    // that nobody writes to it meanwhile) or, beyond the bound or with a kept
    // start read by its name, read again as it is moved in.
    UniqueFileHandle checked;
    if (!(hasher && hasher->Resumed()) && held < mostHeld) {
        checked = std::move(opened);
        ++held;
    }
    transaction.Downloaded(name, written, std::move(opened));
    transaction.CheckAtCommit(
        name,
        [this, fileName, staged = fileDownload.target, &refused](const StagedRead& read) {
            try {
                signedUpdate_.CheckStaged(fileName, read);
            } catch (const ESignatureError&) {
                refused = staged;
                throw;
            }
        },
        std::move(checked));
}

void UpdateCheck::FetchUpdatedFiles(ManifestFile& manifest) {
    // A staged file that failed its check at the commit: never continued.
    std::optional<std::wstring> refused;
    std::size_t held = 0;
    DeltaFetch deltas(
        download_, signedUpdate_.Keys(), serverUrl_, state_.ProductFolder + kSignatureDownload,
        [this](std::wstring url, std::wstring target) { return DownloadOf(std::move(url), std::move(target)); },
        [this] { ui_.KeepAnswering(); });
    // What the deltas did goes into the log line, however the update ends.
    struct NoteDeltas {
        const DeltaFetch& deltas;
        Ending& ending;
        ~NoteDeltas() {
            if (deltas.PatchedFiles() == 0 && deltas.Failures().empty()) return;
            std::wstring note = L"deltas: " + std::to_wstring(deltas.PatchedFiles()) + L" files from " +
                                std::to_wstring(deltas.DeltaBytes()) + L" bytes";
            if (!deltas.Failures().empty()) note += L"; fetched whole: " + WidenAnsi(deltas.Failures());
            ending.reason = ending.reason.empty() ? note : ending.reason + L"; " + note;
        }
    } noteDeltas{deltas, ending_};
    try {
        const ClosedOnExit closed(manifest);
        if (signedUpdate_.Enabled())
            signedUpdate_.RequireRoom(
                manifest, [this](const std::string& release) { return IsNewerRelease(release, state_.InstalledVersion); },
                state_.ProductFolder);
        FileTransaction transaction(state_.ProductFolder, [this] { ui_.KeepAnswering(); });
        std::size_t mostHeld = kMostHeldDownloads;
        ForEachHandledEntry(manifest, [&](const std::string& fileName, const std::string& release) {
            if (!IsNewerRelease(release, state_.InstalledVersion)) return;
            // Out of descriptors (a hard limit on open files, as containers and services
            // set; under Wine a process's opens fail long before it holds 1,024): the
            // latest files held are let go, to be read again at the commit as those
            // beyond the bound are, no further one is held, and the file is fetched again.
            for (bool again = false;; again = true) {
                try {
                    FetchFile(transaction, deltas, fileName, release, held, mostHeld, refused);
                    return;
                } catch (const EInOutError& error) {
                    if (error.Code() != ERROR_TOO_MANY_OPEN_FILES || again || held == 0) throw;
                    const std::size_t letGo = transaction.LetGoOfHeld(kDescriptorsSpared);
                    held -= letGo;
                    mostHeld = held;
                    TraceFailure(L"out of descriptors: " + std::to_wstring(letGo) + L" files no longer held");
                }
            }
        });
        manifest.Close();
        StagedCheck manifestCheck;
        if (signedUpdate_.Enabled()) {
            manifestCheck = [this, &refused](const StagedRead& read) {
                try {
                    signedUpdate_.CheckStagedManifest(read);
                } catch (const ESignatureError&) {
                    refused = state_.ProductFolder + kFetchedManifest;
                    throw;
                }
            };
        }
        transaction.Commit([this] { ui_.KeepAnswering(); }, manifestCheck);
        transaction.RemoveLeftovers([this] { ui_.KeepAnswering(); });  // parts of files this release no longer needs
    } catch (const EDownloadCancelled&) {
        throw;  // the window is closing: the check ends without a word
    } catch (const ESignatureError& error) {
        // Every move was undone and nothing holds it now.
        if (refused && *refused == state_.ProductFolder + kFetchedManifest) {
            RemoveFetchedManifest(*refused);
        } else if (refused) {
            try {
                TDownLoadURL::DiscardPart(*refused);
            } catch (const std::exception&) {
                // The record went first: what stays is never continued.
            }
        }
        End(messages::SignatureCheckFailed, WidenAnsi(error.what()));
        return;
    } catch (const ENotEnoughSpace& error) {
        // Found before the file's body was written: the user can make room and try again.
        End(messages::ProblemGettingUpdates + WidenAnsi(error.what()), WidenAnsi(error.what()));
        return;
    } catch (const std::exception& error) {
        TraceFailure(WidenAnsi(error.what()));
        End(messages::FetchCouldNotConnect, WidenAnsi(error.what()));
        return;
    }
    ui_.ShowMessage(messages::UpdatesLoaded);
    ending_.outcome = L"updated";
}

}  // namespace zendral
