#pragma once
// The release that zendral-publish signed once for the tests (signed-release/, made by
// its make.sh): its files, and the keys of the build that takes it.
#include <algorithm>
#include <string>
#include <vector>

#include "TestEnvironment_win.h"

namespace zendral::test {

// A file of the fixture by its path below signed-release/ (either separator).
inline std::wstring SignedFixture(const std::wstring& relative) {
    const std::string root = ZU_SIGNED_RELEASE;
    std::wstring path = WinePathOf(std::wstring(root.begin(), root.end())) + L"\\" + relative;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

inline PublicKeyPoint SignedFixtureKey(const wchar_t* name) {
    return ReadPublicKeyFile(SignedFixture(std::wstring(L"keys/") + name + L".pub"));
}

// The keys of a build that takes the fixture's release: its current and its next.
inline std::vector<PublicKeyPoint> SignedFixtureKeys() { return {SignedFixtureKey(L"current"), SignedFixtureKey(L"next")}; }

}  // namespace zendral::test
