#pragma once
// The test server's throwaway certificate authority, trusted in this Wine prefix only.

namespace zendral::test {

// Adds the authority (ZU_CA_DER_WIN) to the prefix's local-machine Root store.
void TrustTestAuthority();

}  // namespace zendral::test
