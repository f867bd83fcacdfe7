#include "UpdateCheck_win.h"

#include <windows.h>

#include <optional>
#include <stdexcept>

#include "AnsiText.h"
#include "DecimalSymbol.h"
#include "Errors.h"
#include "FileAccess_win.h"
#include "FileNames.h"
#include "FileTransaction.h"
#include "FolderLock_win.h"
#include "ManifestEntries.h"
#include "ManifestFile_win.h"
#include "Messages.h"
#include "PartRecord.h"
#include "Paths_win.h"
#include "ReleaseNumber.h"
#include "Trace_win.h"
#include "UpdateKeys.h"

namespace zendral {

namespace {

using own_files::kFetchedManifest;
using own_files::kInstalledManifest;
using own_files::kSignatureDownload;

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

// Reports the progress of every download `download` makes to the window while it lives;
// the window's answer can cancel the download.
class ProgressToUi {
public:
    ProgressToUi(TDownLoadURL& download, UpdateUi& ui) : download_(download) {
        download_.OnDownloadProgress = [&ui](std::uint64_t progress, std::uint64_t progressMax, unsigned long,
                                             const std::wstring&, bool& cancel) {
            if (!ui.ShowDownloadProgress(progress, progressMax)) cancel = true;
        };
    }
    ~ProgressToUi() { download_.OnDownloadProgress = nullptr; }
    ProgressToUi(const ProgressToUi&) = delete;
    ProgressToUi& operator=(const ProgressToUi&) = delete;

private:
    TDownLoadURL& download_;
};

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
    TryDelete(path);  // a manifest left over is fetched afresh next time
}

}  // namespace

UpdateCheck::UpdateCheck(UpdateState& state, UpdateUi& ui, TDownLoadURL& download, std::wstring serverUrl)
    : UpdateCheck(state, ui, download, std::move(serverUrl), BuiltInKeys()) {}

UpdateCheck::UpdateCheck(UpdateState& state, UpdateUi& ui, TDownLoadURL& download, std::wstring serverUrl,
                         std::span<const PublicKeyPoint> keys)
    : state_(state), ui_(ui), download_(download), serverUrl_(std::move(serverUrl)), signedUpdate_(keys) {}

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
    // One check at a time in a product folder, from before the recovery to the end.
    std::optional<FolderLock> lock;
    try {
        lock.emplace(state_.ProductFolder);
        // An update cut short last time is undone before anything is read.
        FileTransaction::Recover(state_.ProductFolder);
        // A signature download cut short by a kill left its helper file; nothing reads it.
        TryDelete(state_.ProductFolder + kSignatureDownload);
        installed.Open();
        state_.InstalledVersion = installed.ReadLine();
        installed.Close();
    } catch (const std::exception& error) {
        ui_.ShowMessage(messages::ProblemGettingUpdates + WidenAnsi(error.what()));
        return;
    }

    try {
        const ProgressToUi progress(download_, ui_);
        download_.URL = serverUrl_ + L"files/version.txt";
        download_.Filename = state_.ProductFolder + kFetchedManifest;
        download_.Resume = false;
        download_.RecordMayExist = true;
        download_.RecordFrom = 0;
        download_.Flush = false;  // the commit flushes the manifest: no flush when nothing is new
        ui_.SetCurrentFile(messages::Downloading + download_.Filename);
        if (signedUpdate_.Enabled()) {
            FileFacts manifest;
            {
                DownloadHasher hasher(download_);
                download_.ExecuteTarget();
                manifest = hasher.Finish();
            }
            // Nothing of the release is looked at before its signature holds.
            signedUpdate_.VerifyRelease(download_, serverUrl_ + L"files/version.sig",
                                        state_.ProductFolder + kSignatureDownload, manifest);
        } else {
            download_.ExecuteTarget();
        }

        // Read once: the pass goes on from its second line, in the same opening.
        ManifestFile fetched(state_.ProductFolder + kFetchedManifest);
        fetched.Open();
        state_.NewVersion = fetched.ReadLine();
        if (IsNewerRelease(state_.NewVersion, state_.InstalledVersion)) {
            FetchUpdatedFiles(fetched);
        } else {
            fetched.Close();
            RemoveKeptParts(state_.ProductFolder, [this] { ui_.KeepAnswering(); });  // nothing left to resume
            ui_.ShowMessage(messages::UpToDate);
        }
        ui_.SetCurrentVersion(messages::CurrentVersion + WidenAnsi(state_.NewVersion));
        ui_.SetCurrentFile(L"");
    } catch (const EDownloadCancelled&) {
        // The window is closing: nothing to report.
    } catch (const ESignatureError&) {
        // The installed manifest was never touched; the unverified one goes.
        RemoveFetchedManifest(state_.ProductFolder + kFetchedManifest);
        ui_.SetCurrentFile(L"");
        ui_.ShowMessage(messages::SignatureCheckFailed);
    } catch (const std::exception& error) {
        TraceFailure(WidenAnsi(error.what()));
        ui_.ShowMessage(messages::CheckCouldNotConnect);
    }
}

void UpdateCheck::FetchUpdatedFiles(ManifestFile& manifest) {
    try {
        const ClosedOnExit closed(manifest);
        std::optional<DownloadHasher> hasher;
        if (signedUpdate_.Enabled()) hasher.emplace(download_);
        FileTransaction transaction(state_.ProductFolder);
        ForEachHandledEntry(manifest, [&](const std::string& fileName, const std::string& release) {
            if (!IsNewerRelease(release, state_.InstalledVersion)) return;
            const std::wstring name = WidenAnsi(fileName);
            const std::wstring target = ProductFilePath(state_.ProductFolder, name);
            download_.URL = serverUrl_ + L"files/updates/" + WidenAnsi(UrlPathOf(name));
            download_.Filename = transaction.StagingPathFor(name);
            download_.Resume = true;
            download_.RecordMayExist = transaction.MayHaveRecord(name);
            download_.RecordFrom = kSmallestRecordedDownload;
            download_.Flush = true;  // on disk before the commit names it in its journal
            download_.ResumeTag = release;
            if (hasher) signedUpdate_.CheckSigned(fileName);
            ui_.SetCurrentFile(messages::Downloading + target);
            download_.ExecuteTarget();
            if (hasher) {
                // Checked against its own entry: of two spellings of one file, the
                // later download is the one that lands.
                try {
                    signedUpdate_.CheckFile(fileName, hasher->Finish());
                } catch (const ESignatureError&) {
                    try {
                        TDownLoadURL::DiscardPart(download_.Filename);  // never continued
                    } catch (const std::exception&) {
                        // The record went first: what stays is never continued.
                    }
                    throw;
                }
            }
        });
        manifest.Close();
        transaction.Commit([this] { ui_.KeepAnswering(); });
        transaction.RemoveLeftovers([this] { ui_.KeepAnswering(); });  // parts of files this release no longer needs
    } catch (const EDownloadCancelled&) {
        throw;  // the window is closing: the check ends without a word
    } catch (const ESignatureError&) {
        ui_.ShowMessage(messages::SignatureCheckFailed);
        return;
    } catch (const std::exception& error) {
        TraceFailure(WidenAnsi(error.what()));
        ui_.ShowMessage(messages::FetchCouldNotConnect);
        return;
    }
    ui_.ShowMessage(messages::UpdatesLoaded);
}

}  // namespace zendral
