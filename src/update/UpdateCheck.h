#pragma once
// The update check behind "Check For Updates", and the pass that fetches the changed
// product files as one transaction.
#include <string>

#include "DownLoadURL.h"
#include "UpdateState.h"
#include "UpdateUi.h"

namespace zendral {

class UpdateCheck {
public:
    // `serverUrl` is the root of the update server, ending in a slash.
    UpdateCheck(UpdateState& state, UpdateUi& ui, TDownLoadURL& download, std::wstring serverUrl);

    // One whole check, from asking for version.txt to the labels. Catches every error
    // but the one raised while naming the installed manifest.
    void CheckMeClick();

    // Downloads every newer file of the fetched manifest, then moves them and the
    // manifest into place together, or leaves the product as it was. Never raises.
    void FetchUpdatedFiles();

private:
    UpdateState& state_;
    UpdateUi& ui_;
    TDownLoadURL& download_;
    std::wstring serverUrl_;
};

}  // namespace zendral
