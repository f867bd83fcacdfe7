// Release signatures checked with CNG, against a release that zendral-publish laid out
// and signed with OpenSSL (signed-release/, remade by its make.sh).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Cng_win.h"
#include "Errors.h"
#include "Hex.h"
#include "ManifestEntries.h"
#include "ReleaseVerifier.h"
#include "SignedFixture.h"
#include "TestEnvironment_win.h"
#include "FixtureKeys.h"  // generated from the fixture's current and next key

namespace zendral::test {
namespace {

std::wstring Fixture(const std::wstring& relative) { return SignedFixture(relative); }

std::string HexOf(const Sha256Digest& digest) { return ToHex(digest.data(), digest.size()); }

// Hashes the bytes in steps of `piece`, which must not be 0 or the loop would not end. The last
// step takes what is left: 1,000,000 bytes by 65,536 make 15 full pieces and one of 16,960. Empty
// input makes no Update call at all and must still give a digest.
Sha256Digest HashInPieces(const std::string& bytes, std::size_t piece) {
    Sha256Hasher hasher;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        hasher.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
    // The size is asked for before Finish, which starts the hasher over.
    EXPECT_EQ(hasher.Size(), bytes.size());
    return hasher.Finish();
}

TEST(Sha256Hasher, GivesTheStandardDigestsHoweverTheBytesArrive) {
    const struct {
        std::string bytes;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // SHA-256 works on blocks of 64 bytes, so 63, 64 and 65 put the piece borders just before,
        // on and just after a block's end.
        for (std::size_t piece : {1u, 63u, 64u, 65u, 65536u, 1000000u}) {
            // Spares the million-byte case a million one-byte updates.
            if (piece == 1 && c.bytes.size() > 100000) continue;
            EXPECT_EQ(HexOf(HashInPieces(c.bytes, piece)), c.digest) << c.bytes.size() << " bytes by " << piece;
        }
    }
    // Finish starts the hash over.
    Sha256Hasher hasher;
    hasher.Update("abc");
    hasher.Finish();
    hasher.Update("abc");
    EXPECT_EQ(HexOf(hasher.Finish()), cases[1].digest);
}

TEST(Sha256Hasher, TakesTheKeptStartOfADownloadFromDisk) {
    ProductFolder folder;
    const std::string bytes = PatternBytes(300 * 1024 + 5);
    folder.Write(L"big.bin.zupdate-part", bytes);
    // From nothing kept to the whole file kept. With 256 KiB kept, 262,144 bytes come from disk
    // and the other 45,061 from memory; with all 307,205 kept, the Update below adds none.
    for (std::size_t kept : {0u, 1u, 256u * 1024u, 300u * 1024u + 5u}) {
        Sha256Hasher hasher;
        HashFileStart(hasher, folder / L"big.bin.zupdate-part", kept);
        hasher.Update(bytes.data() + kept, bytes.size() - kept);  // the rest, as it arrives
        EXPECT_EQ(HexOf(hasher.Finish()), HexOf(HashInPieces(bytes, bytes.size()))) << kept;
    }
    Sha256Hasher hasher;
    // A file shorter than the length asked for is an error, not a shorter hash: otherwise a part
    // cut on disk would be continued from the wrong place.
    EXPECT_THROW(HashFileStart(hasher, folder / L"big.bin.zupdate-part", bytes.size() + 1), EInOutError);
    EXPECT_THROW(HashFileStart(hasher, folder / L"missing", 1), EInOutError);
}

// Loads the signed fixture afresh for each test. This class hides the product's type of the same
// name, which is why the tests write zendral::SignedRelease for the latter.
class SignedRelease : public ::testing::Test {
protected:
    CngSignatureCrypto crypto;
    const std::string manifest = ReadBytes(Fixture(L"www\\files\\version.txt"));
    const std::string signature = ReadBytes(Fixture(L"www\\files\\version.sig"));
    const PublicKeyPoint current = kFixturePublicKeys[0];
    const PublicKeyPoint next = kFixturePublicKeys[1];
    const PublicKeyPoint foreign = ReadPublicKeyFile(Fixture(L"keys\\foreign.pub"));

    // Passes on only the manifest's size and digest, as a caller that hashed it while downloading
    // would have them. A refusal arrives as ESignatureError.
    zendral::SignedRelease Verify(const std::string& manifestBytes, const std::string& signatureText,
                                  const std::vector<PublicKeyPoint>& keys) {
        Sha256Hasher hasher;
        hasher.Update(manifestBytes);
        return VerifyRelease(signatureText, {manifestBytes.size(), hasher.Finish()}, keys, crypto);
    }

    // The handled entries' names and their files' bytes, as the server holds them.
    std::vector<std::pair<std::string, std::string>> Files() const {
        MemoryByteSource source(manifest);
        std::vector<std::pair<std::string, std::string>> files;
        for (const ManifestEntry& entry : ReadManifestContents(source).handled) {
            wchar_t wide[MAX_PATH] = {};
            // Manifest names are bytes in the ANSI code page, while the files are opened by wide
            // names. As the source length is given, no terminator is written, so the returned
            // length marks the end of the name.
            const int length = MultiByteToWideChar(CP_ACP, 0, entry.name.data(), static_cast<int>(entry.name.size()),
                                                   wide, MAX_PATH);
            files.emplace_back(entry.name, ReadBytes(Fixture(L"www\\files\\updates\\" + std::wstring(wide, length))));
        }
        return files;
    }
};

// Ties the generated header to the key files: the other tests take index 0 as the current key and
// index 1 as the next one, so remade keys need a regenerated header in that order.
TEST_F(SignedRelease, TheBuiltInKeysAreTheFixturesKeys) {
    ASSERT_EQ(kFixturePublicKeys.size(), 2u);
    EXPECT_EQ(kFixturePublicKeys[0], ReadPublicKeyFile(Fixture(L"keys\\current.pub")));
    EXPECT_EQ(kFixturePublicKeys[1], ReadPublicKeyFile(Fixture(L"keys\\next.pub")));
}

TEST_F(SignedRelease, CngAcceptsTheToolsSignatureByEitherKey) {
    // Either key is enough alone, and a foreign key ahead of a good one does not stop the search.
    for (const auto& keys : std::vector<std::vector<PublicKeyPoint>>{
             {current}, {next}, {current, next}, {foreign, next}}) {
        const zendral::SignedRelease release = Verify(manifest, signature, keys);
        const auto files = Files();
        // Without a fixed count, a manifest read as having no entries would let the loop below
        // pass without checking anything.
        ASSERT_EQ(files.size(), 5u);
        EXPECT_EQ(release.FileCount(), files.size());
        for (const auto& [name, bytes] : files)
            EXPECT_NO_THROW(release.CheckFile(name, {bytes.size(), HashInPieces(bytes, 16384)})) << name;
    }
}

// The ways a release can differ from what was signed are one table, run natively with
// OpenSSL (SignAndVerifyTest); here only those whose refusal is CNG's own work.
TEST_F(SignedRelease, CngRefusesEveryAlteredRelease) {
    // Start of the first signature line, and so also the length of the signed lines before it,
    // their last line break included.
    const std::size_t signedPart = signature.find("\nsignature ") + 1;
    const auto flipped = [](std::string text, std::size_t at) {
        // The text is a copy, so the fixture stays intact for the other rows. Flipping the lowest
        // bit turns the 2 found by "file 2" into a 3, which is still a digit.
        text[at] ^= 0x01;
        return text;
    };
    const struct {
        const char* why;
        std::string manifest;
        std::string signature;
        std::vector<PublicKeyPoint> keys;
    } cases[] = {
        // CNG's verification with the point of a key that did not sign.
        {"a foreign key", manifest, signature, {foreign}},
        // CNG's SHA-256 of the manifest's bytes.
        {"a byte of the manifest flipped", flipped(manifest, 20), signature, {current}},
        // CNG's SHA-256 of the signed lines, which the signatures no longer fit.
        {"a signed size flipped", manifest, flipped(signature, signature.find("file 2") + 5), {current}},
        // CNG's refusal of each of two signatures in turn.
        {"each signature altered", manifest, flipped(flipped(signature, signature.size() - 2), signature.find('\n', signedPart) - 1), {current, next}},
    };
    for (const auto& c : cases) EXPECT_THROW(Verify(c.manifest, c.signature, c.keys), ESignatureError) << c.why;
}

TEST_F(SignedRelease, RefusesAnyFileWhoseBytesDiffer) {
    const zendral::SignedRelease release = Verify(manifest, signature, {current});
    for (const auto& [name, bytes] : Files()) {
        std::string flippedByte = bytes;
        // The fixture's files must not be empty: for an empty one, the empty string in the list
        // below would be its true content and no alteration.
        flippedByte[bytes.size() / 2] ^= 0x20;
        // The first alteration keeps the size, so only the digest can give it away; the others are
        // one byte shorter, one byte longer and empty.
        for (const std::string& altered : {flippedByte, bytes.substr(0, bytes.size() - 1), bytes + "\n", std::string()})
            EXPECT_THROW(release.CheckFile(name, {altered.size(), HashInPieces(altered, 4096)}), ESignatureError)
                << name;
    }
    EXPECT_THROW(release.CheckFile("end", {0, HashInPieces("", 1)}), ESignatureError);  // the trailing entry
}

TEST(EcdsaP256, RefusesAChangedDigestAndAPointOffTheCurve) {
    const std::string signatureText = ReadBytes(Fixture(L"www\\files\\version.sig"));
    const std::size_t signedPart = signatureText.find("\nsignature ") + 1;
    Sha256Hasher hasher;
    // Only the lines before the first signature line are hashed, since those are what the
    // signatures cover.
    hasher.Update(signatureText.data(), signedPart);
    const Sha256Digest digest = hasher.Finish();
    const ParsedReleaseSignature parsed = ParseReleaseSignature(signatureText);
    const EcdsaSignature& rs = parsed.release.signatures[0].signature;
    // The unchanged inputs must pass first, or the refusals below would prove nothing. This needs
    // the fixture's first signature to be the one made with key 0.
    ASSERT_TRUE(VerifyEcdsaP256(kFixturePublicKeys[0], digest, rs));

    Sha256Digest changed = digest;
    changed[0] ^= 0x80;
    EXPECT_FALSE(VerifyEcdsaP256(kFixturePublicKeys[0], changed, rs));
    PublicKeyPoint offCurve = kFixturePublicKeys[0];
    // One changed bit in the last of the 64 bytes moves the point off the curve; the answer must
    // be false, not an exception.
    offCurve[63] ^= 0x01;
    EXPECT_FALSE(VerifyEcdsaP256(offCurve, digest, rs));
    // A valid point, but of the key that did not make this signature.
    EXPECT_FALSE(VerifyEcdsaP256(kFixturePublicKeys[1], digest, rs));
}

}  // namespace
}  // namespace zendral::test
