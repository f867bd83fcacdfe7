// Downloads from a server that sends NAME.gz in place of NAME to a client that accepts
// gzip (nginx with gzip_static, the release laid out by zendral-publish release --gzip):
// what lands, is hashed and is kept for resuming is always the file's own bytes.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "CheckRunner.h"
#include "Errors.h"
#include "Messages.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {

using namespace messages;

// `repeat` times `block`, as gzip writes it in one member.
std::string Gzip(const std::string& block, std::size_t repeat = 1) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out;
    char buffer[64 * 1024];
    for (std::size_t i = 0; i < repeat; ++i) {
        const bool last = i + 1 == repeat;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        z.avail_in = static_cast<uInt>(block.size());
        int result = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0 || (last && result != Z_STREAM_END));
    }
    deflateEnd(&z);
    return out;
}

bool HaveGzipRelease() { return std::getenv("ZU_GZIP_RELEASE") != nullptr; }
std::wstring GzipRelease(const std::wstring& relative) { return WinePathOf(Env("ZU_GZIP_RELEASE")) + L"\\" + relative; }

// The release's product files, as the manifest names them and as the server's paths.
const struct {
    const wchar_t* name;
    const wchar_t* path;
} kFiles[] = {{L"big.bin", L"big.bin"}, {L"data\\notes.txt", L"data/notes.txt"}, {L"noise.bin", L"noise.bin"}};
const std::string kInstalled = "1\r\nZendral 1\r\n";
constexpr std::uint64_t kBigSize = 24 << 20;

std::string OldBytes(const std::wstring& name) { return "old " + Narrow(name) + "\r\n"; }

class GzipReleaseTest : public ::testing::Test {
public:
    Site site;
    ProductFolder product;

    void SetUp() override {
        if (!HaveGzipRelease()) GTEST_SKIP() << "run by the nginx gzip test entry, which makes the release";
        Reset();
    }

    // The release as published on the site, the installed one in the product folder.
    void Reset() {
        const std::wstring folder = product.Path().substr(0, product.Path().size() - 1);
        RemoveTree(folder);
        MakeFolders(folder);
        site.Put(L"files/version.txt", ReadBytes(GzipRelease(L"www\\files\\version.txt")));
        site.Put(L"files/version.sig", ReadBytes(GzipRelease(L"www\\files\\version.sig")));
        for (const auto& file : kFiles) {
            const std::wstring published = GzipRelease(L"www\\files\\updates\\" + std::wstring(file.name));
            site.PutUpdate(file.path, ReadBytes(published));
            if (FileExists(published + L".gz")) PutGzipBeside(file.path, ReadBytes(published + L".gz"));
        }
        MakeFolders(product / L"data");
        product.Write(L"version.txt", kInstalled);
        for (const auto& file : kFiles) product.Write(file.name, OldBytes(file.name));
    }

    static std::string Published(const std::wstring& name) {
        return ReadBytes(GzipRelease(L"www\\files\\updates\\" + name));
    }
    std::wstring KeyFile() const { return GzipRelease(L"key.pub"); }

    // NAME.gz beside NAME, with NAME's modification time, as the publisher writes it.
    void PutGzipBeside(const std::wstring& path, const std::string& gz) {
        const std::wstring file = L"files/updates/" + std::wstring(path);
        site.PutExact(file + L".gz", gz);
        FILETIME written;
        {
            const UniqueFileHandle from(CreateFileW(site.ExactPath(file).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                    nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(from && GetFileTime(from.Get(), nullptr, nullptr, &written));
        }
        const UniqueFileHandle to(CreateFileW(site.ExactPath(file + L".gz").c_str(), FILE_WRITE_ATTRIBUTES, 0,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(to && SetFileTime(to.Get(), nullptr, nullptr, &written));
    }
    void RemoveGzipFiles() {
        for (const auto& file : kFiles)
            DeleteFileW(site.ExactPath(L"files/updates/" + std::wstring(file.path) + L".gz").c_str());
    }

    std::vector<std::wstring> Check(bool signedBuild) {
        CheckRun run;
        if (signedBuild) run.keys = std::vector<PublicKeyPoint>{ReadPublicKeyFile(KeyFile())};
        run.Run(site.Url(), product / L"version.txt");
        return run.ui.messages;
    }

    void ExpectUpdated() const {
        for (const auto& file : kFiles) EXPECT_TRUE(product.Read(file.name) == Published(file.name)) << Narrow(file.name);
        EXPECT_EQ(product.Files(),
                  (std::vector<std::wstring>{L"big.bin", L"data\\notes.txt", L"noise.bin", L"version.txt"}));
    }
    void ExpectUntouched() const {
        EXPECT_EQ(product.Read(L"version.txt"), kInstalled);
        for (const auto& file : kFiles) EXPECT_EQ(product.Read(file.name), OldBytes(file.name));
        EXPECT_EQ(product.Files(), product.FilesButKeptParts()) << "a part kept of a failed compressed download";
    }
};

// Each way a server can offer the release, for a build with and without the publisher's
// key: the files land byte for byte, compressed on the wire where a .gz lies beside
// them; a .gz that is not its file is refused as any altered byte is (where a key can
// tell), and one that inflates past the signed size or stops short fails, keeping nothing.
TEST_F(GzipReleaseTest, EachWayOfferedLandsTheFilesOrFailsKeepingNothing) {
    enum class Wire { Compressed, Plain, Unchecked };
    const std::string big = Published(L"big.bin");
    const std::string bigGz = ReadBytes(GzipRelease(L"www\\files\\updates\\big.bin.gz"));
    std::string altered = big;
    altered[altered.size() / 2] ^= 1;
    const struct {
        const char* what;
        bool signedBuild;
        std::function<void(GzipReleaseTest&)> alter;
        std::wstring message;
        Wire wire;
    } cases[] = {
        {"signed, as published", true, nullptr, UpdatesLoaded, Wire::Compressed},
        {"unsigned, as published", false, nullptr, UpdatesLoaded, Wire::Compressed},
        {"signed, a server without .gz files", true, [](GzipReleaseTest& t) { t.RemoveGzipFiles(); }, UpdatesLoaded,
         Wire::Plain},
        {"unsigned, a server without .gz files", false, [](GzipReleaseTest& t) { t.RemoveGzipFiles(); }, UpdatesLoaded,
         Wire::Plain},
        {"signed, a .gz of other bytes", true,
         [&](GzipReleaseTest& t) { t.PutGzipBeside(L"big.bin", Gzip(altered)); }, SignatureCheckFailed, Wire::Compressed},
        {"signed, a bomb: 64 MB where 24 were signed", true,
         [](GzipReleaseTest& t) { t.PutGzipBeside(L"big.bin", Gzip(std::string(1 << 20, 'z'), 64)); },
         SignatureCheckFailed, Wire::Unchecked},
        {"signed, a .gz cut short on the server", true,
         [&](GzipReleaseTest& t) { t.PutGzipBeside(L"big.bin", bigGz.substr(0, bigGz.size() / 2)); },
         FetchCouldNotConnect, Wire::Compressed},
        {"unsigned, a .gz cut short on the server", false,
         [&](GzipReleaseTest& t) { t.PutGzipBeside(L"big.bin", bigGz.substr(0, bigGz.size() / 2)); },
         FetchCouldNotConnect, Wire::Compressed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        if (c.alter) c.alter(*this);
        EXPECT_EQ(Check(c.signedBuild), (std::vector<std::wstring>{LocateVersionFile, c.message}));
        if (c.message == UpdatesLoaded) ExpectUpdated();
        else ExpectUntouched();

        const auto requests = site.RequestsLoggedFor("/big.bin");
        ASSERT_FALSE(requests.empty());
        const Site::LoggedRequest& last = requests.back();
        EXPECT_EQ(last.acceptEncoding, "gzip");
        EXPECT_EQ(last.range, "");
        switch (c.wire) {
        case Wire::Compressed:
            EXPECT_EQ(last.contentEncoding, "gzip");
            EXPECT_LT(last.bytesSent, static_cast<long long>(big.size()) / 4);
            break;
        case Wire::Plain:
            EXPECT_EQ(last.contentEncoding, "");
            EXPECT_EQ(last.bytesSent, static_cast<long long>(big.size()));
            break;
        case Wire::Unchecked:
            break;
        }
    }
}

// A compressed download cut off half-way: a signed build knows the file's length, keeps
// the decoded part and continues it with a plain range under the date the .gz shares
// with its file; an unsigned one can't tell where the file ends, so keeps nothing and
// fetches it compressed again.
TEST_F(GzipReleaseTest, CutOffHalfWayIsContinuedPlainOrFetchedAgain) {
    for (const bool signedBuild : {true, false}) {
        SCOPED_TRACE(signedBuild ? "signed" : "unsigned");
        Reset();
        const std::size_t before = site.RequestsLoggedFor("/big.bin").size();
        const ChildOutcome cut = RunCheckInChild(
            product.Path(), site.Url(),
            [&](const std::wstring& step) {
                unsigned long long received = 0;
                return swscanf(step.c_str(), L"received %llu of", &received) == 1 && received >= kBigSize / 2;
            },
            signedBuild ? KeyFile() : L"");
        ASSERT_TRUE(cut.killed);
        EXPECT_EQ(product.Read(L"big.bin"), OldBytes(L"big.bin"));
        // A part without a record, left by the kill, is never continued.
        EXPECT_EQ(product.Has(PartRecordPathOf(KeptPartNameOf(L"big.bin"))), signedBuild) << "whether it has a record";

        EXPECT_EQ(Check(signedBuild), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
        ExpectUpdated();
        const auto requests = site.RequestsLoggedFor("/big.bin");
        ASSERT_EQ(requests.size(), before + 2);
        const Site::LoggedRequest& first = requests[before];
        const Site::LoggedRequest& next = requests[before + 1];
        EXPECT_EQ(first.contentEncoding, "gzip");
        if (signedBuild) {
            EXPECT_TRUE(next.range.starts_with("bytes=")) << next.range;
            EXPECT_TRUE(next.ifRange.ends_with(" GMT")) << next.ifRange;
            EXPECT_EQ(next.acceptEncoding, "");
            EXPECT_EQ(next.contentEncoding, "");
            EXPECT_LE(next.bytesSent, static_cast<long long>(kBigSize - (8 << 20)));
        } else {
            EXPECT_EQ(next.range, "");
            EXPECT_EQ(next.contentEncoding, "gzip");
            EXPECT_EQ(next.bytesSent, static_cast<long long>(ReadBytes(GzipRelease(L"www\\files\\updates\\big.bin.gz")).size()));
        }
    }
}

// The download alone: a small .gz inflating far past the bound is stopped within the
// first reads, fails as refused, and leaves neither the file nor a record behind.
TEST_F(GzipReleaseTest, BombIsStoppedEarlyAndLeavesNothing) {
    const std::string bomb = Gzip(std::string(1 << 20, '\0'), 1024);
    ASSERT_GT(bomb.size(), 512u * 1024);
    site.PutUpdate(L"bomb.bin", "the plain file");
    PutGzipBeside(L"bomb.bin", bomb);
    DownloadOptions options;
    options.url = site.Url() + L"files/updates/bomb.bin";
    options.target = product / L"bomb.bin.part";
    options.resume = ResumeOptions{"2", true, 0};
    options.maxBytes = 4 << 20;
    std::uint64_t mostOnTheWire = 0;
    options.progress = [&](std::uint64_t progress, std::uint64_t, unsigned long, const std::wstring&, bool&) {
        mostOnTheWire = std::max(mostOnTheWire, progress);
    };
    EXPECT_THROW(TDownLoadURL().ExecuteTarget(options), EDownloadRefused);
    EXPECT_LT(mostOnTheWire, bomb.size() / 2);
    EXPECT_FALSE(product.Has(L"bomb.bin.part"));
    EXPECT_FALSE(FileExists(PartRecordPathOf(options.target)));
}

}  // namespace
}  // namespace zendral::test
