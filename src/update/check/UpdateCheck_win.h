#pragma once
// The update check behind "Check For Updates", and the pass that fetches the changed
// product files as one transaction.
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "DownLoadURL.h"
#include "ReleaseSignature.h"
#include "SignedUpdate_win.h"
#include "UpdateState.h"
#include "UpdateUi.h"

namespace zendral {

class DeltaFetch;
class FileTransaction;
class ManifestFile;

class UpdateCheck {
public:
    // `serverUrl` is the root of the update server, ending in a slash.
    // Checks releases against the publisher's keys built into the program, if any.
    UpdateCheck(UpdateState& state, UpdateUi& ui, TDownLoadURL& download, std::wstring serverUrl);
    // Checks against `keys`; none: the release is taken as the server sends it.
    UpdateCheck(UpdateState& state, UpdateUi& ui, TDownLoadURL& download, std::wstring serverUrl,
                std::span<const PublicKeyPoint> keys);

    // One whole check, from asking for version.txt to the labels. Catches every error
    // but the one raised while naming the installed manifest.
    void CheckMeClick();

    // How long the server may send nothing before a download of the check fails.
    void SetStallTimeout(unsigned long ms) { stallTimeoutMs_ = ms; }

private:
    // A download of `url` into `target` that reports its progress to the window, its
    // other options as a download's are by default.
    DownloadOptions DownloadOf(std::wstring url, std::wstring target) const;

    // Downloads every newer file named in the rest of the fetched `manifest` (open, its
    // first line read), closes it, then moves the files and the manifest into place
    // together, or leaves the product as it was. Raises only a cancelled download.
    void FetchUpdatedFiles(ManifestFile& manifest);
    void FetchFile(FileTransaction& transaction, DeltaFetch& deltas, const std::string& fileName,
                   const std::string& release, std::size_t& held, std::size_t mostHeld,
                   std::optional<std::wstring>& refused);

    // Shows `message`, and keeps it and the failure behind it for the check's log line.
    void End(const std::wstring& message, const std::wstring& reason = L"");
    // Adds this check's line to the product folder's log (under the folder lock).
    void WriteLogLine() const;

    UpdateState& state_;
    UpdateUi& ui_;
    TDownLoadURL& download_;
    std::wstring serverUrl_;
    SignedUpdate signedUpdate_;
    unsigned long stallTimeoutMs_ = DownloadOptions{}.stallTimeoutMs;

    // How this check went, for its line in the log; each check starts it afresh.
    struct Ending {
        std::string installed;  // ANSI, once read
        std::string server;     // ANSI, once read
        std::wstring outcome;
        std::wstring reason;
    } ending_;
};

}  // namespace zendral
