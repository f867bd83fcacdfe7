/*
 * Reads and writes whole files, naming the path in its errors. Both writers open a descriptor and
 * hand it to WriteThroughAndClose, which closes it on success and on failure, so they must not
 * close it again after that call.
 */
#include "KeyFiles.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zendral::publish {

namespace {

// Reads errno, so it must be called right after the failing call, before another one can change
// it.
std::runtime_error SystemError(const std::string& what, const std::filesystem::path& path) {
    return std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

void WriteAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        // write may take fewer bytes than offered: if 4 of 10 are taken, the loop offers the other
        // 6. EINTR means none were taken, so the same bytes go again.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw SystemError("cannot write", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Flushes the bytes to disk; the file is closed whatever fails.
void WriteThroughAndClose(int fd, std::string_view bytes, const std::filesystem::path& path) {
    try {
        WriteAll(fd, bytes, path);
        if (::fsync(fd) != 0) throw SystemError("cannot write", path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Checked because some file systems report a failed write only on close.
    if (::close(fd) != 0) throw SystemError("cannot write", path);
}

}  // namespace

void WriteOwnerOnlyFile(const std::filesystem::path& path, std::string_view bytes) {
    // O_EXCL makes this fail if the path exists, even as a symbolic link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw SystemError("cannot create", path);
    // The mode given to open is masked by the umask; make sure of it.
    if (::fchmod(fd, 0600) != 0) {
        // Built before the close, which could overwrite errno.
        const auto error = SystemError("cannot restrict", path);
        ::close(fd);
        throw error;
    }
    WriteThroughAndClose(fd, bytes, path);
}

void ReplaceFile(const std::filesystem::path& path, std::string_view bytes) {
    // The temporary name is in the same folder, so the rename stays within one file system and
    // swaps the file in one step. O_TRUNC clears a leftover from an interrupted run.
    std::filesystem::path temporary = path;
    temporary += ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw SystemError("cannot create", temporary);
    WriteThroughAndClose(fd, bytes, temporary);
    std::filesystem::rename(temporary, path);
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

PrivateKey LoadPrivateKey(const std::filesystem::path& path) {
    // Outside the try block because its errors already name the path.
    const std::string pem = ReadWholeFile(path);
    try {
        return PrivateKeyFromPem(pem);
    } catch (const std::exception& error) {
        throw std::runtime_error("the private key file " + path.string() + ": " + error.what());
    }
}

}  // namespace zendral::publish
