/*
 * Puts real files, processes and server traffic behind the fixtures of the update tests. A Site
 * and a ProductFolder each take a folder named after the running test, clear it when built and
 * remove it at the end, so both must be made inside a test. The site is filled by writing straight
 * into the server's document root, and what clients asked for is read back from the server's log.
 * The holders, the running program and the disk filler bring about the conditions an update can
 * run into, and ExpectWholeRelease then judges the product folder by the bytes on disk.
 */
#include "TestEnvironment_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "PublicKeyFile.h"

namespace zendral::test {

// An unset and an empty variable both throw, so a run set up wrongly stops here and not at some
// odd path later. Each byte becomes one wide character without decoding, which suits ASCII values.
std::wstring Env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) throw std::runtime_error(std::string("test environment lacks ") + name);
    return std::wstring(value, value + std::strlen(value));
}

// Relies on Wine's Z: drive showing the Unix root. The path has to be absolute: without a leading
// slash, "Z:name" would be relative to the current folder of that drive.
std::wstring WinePathOf(const std::wstring& unixPath) {
    std::wstring path = L"Z:" + unixPath;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    // The cast keeps the low eight bits: U+00E9 becomes the byte E9, while a character above
    // U+00FF loses its upper part.
    for (const wchar_t c : text) narrow += static_cast<char>(c);
    return narrow;
}

std::wstring Capitals(std::wstring path) {
    std::transform(path.begin(), path.end(), path.begin(), [](wchar_t c) { return c >= L'a' && c <= L'z' ? c - 32 : c; });
    return path;
}

std::string PatternBytes(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    // Unsigned arithmetic wraps, so any seed, a negative one too, gives a defined start. Seed 0
    // starts at state 1; the first step makes that 1103527590, whose top byte is 65, so the first
    // byte is 'A'.
    unsigned state = static_cast<unsigned>(seed) * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat quickly: its
        // lowest byte comes round again after 256 steps.
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Replaces whatever the file held. Sharing nothing, it throws when someone else has the file open
// for reading or writing; empty bytes leave an empty file.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write a test file");
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        // WriteFile counts in a DWORD, so a long string goes out in pieces of at most 16 MiB: 40
        // MiB as 16, 16 and 8.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 24));
        if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr)) break;
        done += wrote;
    }
    // Closed before the length is checked, so that the throw below doesn't leave the file open.
    CloseHandle(file);
    if (done != bytes.size()) throw std::runtime_error("short write of a test file");
}

std::string ReadBytes(const std::wstring& path) {
    // Shares everything, so a file that others are still writing, such as the server's log, can be
    // read.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A marker and not an empty string, so that a comparison tells an absent file from an empty
    // one.
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

FileIdentity IdentityAt(const std::wstring& path) {
    // Asking for attributes alone gets past the sharing mode of other openers, so a file held by a
    // test can be identified too.
    const UniqueFileHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(GetFileInformationByHandle(file.Get(), &info))
        << "no file at " << std::string(path.begin(), path.end());
    // Windows hands out number and size in two halves each: high 1 and low 5 make 4294967301.
    // After a failed query all of them are zero.
    return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
            (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow};
}

// The folder must end in a backslash, since names are appended as they are. More than one name
// comes back when hard links lead to the same file, none when it is gone.
std::vector<std::wstring> NamesOf(const std::wstring& folder, const FileIdentity& identity) {
    std::vector<std::wstring> names = ListFiles(folder);
    std::erase_if(names, [&](const std::wstring& name) { return !(IdentityAt(folder + name) == identity); });
    return names;
}

void RunningProgram::Start(const std::wstring& path) {
    // An earlier program is ended first, as its handle would be replaced below.
    Stop();
    // No standard handles: under Wine they would be the test run's own output pipe, which
    // its runner reads until every writer has closed it.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION started{};
    // CreateProcessW may write into its command line, so it gets a buffer of its own; the quotes
    // keep a path with spaces one argument.
    std::wstring commandLine = L"\"" + path + L"\"";
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                        &startup, &started)) {
        ADD_FAILURE() << "cannot start " << std::string(path.begin(), path.end()) << ", error " << GetLastError();
        return;
    }
    CloseHandle(started.hThread);
    // Owned from here on, so that the program is stopped even if the wait below gives up.
    process_.Reset(started.hProcess);
    // Its file can't be opened for writing once it is mapped as the program's image.
    for (int attempt = 0; attempt < 500; ++attempt) {
        // A probe that changes nothing, as it opens an existing file and writes no byte. While it
        // succeeds the image isn't held yet; 500 tries 10 ms apart allow about five seconds.
        const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
        if (!file) return;
        Sleep(10);
    }
    ADD_FAILURE() << "the started program's file is not held";
}

bool RunningProgram::Running() const {
    // A process handle is signalled once the process has ended, so a wait of zero that times out
    // means it still runs.
    return process_ && WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT;
}

void RunningProgram::Stop() {
    if (!process_) return;
    TerminateProcess(process_.Get(), 1);
    // TerminateProcess returns before the process is gone. Without this wait, a test could go on
    // while the program's file is still held.
    WaitForSingleObject(process_.Get(), INFINITE);
    process_.Reset();
}

std::string RunningProductBytes() {
    const std::string unixPath = ZU_RUNNING_PRODUCT;
    return ReadBytes(WinePathOf(std::wstring(unixPath.begin(), unixPath.end())));
}

namespace {
unsigned long long FreeOn(const std::wstring& folder) {
    // Stays zero if the query fails, which ends the loop in Fill at once.
    ULARGE_INTEGER free{};
    GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr);
    return free.QuadPart;
}
}  // namespace

unsigned long long DiskFiller::Fill(const std::wstring& path, unsigned long long leave) {
    Remove();
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\') + 1);
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) {
        ADD_FAILURE() << "cannot create the filler, error " << GetLastError();
        return FreeOn(folder);
    }
    // Remembered only once the file is created, so Remove doesn't delete a file this object failed
    // to open.
    path_ = path;
    const std::string chunk(1 << 20, '\0');
    // The free space is measured again after each write, as the file system's own records and
    // other programs use some too. With 2.5 MiB free and 1 MiB to leave, it writes 1 MiB, then
    // half of one.
    for (unsigned long long free = FreeOn(folder); free > leave; free = FreeOn(folder)) {
        DWORD written = 0;
        const auto size = static_cast<DWORD>(std::min<unsigned long long>(chunk.size(), free - leave));
        if (!WriteFile(file.Get(), chunk.data(), size, &written, nullptr) || written == 0) break;
    }
    return FreeOn(folder);
}

void DiskFiller::Remove() {
    if (!path_.empty()) DeleteFileW(path_.c_str());
    // Forgetting the path makes a second call, such as the destructor's, do nothing.
    path_.clear();
}

TimedHold::TimedHold(const std::wstring& path, From from, unsigned holdMs) {
    // Opened at once when the hold is to start now; else as soon as no writer has it open
    // (this open, sharing only reading, fails while one does).
    UniqueFileHandle now;
    // Opened on the caller's thread, so the hold is in place when the constructor returns.
    if (from == From::Now) {
        now.Reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(now.Valid()) << "cannot hold the file, error " << GetLastError();
        taken_ = now.Valid();
    }
    // The path is copied because the thread outlives the constructor's argument, and the handle
    // moves into the lambda, which keeps the file open until the thread is done.
    thread_ = std::thread([this, path, holdMs, held = std::move(now)]() mutable {
        while (!held && !stop_) {
            held.Reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
            if (!held) Sleep(1);
        }
        // Set before the waiting starts, so a test can watch for the hold while it lasts; it stays
        // true afterwards.
        taken_ = held.Valid();
        const ULONGLONG start = GetTickCount64();
        while (!stop_ && GetTickCount64() - start < holdMs) Sleep(5);
    });
}

TimedHold::~TimedHold() {
    // Must come before the join, which would otherwise last the rest of the hold, or forever if
    // the file could never be opened.
    stop_ = true;
    thread_.join();
}

void HeldFile::Hold(const std::wstring& path, DWORD sharing) {
    // The new handle is opened before Reset closes the earlier one, so holding the same file twice
    // works only if both sharing modes allow it.
    handle_.Reset(CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(handle_.Valid()) << "cannot hold the file, error " << GetLastError();
}

void HeldFile::Make(const std::wstring& path, DWORD sharing) {
    // Deleting on close needs the DELETE right, and anyone opening the file meanwhile has to share
    // deletion. A file already there is taken over, and goes as well.
    handle_.Reset(CreateFileW(path.c_str(), GENERIC_READ | DELETE, sharing, nullptr, OPEN_ALWAYS,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    EXPECT_TRUE(handle_.Valid()) << "cannot make the held file, error " << GetLastError();
}

// True for a folder too.
bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void MakeFolders(const std::wstring& path) {
    // Starts behind the drive's root: "C:\a\b" makes "C:\a" at 4 and "C:\a\b" at 6. Folders that
    // exist already make the call fail, which is ignored. The path must use backslashes.
    for (std::size_t i = 3; i <= path.size(); ++i)
        if (i == path.size() || path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
}

// Failures are ignored, so a path that doesn't exist is fine, and a file still held open stays
// behind together with its folders.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                // DeleteFileW refuses a read-only file, so the attributes are reset first.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        // The search keeps the folder open, so it has to end before the folder can be removed.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

namespace {
// Carries two paths down: the folder to search, ending in a backslash, and the same place relative
// to the start. A file x in subfolder s is listed as "s\x". Folders themselves aren't listed, so
// an empty one goes unnoticed.
void CollectFiles(const std::wstring& folder, const std::wstring& prefix, std::vector<std::wstring>& out) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            CollectFiles(folder + name + L"\\", prefix + name + L"\\", out);
        else
            out.push_back(prefix + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

std::string TestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // The name serves as a folder and as part of a URL. Parameterized tests have slashes in
    // theirs: suite "Faults/Check" and test "Runs/3" give "Faults_Check_Runs_3".
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
}  // namespace

std::vector<std::wstring> ListFiles(const std::wstring& folder) {
    std::vector<std::wstring> files;
    CollectFiles(folder, L"", files);
    std::sort(files.begin(), files.end());
    return files;
}

PublicKeyPoint ReadPublicKeyFile(const std::wstring& path) { return ParsePublicKeyFile(ReadBytes(path)); }

Site::Site() : name_(TestName()) {
    root_ = Env("ZU_WWW_ROOT_WIN") + L"\\" + Wide(name_);
    // Lines logged before this point belong to earlier tests and are skipped by Logged. The
    // existence check matters: the marker ReadBytes returns for an absent file would count as nine
    // bytes of log.
    if (std::getenv("ZU_SERVER_LOG") && FileExists(WinePathOf(Env("ZU_SERVER_LOG"))))
        logStart_ = ReadBytes(WinePathOf(Env("ZU_SERVER_LOG"))).size();
    RemoveTree(root_);
    MakeFolders(root_ + L"\\files\\updates");
}

Site::~Site() { RemoveTree(root_); }

std::wstring Site::Url() const { return UrlOver(L"http", Env("ZU_HTTP_PORT")); }

std::wstring Site::UrlOver(const std::wstring& scheme, const std::wstring& port) const {
    // With https a client compares this host with the server's certificate, so changing it can
    // break the connection.
    const std::wstring host = scheme == L"https" ? L"localhost" : L"127.0.0.1";
    return scheme + L"://" + host + L":" + port + L"/" + Wide(name_) + L"/";
}

std::wstring Site::PathOf(const std::wstring& relative) const {
    std::wstring path = root_ + L"\\" + relative;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

void Site::Put(const std::wstring& relative, const std::string& bytes) {
    const std::wstring path = PathOf(relative);
    MakeFolders(path.substr(0, path.find_last_of(L'\\')));
    WriteBytes(path, bytes);
}

std::wstring Site::ExactPath(const std::wstring& relative) const {
    // The rewriting below just cuts off the drive letter, which gives a right Unix path for Z:
    // alone.
    if (root_.rfind(L"Z:", 0) != 0) throw std::runtime_error("the site is not on the Unix file system");
    std::wstring path = L"\\\\?\\unix" + root_.substr(2) + L"\\" + relative;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

void Site::PutExact(const std::wstring& relative, const std::string& bytes) { WriteBytes(ExactPath(relative), bytes); }

// The directive is a file beside the one it concerns, "a.dll.fault" for "a.dll", and stays until
// ClearFault or the end of the site.
void Site::Fault(const std::wstring& relative, const std::string& directive) { Put(relative + L".fault", directive); }

void Site::SignAsPublisher() const {
    // Any answer but 200 fails the download, and with it the caller.
    DownloadOptions request;
    request.url = Url() + L".publisher-sign";
    // Beside the site's folder and not inside it, so the answer doesn't become one of the served
    // files. The destructor's clearing doesn't reach it, hence the deletion below.
    request.target = root_ + L".signed";
    // The server answers once it has signed every file: a large release on a loaded machine takes a while.
    request.stallTimeoutMs = 180'000;
    TDownLoadURL().ExecuteTarget(request);
    DeleteFileW(request.target.c_str());
}

void Site::ClearFault(const std::wstring& relative) {
    std::wstring path = root_ + L"\\" + relative + L".fault";
    std::replace(path.begin(), path.end(), L'/', L'\\');
    DeleteFileW(path.c_str());
}

namespace {
// The value of a string field in one line of the server's JSON log; empty for null.
std::string LoggedString(const std::string& line, const std::string& field) {
    // The key takes in the value's opening quote, so null or an absent field isn't found. Its own
    // leading quote keeps "range" from matching inside "if_range".
    const std::string key = "\"" + field + "\": \"";
    std::size_t at = line.find(key);
    if (at == std::string::npos) return {};
    std::string value;
    for (at += key.size(); at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '\\' && at + 1 < line.size()) ++at;  // header values are ASCII: \" and \\ only
        value.push_back(line[at]);
    }
    return value;
}
}  // namespace

std::vector<std::pair<std::string, Site::LoggedRequest>> Site::Logged() const {
    // The server logs a request once it has answered it, so a client can be done with an
    // answer before its line is written: the log is read once it stopped growing.
    const std::wstring logPath = WinePathOf(Env("ZU_SERVER_LOG"));
    std::string log = ReadBytes(logPath);
    // Two equal readings 20 ms apart count as settled. After 100 rounds, some two seconds of
    // sleep, the last reading is used as it is.
    for (int wait = 0; wait < 100; ++wait) {
        Sleep(20);
        std::string again = ReadBytes(logPath);
        if (again == log) break;
        log = std::move(again);
    }
    // One JSON object a line: {"method": ..., "path": "/<site>/files/...", ..., "bytes_sent": N, ...}
    const std::string needle = "\"/" + name_ + "/";
    std::vector<std::pair<std::string, LoggedRequest>> requests;
    for (std::size_t start = logStart_; start < log.size();) {
        std::size_t stop = log.find('\n', start);
        // A last line without a newline still counts.
        if (stop == std::string::npos) stop = log.size();
        const std::string line = log.substr(start, stop - start);
        const std::size_t at = line.find(needle);
        const std::size_t bytes = line.find("\"bytes_sent\":");
        if (at != std::string::npos && bytes != std::string::npos) {
            const std::size_t close = line.find('"', at + 1);
            // The match begins at the quote, so the path lies between it and the closing one:
            // quotes at 10 and 15 enclose four characters. The 13 is the length of "bytes_sent"
            // with its quotes and colon; atoll skips the blank after it.
            requests.emplace_back(line.substr(at + 1, close - at - 1),
                                  LoggedRequest{std::atoll(line.c_str() + bytes + 13), LoggedString(line, "range"),
                                                LoggedString(line, "if_range"), LoggedString(line, "accept_encoding"),
                                                LoggedString(line, "content_encoding")});
        }
        start = stop + 1;
    }
    return requests;
}

// Compares endings only, so "a.dll" also finds "data.dll"; a leading slash narrows it to the whole
// name. Each call reads the log afresh and so waits at least 20 ms.
std::vector<Site::LoggedRequest> Site::RequestsLoggedFor(const std::string& suffix) const {
    std::vector<LoggedRequest> requests;
    for (const auto& [path, request] : Logged())
        if (path.ends_with(suffix)) requests.push_back(request);
    return requests;
}

std::vector<long long> Site::BytesSentFor(const std::string& suffix) const {
    std::vector<long long> sent;
    for (const LoggedRequest& request : RequestsLoggedFor(suffix)) sent.push_back(request.bytesSent);
    return sent;
}

int Site::ProductFileRequests() const {
    const std::string updates = "/" + name_ + "/files/updates/";
    int count = 0;
    // The comparison adds 1 or 0. Requests count whatever the server answered.
    for (const auto& [path, request] : Logged()) count += path.starts_with(updates);
    return count;
}

ProductFolder::ProductFolder(const std::wstring& leaf, const std::wstring& under) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its result in a backslash, so the name can follow directly. Two folders in
    // one test need different leaves or parents, or the second empties the first.
    path_ = (under.empty() ? std::wstring(temp) : under) + L"zu-" + Wide(TestName()) + leaf;
    RemoveTree(path_);
    MakeFolders(path_);
    // Added last, as RemoveTree and MakeFolders were given the path without it; the destructor
    // takes it off again.
    path_ += L"\\";
}

std::vector<std::wstring> ProductFolder::Files() const {
    std::vector<std::wstring> files = ListFiles(path_);
    std::erase(files, L"zupdate.log");
    return files;
}

std::vector<std::wstring> ProductFolder::FilesButKeptParts() const {
    std::vector<std::wstring> files = Files();
    // Kept parts and their records wait in the staging folder; a backup there is no kept part.
    std::erase_if(files, [](const std::wstring& name) {
        return name.starts_with(L"zupdate.staging\\") && (name.ends_with(L".part") || name.ends_with(L".part.info"));
    });
    return files;
}

ProductFolder::~ProductFolder() { RemoveTree(path_.substr(0, path_.size() - 1)); }

// Installed files are five bytes and offered ones 300000, so a mixed or cut-off file shows in its
// size as well as its bytes.
TwoFileRelease::TwoFileRelease() {
    product.Write(L"version.txt", kInstalled);
    product.Write(L"a.dll", "old a");
    product.Write(L"b.dll", "old b");
    site.PutManifest(kServer);
    site.PutUpdate(L"a.dll", newA);
    site.PutUpdate(L"b.dll", newB);
}

bool ExpectWholeRelease(const ProductFolder& product, const ReleaseFiles& old, const ReleaseFiles& updated) {
    const std::string manifest = product.Read(L"version.txt");
    // version.txt alone decides which release the rest is held to. Both maps must contain it, or
    // at() throws. If it fits neither, the files are checked against the old release.
    const bool isUpdated = manifest == updated.at(L"version.txt");
    const ReleaseFiles& release = isUpdated ? updated : old;
    if (!isUpdated) {
        EXPECT_TRUE(manifest == old.at(L"version.txt")) << "version.txt of neither release";
    }
    // Sizes and names only, on a failure: the bytes may be megabytes.
    for (const ReleaseFiles* either : {&old, &updated})
        for (const auto& [name, bytes] : *either) {
            const auto expected = release.find(name);
            // The name belongs to the other release alone, so the file must be absent: not yet
            // added, or already removed.
            if (expected == release.end()) {
                EXPECT_FALSE(product.Has(name)) << Narrow(name) << " is not of this release";
                continue;
            }
            // An absent file reads as the marker of ReadBytes and so fails the comparison,
            // reported as 9 bytes.
            const std::string found = product.Read(name);
            EXPECT_TRUE(found == expected->second) << Narrow(name) << " differs from its " << (isUpdated ? "new" : "old")
                                                   << " version: " << found.size() << " bytes, expected "
                                                   << expected->second.size();
        }
    for (const std::wstring& file : product.FilesButKeptParts())
        EXPECT_TRUE(file == L"newversion.txt" || old.contains(file) || updated.contains(file))
            << "left behind: " << Narrow(file);
    return isUpdated;
}

void TwoFileRelease::ExpectWholeRelease(bool updated) const {
    // Qualified because this method hides the free function of the same name.
    EXPECT_EQ(test::ExpectWholeRelease(product, {{L"version.txt", kInstalled}, {L"a.dll", "old a"}, {L"b.dll", "old b"}},
                                       {{L"version.txt", kServer}, {L"a.dll", newA}, {L"b.dll", newB}}),
              updated);
    // Stricter than the shared check, which lets newversion.txt and kept parts pass: a finished
    // update has to have cleared those too.
    if (updated) {
        EXPECT_EQ(product.Files(), (std::vector<std::wstring>{L"a.dll", L"b.dll", L"version.txt"}));
    }
}

void CheckRun::Run(const std::wstring& serverUrl, const std::wstring& chosen) {
    // Set before the click, during which the check can ask for it. State, window and download
    // outlast the run, so messages of repeated runs add up.
    ui.chosenFile = chosen;
    // An empty list of keys is still a list, and is passed on; the program's own keys come in only
    // when none was set.
    UpdateCheck check = keys ? UpdateCheck(state, ui, download, serverUrl, *keys)
                             : UpdateCheck(state, ui, download, serverUrl);
    check.SetStallTimeout(3000);
    check.CheckMeClick();
}

}  // namespace zendral::test
