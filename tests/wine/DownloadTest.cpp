// The download action on its own: HTTPS trust, caching, progress, how bodies end.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include "Errors.h"
#include "TestEnvironment.h"

namespace zendral::test {
namespace {

// Trusts the test's throwaway authority in this Wine prefix only.
void TrustTestAuthority() {
    const std::string der = ReadBytes(Env("ZU_CA_DER_WIN"));
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    ASSERT_NE(root, nullptr);
    // CERT_STORE_ADD_REPLACE_EXISTING lets the call succeed when the authority is already in the
    // store, so a repeated run does not fail here.
    EXPECT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                                 reinterpret_cast<const BYTE*>(der.data()),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                 nullptr));
    CertCloseStore(root, 0);
}

// GoogleTest builds a new fixture for each test, so the settings and the handler left on download
// do not carry over to the next one.
class DownloadTest : public ::testing::Test {
protected:
    Site site;
    ProductFolder folder;
    TDownLoadURL download;

    // Sets address, target and timeout but leaves OnDownloadProgress alone, so a test assigns its
    // handler before calling this.
    void Fetch(const std::wstring& url, const std::wstring& name) {
        download.URL = url;
        download.Filename = folder / name;
        download.StallTimeoutMs = 3000;
        download.ExecuteTarget();
    }
};

TEST_F(DownloadTest, HttpsNeedsATrustedCertificate) {
    site.PutManifest("2.0\r\n");
    TrustTestAuthority();
    Fetch(site.UrlOver(L"https", Env("ZU_HTTPS_PORT")) + L"files/version.txt", L"trusted.txt");
    EXPECT_EQ(folder.Read(L"trusted.txt"), "2.0\r\n");

    // The fetch above succeeded over HTTPS, so a failure here is not HTTPS failing altogether.
    EXPECT_THROW(Fetch(site.UrlOver(L"https", Env("ZU_HTTPS_UNTRUSTED_PORT")) + L"files/version.txt", L"untrusted.txt"),
                 EDownloadError);
    EXPECT_FALSE(folder.Has(L"untrusted.txt"));
}

TEST_F(DownloadTest, EveryFetchGoesToTheServer) {
    // Address and target stay the same while the served text changes, so a cached answer would
    // show as the previous release: 1.0 where 2.0 is due.
    for (const char* release : {"1.0\r\n", "2.0\r\n", "3.0\r\n"}) {
        site.PutManifest(release);
        Fetch(site.Url() + L"files/version.txt", L"newversion.txt");
        EXPECT_EQ(folder.Read(L"newversion.txt"), release);
    }
}

TEST_F(DownloadTest, ReportsProgressUpToTheAnnouncedLength) {
    // 3,145,745 bytes: the extra 17 make the length odd, so reads in even-sized blocks end with a
    // partial one.
    const std::string body(3 * 1024 * 1024 + 17, 'z');
    site.PutUpdate(L"big.bin", body);
    std::uint64_t last = 0, total = 0;
    int events = 0;
    download.OnDownloadProgress = [&](std::uint64_t progress, std::uint64_t progressMax, unsigned long status,
                                      const std::wstring&, bool&) {
        // Equal values pass: an event may repeat the last progress but not go back.
        EXPECT_GE(progress, last);
        EXPECT_EQ(status, 200u);
        last = progress;
        total = progressMax;
        ++events;
    };
    Fetch(site.Url() + L"files/updates/big.bin", L"big.bin");
    EXPECT_EQ(folder.Read(L"big.bin"), body);
    EXPECT_EQ(last, body.size());
    EXPECT_EQ(total, body.size());
    EXPECT_GT(events, 2);
}

TEST_F(DownloadTest, CancelFromTheProgressEventFailsAndLeavesNoFile) {
    site.PutUpdate(L"big.bin", std::string(2 * 1024 * 1024, 'z'));
    // An event at progress 0 lets the download go on, so the cancel comes once part of the body
    // has arrived.
    download.OnDownloadProgress = [](std::uint64_t progress, std::uint64_t, unsigned long, const std::wstring&,
                                     bool& cancel) { cancel = progress > 0; };
    EXPECT_THROW(Fetch(site.Url() + L"files/updates/big.bin", L"big.bin"), EDownloadError);
    EXPECT_FALSE(folder.Has(L"big.bin"));
}

TEST_F(DownloadTest, BodyWithoutALengthIsTakenWhole) {
    site.PutUpdate(L"chunked.bin", "chunked body");
    site.Fault(L"files/updates/chunked.bin", "chunked");
    Fetch(site.Url() + L"files/updates/chunked.bin", L"chunked.bin");
    EXPECT_EQ(folder.Read(L"chunked.bin"), "chunked body");
}

TEST_F(DownloadTest, ErrorPageIsNeverSaved) {
    // The old content shows whether a failed fetch touched its target; a missing file alone could
    // not tell.
    folder.Write(L"page.html", "previous");
    EXPECT_THROW(Fetch(site.Url() + L"files/updates/none.bin", L"page.html"), EDownloadError);
    EXPECT_EQ(folder.Read(L"page.html"), "previous");
}

}  // namespace
}  // namespace zendral::test
