#pragma once
// Asking a volume for its free space costs a good part of a millisecond under Wine; a
// release of thousands of small files would ask before each. The gauge keeps the last
// answer for a moment and takes off what the downloads let through since, so that a
// file that plainly fits is let through without asking. Whatever does not plainly fit
// is asked afresh: a refusal always rests on a fresh answer.
#include <cstdint>
#include <optional>
#include <string>

namespace zendral {

class FreeSpaceGauge {
public:
    // How long an answer stands; others may write to the volume meanwhile, which a full
    // disk found by a write still catches.
    static constexpr std::uint64_t kAnswerLifeMs = 2000;
    // What a file takes beyond its bytes is rounded up to this (clusters, its entry).
    static constexpr std::uint64_t kAllocationUnit = 64 * 1024;

    // Whether `needed` bytes fit on the volume of `folder` by the last answer, without
    // asking; when they do, they are counted as taken.
    bool Fits(const std::wstring& folder, std::uint64_t needed, std::uint64_t nowMs);
    // A fresh answer for the volume of `folder`: `available` bytes at `nowMs` (nothing
    // when it could not say). The bytes `needed` that prompted it are counted as taken.
    void Answered(const std::wstring& folder, std::optional<std::uint64_t> available, std::uint64_t needed,
                  std::uint64_t nowMs);

private:
    std::wstring folder_;  // the answer is this folder's volume's
    std::optional<std::uint64_t> left_;
    std::uint64_t answeredAtMs_ = 0;
};

}  // namespace zendral
