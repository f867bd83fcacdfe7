// bench_winsock URL FILE BUFFER_KB: the floor under any WinINet download on this Wine,
// for comparison only: one plain HTTP/1.1 GET over Winsock, the body received into a
// buffer and written with WriteFile in turn, as TDownLoadURL does, but with no WinINet
// in between. Only what the bench needs: http://HOST:PORT/PATH, status 200, a
// Content-Length.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchCommon.h"

namespace {

int Fail(const char* what, unsigned long code) {
    std::fprintf(stderr, "%s (error %lu)\n", what, code);
    return 1;
}

bool WriteAll(HANDLE file, const char* data, DWORD size) {
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_winsock http://HOST:PORT/PATH FILE BUFFER_KB\n");
        return 2;
    }
    const std::string url = bench::Narrow(argv[1]);
    const std::size_t hostStart = url.find("//") + 2;
    const std::size_t pathStart = url.find('/', hostStart);
    const std::size_t colon = url.find(':', hostStart);
    if (url.rfind("http://", 0) != 0 || pathStart == std::string::npos || colon > pathStart)
        return Fail("only http://HOST:PORT/PATH", 0);
    const std::string host = url.substr(hostStart, colon - hostStart);
    const std::string port = url.substr(colon + 1, pathStart - colon - 1);
    const std::string path = url.substr(pathStart);
    const DWORD bufferSize = static_cast<DWORD>(_wtoi(argv[3])) * 1024;

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return Fail("WSAStartup", 0);
    const bench::Stopwatch clock;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* address = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &address) != 0) return Fail("getaddrinfo", WSAGetLastError());
    const SOCKET sock = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (sock == INVALID_SOCKET || connect(sock, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0)
        return Fail("connect", WSAGetLastError());
    freeaddrinfo(address);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    if (send(sock, request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size()))
        return Fail("send", WSAGetLastError());

    std::vector<char> buffer(bufferSize);
    std::string head;
    std::size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos) {
        const int got = recv(sock, buffer.data(), static_cast<int>(bufferSize), 0);
        if (got <= 0) return Fail("headers", WSAGetLastError());
        head.append(buffer.data(), got);
        headEnd = head.find("\r\n\r\n");
    }
    if (head.compare(0, 12, "HTTP/1.1 200") != 0) return Fail("status not 200", 0);
    const std::size_t lengthAt = head.find("Content-Length: ");
    if (lengthAt == std::string::npos || lengthAt > headEnd) return Fail("no Content-Length", 0);
    const unsigned long long total = std::strtoull(head.c_str() + lengthAt + 16, nullptr, 10);

    const HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail("CreateFile", GetLastError());
    unsigned long long received = head.size() - headEnd - 4;
    if (!WriteAll(file, head.data() + headEnd + 4, static_cast<DWORD>(received))) return Fail("WriteFile", GetLastError());
    while (received < total) {
        const int got = recv(sock, buffer.data(), static_cast<int>(bufferSize), 0);
        if (got <= 0) return Fail("recv", WSAGetLastError());
        if (!WriteAll(file, buffer.data(), static_cast<DWORD>(got))) return Fail("WriteFile", GetLastError());
        received += static_cast<unsigned long long>(got);
    }
    const bool closed = CloseHandle(file);
    closesocket(sock);
    const double seconds = clock.Seconds();
    if (!closed) return Fail("CloseHandle", GetLastError());
    std::printf("seconds=%.6f bytes=%llu peak_working_set=%llu\n", seconds, received, bench::PeakWorkingSet());
    WSACleanup();
    return 0;
}
