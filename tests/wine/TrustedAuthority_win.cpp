/*
 * Loads a DER certificate into a system store, reporting failures through gtest rather than a
 * return value.
 */
#include "TrustedAuthority_win.h"

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include "TestEnvironment_win.h"

namespace zendral::test {

void TrustTestAuthority() {
    const std::string der = ReadBytes(Env("ZU_CA_DER_WIN"));
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    // A failed ASSERT leaves only this function; the caller runs on.
    ASSERT_NE(root, nullptr);
    // Replacing lets a repeated run succeed when the certificate is already there; EXPECT, unlike
    // ASSERT, still reaches the close below.
    EXPECT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                                 reinterpret_cast<const BYTE*>(der.data()),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                 nullptr));
    CertCloseStore(root, 0);
}

}  // namespace zendral::test
