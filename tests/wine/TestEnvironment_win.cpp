#include "TestEnvironment_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "PublicKeyFile.h"

namespace zendral::test {

std::wstring Env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) throw std::runtime_error(std::string("test environment lacks ") + name);
    return std::wstring(value, value + std::strlen(value));
}

std::wstring WinePathOf(const std::wstring& unixPath) {
    std::wstring path = L"Z:" + unixPath;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write a test file");
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 24));
        if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr)) break;
        done += wrote;
    }
    CloseHandle(file);
    if (done != bytes.size()) throw std::runtime_error("short write of a test file");
}

std::string ReadBytes(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

void HeldFile::Hold(const std::wstring& path, DWORD sharing) {
    handle_.Reset(CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(handle_.Valid()) << "cannot hold the file, error " << GetLastError();
}

void HeldFile::Make(const std::wstring& path, DWORD sharing) {
    handle_.Reset(CreateFileW(path.c_str(), GENERIC_READ | DELETE, sharing, nullptr, OPEN_ALWAYS,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    EXPECT_TRUE(handle_.Valid()) << "cannot make the held file, error " << GetLastError();
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void MakeFolders(const std::wstring& path) {
    for (std::size_t i = 3; i <= path.size(); ++i)
        if (i == path.size() || path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
}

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
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

namespace {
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
    if (std::getenv("ZU_SERVER_LOG") && FileExists(WinePathOf(Env("ZU_SERVER_LOG"))))
        logStart_ = ReadBytes(WinePathOf(Env("ZU_SERVER_LOG"))).size();
    RemoveTree(root_);
    MakeFolders(root_ + L"\\files\\updates");
}

Site::~Site() { RemoveTree(root_); }

std::wstring Site::Url() const { return UrlOver(L"http", Env("ZU_HTTP_PORT")); }

std::wstring Site::UrlOver(const std::wstring& scheme, const std::wstring& port) const {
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
    if (root_.rfind(L"Z:", 0) != 0) throw std::runtime_error("the site is not on the Unix file system");
    std::wstring path = L"\\\\?\\unix" + root_.substr(2) + L"\\" + relative;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

void Site::PutExact(const std::wstring& relative, const std::string& bytes) { WriteBytes(ExactPath(relative), bytes); }

void Site::Fault(const std::wstring& relative, const std::string& directive) { Put(relative + L".fault", directive); }

void Site::SignAsPublisher() const {
    // Any answer but 200 fails the download, and with it the caller.
    DownloadOptions request;
    request.url = Url() + L".publisher-sign";
    request.target = root_ + L".signed";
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

std::vector<Site::LoggedRequest> Site::RequestsLoggedFor(const std::string& suffix) const {
    // One JSON object a line: {"method": ..., "path": "/<site>/files/...", ..., "bytes_sent": N, ...}
    const std::string log = ReadBytes(WinePathOf(Env("ZU_SERVER_LOG"))).substr(logStart_);
    const std::string needle = "\"/" + name_ + "/";
    std::vector<LoggedRequest> requests;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t stop = log.find('\n', start);
        if (stop == std::string::npos) stop = log.size();
        const std::string line = log.substr(start, stop - start);
        const std::size_t at = line.find(needle);
        const std::size_t bytes = line.find("\"bytes_sent\":");
        if (at != std::string::npos && bytes != std::string::npos) {
            const std::size_t close = line.find('"', at + 1);
            const std::string path = line.substr(at + 1, close - at - 1);
            if (path.ends_with(suffix))
                requests.push_back({std::atoll(line.c_str() + bytes + 13), LoggedString(line, "range"),
                                    LoggedString(line, "if_range")});
        }
        start = stop + 1;
    }
    return requests;
}

std::vector<long long> Site::BytesSentFor(const std::string& suffix) const {
    std::vector<long long> sent;
    for (const LoggedRequest& request : RequestsLoggedFor(suffix)) sent.push_back(request.bytesSent);
    return sent;
}

int Site::ProductFileRequests() const {
    const std::string log = ReadBytes(WinePathOf(Env("ZU_SERVER_LOG"))).substr(logStart_);
    const std::string needle = "\"/" + name_ + "/files/updates/";
    int count = 0;
    for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++count;
    return count;
}

ProductFolder::ProductFolder(const std::wstring& leaf) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"zu-" + Wide(TestName()) + leaf;
    RemoveTree(path_);
    MakeFolders(path_);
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

TwoFileRelease::TwoFileRelease() {
    product.Write(L"version.txt", kInstalled);
    product.Write(L"a.dll", "old a");
    product.Write(L"b.dll", "old b");
    site.PutManifest(kServer);
    site.PutUpdate(L"a.dll", newA);
    site.PutUpdate(L"b.dll", newB);
}

void TwoFileRelease::ExpectWholeRelease(bool updated) const {
    EXPECT_EQ(product.Read(L"version.txt"), updated ? kServer : kInstalled);
    EXPECT_EQ(product.Read(L"a.dll"), updated ? newA : "old a");
    EXPECT_EQ(product.Read(L"b.dll"), updated ? newB : "old b");
    if (updated) {
        EXPECT_EQ(product.Files(), (std::vector<std::wstring>{L"a.dll", L"b.dll", L"version.txt"}));
        return;
    }
    for (const std::wstring& file : product.FilesButKeptParts())
        EXPECT_TRUE(file == L"version.txt" || file == L"newversion.txt" || file == L"a.dll" || file == L"b.dll")
            << "left behind: " << std::string(file.begin(), file.end());
}

void CheckRun::Run(const std::wstring& serverUrl, const std::wstring& chosen) {
    ui.chosenFile = chosen;
    UpdateCheck check = keys ? UpdateCheck(state, ui, download, serverUrl, *keys)
                             : UpdateCheck(state, ui, download, serverUrl);
    check.SetStallTimeout(3000);
    check.CheckMeClick();
}

}  // namespace zendral::test
