#pragma once
// What the Windows-side tests share: a site on the loopback test server, a product
// folder on disk, and a scripted stand-in for the window.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DownLoadURL.h"
#include "FileHandle_win.h"
#include "FileTransaction.h"
#include "Journal.h"
#include "PartRecord.h"
#include "UpdateCheck_win.h"
#include "UpdateUi.h"

namespace zendral::test {

std::wstring Env(const char* name);
std::wstring WinePathOf(const std::wstring& unixPath);  // "/a/b" -> "Z:\a\b"

// Whole-file helpers on real Windows files.
void WriteBytes(const std::wstring& path, const std::string& bytes);
std::string ReadBytes(const std::wstring& path);
bool FileExists(const std::wstring& path);
void MakeFolders(const std::wstring& path);
void RemoveTree(const std::wstring& path);
// Every file below `folder`, as relative names, sorted.
std::vector<std::wstring> ListFiles(const std::wstring& folder);
// Each character as one byte: ASCII names in messages and contents, and Latin-1 ones as
// the fixtures spell them.
std::string Narrow(const std::wstring& text);
// The path with its ASCII letters in capitals: another spelling of the same file or folder.
std::wstring Capitals(std::wstring path);
// `size` bytes that do not repeat within any file a test serves, so that bytes put
// together at a wrong offset can't pass for the file; another `seed`, other bytes.
std::string PatternBytes(std::size_t size, int seed = 0);
// The point of a public key file that zendral-publish keygen wrote; throws for anything else.
PublicKeyPoint ReadPublicKeyFile(const std::wstring& path);

// Which file is at `path`: its volume, number and size. Fails the test when none is.
FileIdentity IdentityAt(const std::wstring& path);
// The names below `folder` (relative, sorted) under which the file `identity` is found.
std::vector<std::wstring> NamesOf(const std::wstring& folder, const FileIdentity& identity);

// A program started from a file, running until stopped, as a product left open while it
// is updated: Windows lets its file be renamed, but neither replaced nor removed.
class RunningProgram {
public:
    RunningProgram() = default;
    explicit RunningProgram(const std::wstring& path) { Start(path); }
    ~RunningProgram() { Stop(); }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    // Returns once its file is held as a running program's; a failure fails the test.
    void Start(const std::wstring& path);
    bool Running() const;
    // Ends it, and returns once it has ended.
    void Stop();

private:
    UniqueKernelObject process_;
};
// The bytes of such a program (tests/wine/RunningProduct_win.cpp), to install as a
// product file and start from there.
std::string RunningProductBytes();

// A file that takes all of its disk's free space but a given amount, until removed.
class DiskFiller {
public:
    DiskFiller() = default;
    DiskFiller(const DiskFiller&) = delete;
    DiskFiller& operator=(const DiskFiller&) = delete;
    ~DiskFiller() { Remove(); }
    // Makes the file at `path`; returns the free space it left.
    unsigned long long Fill(const std::wstring& path, unsigned long long leave);
    void Remove();

private:
    std::wstring path_;
};

// Another program holding a file for a while, as a virus scanner or an indexer would:
// others may read it, nobody may write, move or remove it. Taken now, or as soon as
// the file is closed by whoever writes it (a scanner opens each new file then).
class TimedHold {
public:
    enum class From { Now, Closed };
    TimedHold(const std::wstring& path, From from, unsigned holdMs);
    ~TimedHold();  // ends the hold, if it lasts still
    TimedHold(const TimedHold&) = delete;
    TimedHold& operator=(const TimedHold&) = delete;
    bool Taken() const { return taken_; }

private:
    std::atomic<bool> taken_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Another opener holding a file, as a running product or a scanner would: with the
// default sharing others may read it, nobody may write, replace or delete it.
class HeldFile {
public:
    HeldFile() = default;
    explicit HeldFile(const std::wstring& path, DWORD sharing = FILE_SHARE_READ) { Hold(path, sharing); }
    void Hold(const std::wstring& path, DWORD sharing = FILE_SHARE_READ);  // a failure fails the test
    // The same for a file the test makes for the purpose, which goes when it is let go.
    void Make(const std::wstring& path, DWORD sharing);
    void Release() { handle_.Reset(); }

private:
    UniqueFileHandle handle_;
};

// One folder of the test server's document root, named after the running test, with
// its URL over plain HTTP.
class Site {
public:
    Site();
    ~Site();
    std::wstring Url() const;                                  // http://127.0.0.1:PORT/<name>/
    std::wstring UrlOver(const std::wstring& scheme, const std::wstring& port) const;
    void PutManifest(const std::string& text) { Put(L"files/version.txt", text); }
    std::string Manifest() const { return ReadBytes(PathOf(L"files/version.txt")); }
    void PutUpdate(const std::wstring& name, const std::string& bytes) { Put(L"files/updates/" + name, bytes); }
    void Put(const std::wstring& relative, const std::string& bytes);
    // The same, under exactly this spelling even beside a file whose name differs only
    // in case (which Wine would otherwise open instead): through Wine's Unix namespace.
    void PutExact(const std::wstring& relative, const std::string& bytes);
    // Where PutExact writes: the file under exactly this spelling, through Wine's Unix namespace.
    std::wstring ExactPath(const std::wstring& relative) const;
    // A fault directive of the server ("status 404", "drop 10", "stall 5", ...).
    void Fault(const std::wstring& relative, const std::string& directive);
    void ClearFault(const std::wstring& relative);
    // Has the server sign this site's release with the publisher's tool and key, as the
    // publisher does after changing it (a server started with --publisher only).
    void SignAsPublisher() const;
    // Requests the server logged for paths of this site ending in `suffix`, since the
    // site was made.
    int RequestsFor(const std::string& suffix) const { return static_cast<int>(BytesSentFor(suffix).size()); }
    // The bytes the server sent for each of those requests, in order.
    std::vector<long long> BytesSentFor(const std::string& suffix) const;
    // Those requests as the server logged them; a header not sent is empty.
    struct LoggedRequest {
        long long bytesSent = 0;
        std::string range;
        std::string ifRange;
        std::string acceptEncoding;   // logged by nginx only
        std::string contentEncoding;  // logged by nginx only
    };
    std::vector<LoggedRequest> RequestsLoggedFor(const std::string& suffix) const;
    // Requests for product files (below files/updates/), since the site was made.
    int ProductFileRequests() const;

private:
    std::wstring PathOf(const std::wstring& relative) const;
    // Every request of this site the server logged, with its path, in order.
    std::vector<std::pair<std::string, LoggedRequest>> Logged() const;

    std::wstring root_;
    std::string name_;
    std::size_t logStart_ = 0;
};

// A product folder in the temporary folder, emptied before and after the test.
class ProductFolder {
public:
    // In the temporary folder, or in `under` (ending in a backslash) when given.
    explicit ProductFolder(const std::wstring& leaf = L"", const std::wstring& under = L"");
    ~ProductFolder();
    const std::wstring& Path() const { return path_; }  // ends in a backslash
    std::wstring operator/(const std::wstring& name) const { return path_ + name; }
    void Write(const std::wstring& name, const std::string& bytes) { WriteBytes(path_ + name, bytes); }
    std::string Read(const std::wstring& name) const { return ReadBytes(path_ + name); }
    bool Has(const std::wstring& name) const { return FileExists(path_ + name); }
    // Every file below it but the check's log (which each check adds to: tests of the
    // log read it by name).
    std::vector<std::wstring> Files() const;
    // The same without the parts of downloads kept for resuming.
    std::vector<std::wstring> FilesButKeptParts() const;

private:
    std::wstring path_;
};

// A release as it lies in a product folder: each file's bytes by its name relative to the
// folder, version.txt among them.
using ReleaseFiles = std::map<std::wstring, std::string>;

// The promise every fault ends in: `product` holds wholly the `old` or the `updated`
// release, as its version.txt says, each file of either release that release's bytes
// (or absent where that release has none), and beside them nothing but newversion.txt and
// kept parts. Fails the test for anything else; true for the updated release.
bool ExpectWholeRelease(const ProductFolder& product, const ReleaseFiles& old, const ReleaseFiles& updated);

// The release the fault tables break: a product at release 1.0 with a.dll and b.dll,
// and a site that offers both at 2.0.
class TwoFileRelease {
public:
    static constexpr char kInstalled[] = "1.0\r\nZendral 1.0\r\n";
    static constexpr char kServer[] = "2.0\r\nZendral 2.0\r\na.dll\r\n2.0\r\nb.dll\r\n2.0\r\nend\r\n0\r\n";

    TwoFileRelease();

    // Old or new, wholly, and all of one release; after an update, nothing else is left.
    void ExpectWholeRelease(bool updated) const;

    Site site;
    ProductFolder product;
    HeldFile held;
    const std::string newA = std::string(300000, 'A');
    const std::string newB = std::string(300000, 'B');
};

class ScriptedUi : public UpdateUi {
public:
    std::optional<std::wstring> chosenFile;
    std::vector<std::wstring> messages;
    std::wstring currentFile;
    std::wstring currentVersion = L"Current Version:";

    void ShowMessage(const std::wstring& text) override { messages.push_back(text); }
    std::optional<std::wstring> ChooseVersionFile() override { return chosenFile; }
    void SetCurrentFile(const std::wstring& caption) override { currentFile = caption; }
    void SetCurrentVersion(const std::wstring& caption) override { currentVersion = caption; }

    // What the window answers to a download's progress; unset: go on.
    std::function<bool(std::uint64_t received, std::uint64_t total)> downloadProgress;
    bool ShowDownloadProgress(std::uint64_t received, std::uint64_t total) override {
        return !downloadProgress || downloadProgress(received, total);
    }

    std::function<void()> keepAnswering;
    void KeepAnswering() override {
        if (keepAnswering) keepAnswering();
    }
};

// One whole check, as the button runs it, against `serverUrl`, choosing `chosen`.
struct CheckRun {
    UpdateState state;
    ScriptedUi ui;
    TDownLoadURL download;
    // The publisher's keys to check against; unset: the program's own.
    std::optional<std::vector<PublicKeyPoint>> keys;
    void Run(const std::wstring& serverUrl, const std::wstring& chosen);
};

}  // namespace zendral::test
