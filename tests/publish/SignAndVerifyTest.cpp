// Signing with the tool and checking with the utility's own verification code, with
// OpenSSL standing in for CNG.
#include <gtest/gtest.h>

#include <sstream>

#include "KeyFiles.h"
#include "ManifestEntries.h"
#include "Publish.h"
#include "ReleaseVerifier.h"
#include "ToolFolder.h"

namespace zendral::publish::test {
namespace {

namespace fs = std::filesystem;

Sha256Digest DigestOf(const std::string& bytes) { return OpenSslCrypto().Sha256(bytes); }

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
    std::ostringstream report;

    fs::path Root() const { return scratch / "www"; }
    fs::path Files() const { return Root() / "files"; }

    void PutManifest(const std::string& bytes) { Put(Files() / "version.txt", bytes); }
    void PutUpdate(const std::string& utf8Name, const std::string& bytes) { Put(Files() / "updates" / utf8Name, bytes); }

    SignOutcome Sign(std::vector<EVP_PKEY*> keys) { return SignServerRoot(keys, Root(), codePage, report); }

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

    const SignOutcome outcome = Sign({current.get()});
    EXPECT_EQ(outcome.signedFiles, 3u);
    EXPECT_EQ(outcome.leftOut, (std::vector<std::string>{"missing.txt", "..\\evil.dll"}));
    EXPECT_NE(report.str().find("left out missing.txt"), std::string::npos) << report.str();

    const SignedRelease release = Verify({Public(current)});
    EXPECT_EQ(release.FileCount(), 3u);
    for (const auto& [name, utf8] : std::vector<std::pair<std::string, std::string>>{
             {"Zendral.exe", "Zendral.exe"}, {"data\\prices.csv", "data/prices.csv"},
             {"caf\xE9 #1%.txt", "caf\xC3\xA9 #1%.txt"}}) {
        const FileFacts facts = FactsOfFile(Files() / "updates" / utf8);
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

    const ToolRun run = RunTool({"sign", "--code-page", "1251", (keys / "a").string(), (keys / "b").string(),
                                 Root().string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("signed the manifest and 1 files"), std::string::npos) << run.output;
    for (const char* pub : {"a.pub", "b.pub"}) {
        const SignedRelease release = Verify({ParsePublicKeyFile(Get(keys / pub))});
        EXPECT_NO_THROW(release.CheckFile("\xF4.txt", FactsOfFile(Files() / "updates" / "\xD1\x84.txt"))) << pub;
    }

    // In code page 1252 the same byte is another letter, whose file is not there.
    const ToolRun latin = RunTool({"sign", (keys / "a").string(), Root().string()});
    ASSERT_EQ(latin.exitCode, 0) << latin.output;
    EXPECT_NE(latin.output.find("left out %F4.txt"), std::string::npos) << latin.output;
    EXPECT_EQ(Verify({ParsePublicKeyFile(Get(keys / "a.pub"))}).FileCount(), 0u);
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
    for (const ManifestEntry& entry : contents.handled) {
        std::string path = entry.name;
        for (char& c : path) c = c == '\\' ? '/' : c;
        EXPECT_NO_THROW(release.CheckFile(entry.name, FactsOfFile(Files() / "updates" / path))) << entry.name;
    }
    EXPECT_EQ(release.FileCount(), 3u);
}

}  // namespace
}  // namespace zendral::publish::test
