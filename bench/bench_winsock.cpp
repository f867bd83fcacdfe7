// bench_winsock: the floor under any WinINet download on this Wine, for comparison
// only: plain HTTP/1.1 GETs over one Winsock connection, each body received into a
// buffer and written with WriteFile in turn, with no WinINet in between. Only what the
// bench needs: http://HOST:PORT/PATH, status 200, a Content-Length.
//   bench_winsock URL FILE BUFFER_KB
//       one file, as TDownLoadURL fetches it (not flushed)
//   bench_winsock --files BASE_URL OUT_FOLDER LIST BUFFER_KB [--flush]
//       every name of LIST (one a line, folders with \) from BASE_URL into OUT_FOLDER,
//       one request after another over one kept-alive connection; with --flush each
//       file is flushed to disk (FlushFileBuffers) before it is closed, as an update
//       must before it may say the file is in.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchCommon.h"

namespace {

struct Failed {
    std::string what;
    unsigned long code;
};

struct Url {
    std::string host, port, path;
};

Url ParseUrl(const std::string& url) {
    const std::size_t hostStart = url.find("//") + 2;
    const std::size_t pathStart = url.find('/', hostStart);
    const std::size_t colon = url.find(':', hostStart);
    if (url.rfind("http://", 0) != 0 || pathStart == std::string::npos || colon > pathStart)
        throw Failed{"only http://HOST:PORT/PATH", 0};
    return {url.substr(hostStart, colon - hostStart), url.substr(colon + 1, pathStart - colon - 1),
            url.substr(pathStart)};
}

void WriteAll(HANDLE file, const char* data, DWORD size) {
    DWORD written = 0;
    if (!WriteFile(file, data, size, &written, nullptr) || written != size) throw Failed{"WriteFile", GetLastError()};
}

class Connection {
public:
    Connection(const Url& url, DWORD bufferSize) : host_(url.host), buffer_(bufferSize) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* address = nullptr;
        if (getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &address) != 0)
            throw Failed{"getaddrinfo", static_cast<unsigned long>(WSAGetLastError())};
        socket_ = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        const bool connected =
            socket_ != INVALID_SOCKET && connect(socket_, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0;
        freeaddrinfo(address);
        if (!connected) throw Failed{"connect", static_cast<unsigned long>(WSAGetLastError())};
    }
    ~Connection() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // GETs `path` into `target`; returns the bytes of the body.
    unsigned long long Get(const std::string& path, const std::wstring& target, bool keepAlive, bool flush) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host_ +
                                    (keepAlive ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
        if (send(socket_, request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size()))
            throw Failed{"send", static_cast<unsigned long>(WSAGetLastError())};
        std::string head;
        std::size_t headEnd = std::string::npos;
        while (headEnd == std::string::npos) {
            const int got = recv(socket_, buffer_.data(), static_cast<int>(buffer_.size()), 0);
            if (got <= 0) throw Failed{"headers", static_cast<unsigned long>(WSAGetLastError())};
            head.append(buffer_.data(), got);
            headEnd = head.find("\r\n\r\n");
        }
        if (head.compare(0, 12, "HTTP/1.1 200") != 0) throw Failed{"status not 200 for " + path, 0};
        const std::size_t lengthAt = head.find("Content-Length: ");
        if (lengthAt == std::string::npos || lengthAt > headEnd) throw Failed{"no Content-Length", 0};
        const unsigned long long total = std::strtoull(head.c_str() + lengthAt + 16, nullptr, 10);

        const HANDLE file =
            CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) throw Failed{"CreateFile", GetLastError()};
        // One request at a time: all that follows the head belongs to this body.
        unsigned long long received = head.size() - headEnd - 4;
        WriteAll(file, head.data() + headEnd + 4, static_cast<DWORD>(received));
        while (received < total) {
            const int got = recv(socket_, buffer_.data(), static_cast<int>(buffer_.size()), 0);
            if (got <= 0) throw Failed{"recv", static_cast<unsigned long>(WSAGetLastError())};
            WriteAll(file, buffer_.data(), static_cast<DWORD>(got));
            received += static_cast<unsigned long long>(got);
        }
        const bool flushed = !flush || FlushFileBuffers(file);
        const DWORD flushError = GetLastError();
        if (!CloseHandle(file)) throw Failed{"CloseHandle", GetLastError()};
        if (!flushed) throw Failed{"FlushFileBuffers", flushError};
        return received;
    }

private:
    std::string host_;
    std::vector<char> buffer_;
    SOCKET socket_ = INVALID_SOCKET;
};

int Run(int argc, wchar_t** argv) {
    const bool many = argc >= 2 && std::wstring(argv[1]) == L"--files";
    if (!(many ? argc == 6 || (argc == 7 && std::wstring(argv[6]) == L"--flush") : argc == 4)) {
        std::fprintf(stderr,
                     "usage: bench_winsock URL FILE BUFFER_KB\n"
                     "       bench_winsock --files BASE_URL OUT_FOLDER LIST BUFFER_KB [--flush]\n");
        return 2;
    }
    const DWORD bufferSize = static_cast<DWORD>(_wtoi(argv[many ? 5 : 3])) * 1024;
    std::vector<std::string> names;
    if (many) {
        std::ifstream list(bench::Narrow(argv[4]));
        for (std::string line; std::getline(list, line);)
            if (!line.empty()) names.push_back(line);
        if (names.empty()) throw Failed{"no names in the list", 0};
    }
    const Url url = ParseUrl(bench::Narrow(argv[2 - (many ? 0 : 1)]));

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) throw Failed{"WSAStartup", 0};
    const bench::Stopwatch clock;
    unsigned long long bytes = 0;
    {
        Connection connection(url, bufferSize);
        if (!many) {
            bytes = connection.Get(url.path, argv[2], false, false);
        } else {
            const std::wstring folder = std::wstring(argv[3]) + L"\\";
            for (const std::string& name : names) {
                std::string path = name;
                for (char& c : path)
                    if (c == '\\') c = '/';
                bytes += connection.Get(url.path + path, folder + std::wstring(name.begin(), name.end()), true,
                                        argc == 7);
            }
        }
    }
    const double seconds = clock.Seconds();
    std::printf("seconds=%.6f bytes=%llu files=%zu peak_working_set=%llu\n", seconds, bytes,
                many ? names.size() : std::size_t{1}, bench::PeakWorkingSet());
    WSACleanup();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        return Run(argc, argv);
    } catch (const Failed& failure) {
        std::fprintf(stderr, "%s (error %lu)\n", failure.what.c_str(), failure.code);
        return 1;
    }
}
