#pragma once
// The two kinds of error that manifest and release-number reading raise, and the
// download failure. Callers turn every one of them into a fixed message.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace zendral {

// A failed file operation, carrying the system's (or the file layer's) error code.
class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(unsigned long code);
    unsigned long Code() const noexcept { return code_; }

private:
    unsigned long code_;
};

// The text for an error code: the system's, or the file layer's own below.
std::string InOutErrorMessage(unsigned long code);

// A text that is not a release number.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A download that did not deliver the whole resource.
class EDownloadError : public std::runtime_error {
public:
    // `status`: the server's answer, when the download failed on it; else 0.
    explicit EDownloadError(const std::string& what, unsigned status = 0) : std::runtime_error(what), status_(status) {}
    unsigned Status() const noexcept { return status_; }

private:
    unsigned status_;
};

// A download whose answer is longer, or of another length, than its options allow:
// no fault of the line, but of the server.
class EDownloadRefused : public EDownloadError {
public:
    using EDownloadError::EDownloadError;
};

// A download stopped on request (the window is closing): not a fault to report.
class EDownloadCancelled : public EDownloadError {
public:
    EDownloadCancelled() : EDownloadError("the download was cancelled") {}
};

// Less free space on a volume than a download of a known size needs, found before
// anything of it was written: "not enough free space: N MB needed, M MB free".
class ENotEnoughSpace : public std::runtime_error {
public:
    ENotEnoughSpace(std::uint64_t needed, std::uint64_t available);
};

// Whether a system error code says that the disk is full.
bool IsDiskFull(unsigned long code) noexcept;

// The file layer's own codes, beside the system's.
namespace io_code {
constexpr unsigned long InvalidFilename = 3;  // a path too long to name
constexpr unsigned long FileNotOpen = 103;
constexpr unsigned long FileNotOpenForInput = 104;
}  // namespace io_code

}  // namespace zendral
