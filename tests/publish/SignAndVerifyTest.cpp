// Signing with the tool and checking with the utility's own verification code, with
// OpenSSL standing in for CNG. RefusesEveryTamperedRelease is the one table of the ways a
// release can differ from what was signed; under Wine, SignatureTest_win.cpp keeps what
// only CNG shows and SignedCheckTest_win.cpp what only the whole check shows.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "Hex.h"
#include "KeyFiles.h"
#include "ManifestEntries.h"
#include "Publish.h"
#include "ReleaseVerifier.h"
#include "ToolFolder.h"

namespace zendral::publish::test {
namespace {

namespace fs = std::filesystem;

Sha256Digest DigestOf(const std::string& bytes) { return OpenSslCrypto().Sha256(bytes); }

// What the signature says of `name`, as sha256sum would print its hash; "unsigned" when
// it leaves the name out. Compared with hashes worked out apart from the tool's code.
std::string SignedFacts(const SignedRelease& release, const std::string& name) {
    const SignedFile* file = release.Find(name);
    if (!file) return "unsigned";
    return std::to_string(file->size) + " " + ToHex(file->sha256.data(), file->sha256.size());
}

TEST(EcdsaP256, RawSignaturesVerifyAndNothingElseDoes) {
    const PrivateKey key = GenerateP256Key();
    const PrivateKey other = GenerateP256Key();
    const PublicKeyPoint point = PublicPointOf(key.get());
    OpenSslCrypto crypto;
    for (const std::string& message : std::vector<std::string>{"", "a", "zendral-signature 1\n", std::string(100000, 'x')}) {
        const Sha256Digest digest = DigestOf(message);
        const EcdsaSignature signature = SignDigest(key.get(), digest);
        EXPECT_TRUE(crypto.VerifyP256(point, digest, signature));

        Sha256Digest flippedDigest = digest;
        flippedDigest[31] ^= 1;
        EXPECT_FALSE(crypto.VerifyP256(point, flippedDigest, signature));
        for (std::size_t at : {0u, 31u, 32u, 63u}) {
            EcdsaSignature flipped = signature;
            flipped[at] ^= 0x80;
            EXPECT_FALSE(crypto.VerifyP256(point, digest, flipped)) << at;
        }
        EXPECT_FALSE(crypto.VerifyP256(PublicPointOf(other.get()), digest, signature));
        PublicKeyPoint offCurve = point;
        offCurve[63] ^= 1;
        EXPECT_FALSE(crypto.VerifyP256(offCurve, digest, signature));
    }
}

// A server tree with a manifest and its files, signed by the tool.
class SignedServer : public ::testing::Test {
protected:
    ScratchFolder scratch;
    CodePage codePage{1252};
    PrivateKey current = GenerateP256Key();
    PrivateKey next = GenerateP256Key();
    PrivateKey foreign = GenerateP256Key();
    OpenSslCrypto crypto;
    CapturedReport report;

    fs::path Root() const { return scratch / "www"; }
    fs::path Files() const { return Root() / "files"; }

    void PutManifest(const std::string& bytes) { Put(Files() / "version.txt", bytes); }
    void PutUpdate(const std::string& utf8Name, const std::string& bytes) { Put(Files() / "updates" / utf8Name, bytes); }

    // Signs the tree, which must then verify as a build carrying those keys takes it.
    SignOutcome Sign(std::vector<EVP_PKEY*> keys) {
        const SignOutcome outcome = SignServerRoot(keys, Root(), codePage, report);
        std::vector<PublicKeyPoint> points;
        for (EVP_PKEY* key : keys) points.push_back(PublicPointOf(key));
        EXPECT_EQ(Unverified(Root(), points, codePage.Number()), "");
        return outcome;
    }

    // The utility's verification of what is on the server now.
    SignedRelease Verify(const std::vector<PublicKeyPoint>& keys) {
        const std::string manifest = Get(Files() / "version.txt");
        return VerifyRelease(Get(Files() / "version.sig"), {manifest.size(), DigestOf(manifest)}, keys, crypto);
    }
    PublicKeyPoint Public(const PrivateKey& key) const { return PublicPointOf(key.get()); }
};

TEST_F(SignedServer, SignsWhatTheUtilityWillFetchAndLeavesOutTheRest) {
    PutManifest("2.1\r\nnotes\r\n"
                "Zendral.exe\r\n2.1\r\n"
                "data\\prices.csv\r\n2.1\r\n"
                "missing.txt\r\n2.1\r\n"
                "..\\evil.dll\r\n2.1\r\n"
                "caf\xE9 #1%.txt\r\n2.1\r\n"
                "Zendral.exe\r\n2.1\r\n"
                "trailing.txt\r\n0\r\n");
    PutUpdate("Zendral.exe", "MZ program");
    PutUpdate("data/prices.csv", "1,2\n");
    PutUpdate("caf\xC3\xA9 #1%.txt", "escaped name");
    PutUpdate("trailing.txt", "never handled");
    Put(Root() / "evil.dll", "outside the update folder");

    // Asked for: no file can be signed for those two names.
    const SignOutcome outcome = SignServerRoot({current.get()}, Root(), codePage, report, true);
    EXPECT_EQ(outcome.signedFiles, 3u);
    EXPECT_EQ(outcome.leftOut, (std::vector<std::string>{"missing.txt", "..\\evil.dll"}));
    EXPECT_NE(report.str().find("warning: left out missing.txt"), std::string::npos) << report.str();
    // An update that needs one of them would fail, and verify says so of each.
    const std::string unverified = Unverified(Root(), {Public(current)});
    EXPECT_NE(unverified.find("missing.txt (line 7): not signed"), std::string::npos) << unverified;
    EXPECT_NE(unverified.find("..\\evil.dll (line 9): the utility never fetches that name"), std::string::npos)
        << unverified;

    const SignedRelease release = Verify({Public(current)});
    EXPECT_EQ(release.FileCount(), 3u);
    // The sizes and hashes of the bytes put above, by sha256sum.
    for (const auto& [name, facts] : std::vector<std::pair<std::string, std::string>>{
             {"Zendral.exe", "10 8b06c5fc916e99e35b74afa2bf2fdcd079cc33d0f7e8e84859c69c529e4748d1"},
             {"data\\prices.csv", "4 52186c933993da4082b3cdc7c40bb4bf735b391ff54a2ef78c037dda6c38a680"},
             {"caf\xE9 #1%.txt", "12 25d884cd6720eb8bd2129d30eaa3f806cbc37024a98dec6802cc6f9140da168d"}}) {
        EXPECT_EQ(SignedFacts(release, name), facts) << name;
    }
    // And the verifier's check of a file against them.
    for (const auto& [name, utf8] : std::vector<std::pair<std::string, std::string>>{
             {"Zendral.exe", "Zendral.exe"}, {"data\\prices.csv", "data/prices.csv"},
             {"caf\xE9 #1%.txt", "caf\xC3\xA9 #1%.txt"}}) {
        const std::string bytes = Get(Files() / "updates" / utf8);
        const FileFacts facts{bytes.size(), DigestOf(bytes)};
        EXPECT_NO_THROW(release.CheckFile(name, facts)) << name;
        FileFacts longer = facts;
        longer.size += 1;
        EXPECT_THROW(release.CheckFile(name, longer), ESignatureError) << name;
        FileFacts flipped = facts;
        flipped.sha256[0] ^= 1;
        EXPECT_THROW(release.CheckFile(name, flipped), ESignatureError) << name;
    }
    for (const char* unsignedName : {"missing.txt", "..\\evil.dll", "trailing.txt", "zendral.exe"}) {
        EXPECT_EQ(release.Find(unsignedName), nullptr) << unsignedName;
        EXPECT_THROW(release.CheckFile(unsignedName, FileFacts{}), ESignatureError) << unsignedName;
    }
}

TEST_F(SignedServer, RefusesEveryTamperedRelease) {
    const std::string manifest = "2.1\r\nnotes\r\na.txt\r\n2.1\r\nend\r\n0\r\n";
    PutManifest(manifest);
    PutUpdate("a.txt", "release 2.1");
    Sign({current.get()});
    const std::string signature = Get(Files() / "version.sig");
    ASSERT_NO_THROW(Verify({Public(current)}));

    PutManifest("2.0\r\nnotes\r\na.txt\r\n2.0\r\nend\r\n0\r\n");
    PutUpdate("a.txt", "release 2.0");
    Sign({current.get()});
    const std::string older = Get(Files() / "version.sig");

    Sign({foreign.get()});
    const std::string foreignSignature = Get(Files() / "version.sig");

    std::string flippedSigned = signature;
    flippedSigned[signature.find("manifest ") + 9] ^= 1;  // the manifest's size, a digit
    std::string flippedSignature = signature;
    flippedSignature[signature.size() - 2] = flippedSignature[signature.size() - 2] == '0' ? '1' : '0';

    const struct {
        const char* why;
        std::string manifest;
        std::string signature;
    } cases[] = {
        {"the release raised", "2.2\r\nnotes\r\na.txt\r\n2.1\r\nend\r\n0\r\n", signature},
        {"an entry added", "2.1\r\nnotes\r\na.txt\r\n2.1\r\nevil.exe\r\n2.1\r\nend\r\n0\r\n", signature},
        {"a byte of the manifest flipped", "2.1\r\nnotes\r\nb.txt\r\n2.1\r\nend\r\n0\r\n", signature},
        {"the manifest longer", manifest + "\r\n", signature},
        {"the signature of an older release", manifest, older},
        {"a signature by another key", manifest, foreignSignature},
        {"the signed lines altered", manifest, flippedSigned},
        {"the signature altered", manifest, flippedSignature},
        {"the signature file truncated", manifest, signature.substr(0, signature.size() - 10)},
        {"the signature file empty", manifest, ""},
        {"garbage", manifest, std::string(300, '\xA5')},
    };
    for (const auto& c : cases) {
        PutManifest(c.manifest);
        Put(Files() / "version.sig", c.signature);
        EXPECT_THROW(Verify({Public(current)}), ESignatureError) << c.why;
    }

    // Two signatures, each altered: neither key built in finds a good one.
    PutManifest(manifest);
    Sign({current.get(), next.get()});
    ASSERT_NO_THROW(Verify({Public(current), Public(next)}));
    std::string both = Get(Files() / "version.sig");
    for (std::size_t line = both.find("\nsignature "); line != std::string::npos; line = both.find("\nsignature ", line + 1)) {
        char& last = both[both.find('\n', line + 1) - 1];
        last = last == '0' ? '1' : '0';
    }
    Put(Files() / "version.sig", both);
    EXPECT_THROW(Verify({Public(current), Public(next)}), ESignatureError);
}

TEST_F(SignedServer, AKeyIsRotatedBySigningWithBoth) {
    PutManifest("3\r\nnotes\r\na.txt\r\n3\r\nend\r\n0\r\n");
    PutUpdate("a.txt", "a");
    Sign({current.get(), next.get()});
    EXPECT_NO_THROW(Verify({Public(current)}));                 // an older build
    EXPECT_NO_THROW(Verify({Public(current), Public(next)}));   // a build carrying the next key
    EXPECT_NO_THROW(Verify({Public(next), Public(foreign)}));   // a build after the rotation
    EXPECT_THROW(Verify({Public(foreign)}), ESignatureError);
    EXPECT_THROW(Verify({}), ESignatureError);

    // Once the old key is retired, builds that know only it refuse.
    Sign({next.get()});
    EXPECT_NO_THROW(Verify({Public(current), Public(next)}));
    EXPECT_THROW(Verify({Public(current)}), ESignatureError);
}

TEST_F(SignedServer, TheSignCommandTakesEveryKeyAndTheCodePage) {
    ScratchFolder keys;
    for (const char* name : {"a", "b"})
        ASSERT_EQ(RunTool({"keygen", (keys / name).string(), (keys / (std::string(name) + ".pub")).string()}).exitCode, 0);
    PutManifest("2\r\nnotes\r\n\xF4.txt\r\n2\r\nend\r\n0\r\n");  // "\u0444.txt" in code page 1251
    PutUpdate("\xD1\x84.txt", "Cyrillic");

    // The keys by --key and before the server root, in either order.
    const ToolRun run = RunTool({"sign", "--code-page", "1251", (keys / "a").string(), "--key", (keys / "b").string(),
                                 Root().string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("with 2 keys: the manifest and 1 file, 8 bytes"), std::string::npos) << run.output;
    for (const char* pub : {"a.pub", "b.pub"}) {
        const SignedRelease release = Verify({ParsePublicKeyFile(Get(keys / pub))});
        EXPECT_EQ(SignedFacts(release, "\xF4.txt"), "8 c2ce0b675d60256b75c86a6f48af09da6b13f663f3a6b2e55e2396563379fde5")
            << pub;
    }

    // In code page 1252 the same byte is another letter, whose file is not there.
    const ToolRun latin = RunTool({"sign", "--key", (keys / "a").string(), Root().string()});
    EXPECT_EQ(latin.exitCode, 1) << latin.output;
    EXPECT_NE(latin.errors.find("%F4.txt: no file "), std::string::npos) << latin.output;
}

TEST_F(SignedServer, AReleaseLaidOutByTheToolVerifies) {
    ScratchFolder keys;
    ASSERT_EQ(RunTool({"keygen", (keys / "k").string(), (keys / "k.pub").string()}).exitCode, 0);
    Put(scratch / "product" / "Zendral.exe", "MZ");
    Put(scratch / "product" / "data" / "prices.csv", "1,2");
    Put(scratch / "product" / "my file#1%.txt", "escaped");
    const ToolRun run = RunTool({"release", "--product", (scratch / "product").string(), "--out", Root().string(),
                                 "--release", "2.1", "--notes", "Zendral 2.1", "--key", (keys / "k").string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const SignedRelease release = Verify({ParsePublicKeyFile(Get(keys / "k.pub"))});
    MemoryByteSource manifest(Get(Files() / "version.txt"));
    const ManifestContents contents = ReadManifestContents(manifest);
    ASSERT_EQ(contents.handled.size(), 3u);
    // Each entry the manifest handles is signed with the sizes and hashes (by sha256sum)
    // of the product's bytes.
    const std::map<std::string, std::string> expected = {
        {"Zendral.exe", "2 9b8db510ef42b8ed54a3712636fda55a4f8cfcd5493e20b74ab00cd4f3979f2d"},
        {"data\\prices.csv", "3 17f8af97ad4a7f7639a4c9171d5185cbafb85462877a4746c21bdb0a4f940ca0"},
        {"my file#1%.txt", "7 044c5f4a04d6114914bde9e6ef5e5c8001e5b15101114d235aa61cdde7c6d718"}};
    std::map<std::string, std::string> found;
    for (const ManifestEntry& entry : contents.handled) found[entry.name] = SignedFacts(release, entry.name);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(release.FileCount(), 3u);
}

}  // namespace
}  // namespace zendral::publish::test
