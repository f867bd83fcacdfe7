// The update journal, read as hostile input: a text either decodes to entries whose
// names are all safe and relative to the product folder, or is refused; what decodes
// writes back to the very same text in its own format; and a journal written from any names reads back
// exactly when every name is one a commit could have written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FileNames.h"
#include "FuzzCheck.h"
#include "FuzzText.h"
#include "Journal.h"

namespace {

using zendral::JournalEntry;

bool MayStandInAJournal(const std::vector<JournalEntry>& entries, std::size_t at) {
    const bool manifest = at + 1 == entries.size() && entries[at].name == zendral::own_files::kInstalledManifest;
    return manifest || zendral::IsSafeProductFileName(entries[at].name);
}

void CheckDecoded(std::string_view text) {
    std::string reason;
    zendral::JournalLayout layout{};
    const auto entries = zendral::DecodeJournal(text, &reason, &layout);
    if (!entries) {
        FUZZ_CHECK(!reason.empty());
        return;
    }
    for (std::size_t i = 0; i < entries->size(); ++i) FUZZ_CHECK(MayStandInAJournal(*entries, i));
    FUZZ_CHECK(zendral::EncodeJournal(*entries, layout) == text);
    FUZZ_CHECK(zendral::IsDoneMarkOf(zendral::DoneMarkFor(text), text));
}

// Names from the input's lines, with identities from its bytes.
void CheckWritten(const std::uint8_t* data, std::size_t size) {
    std::vector<JournalEntry> entries;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != '\n') continue;
        JournalEntry entry;
        entry.name = WideFromFuzzBytes(data + start, i - start);
        entry.hadPrevious = (i - start) % 2;
        entry.previous = {i, start, size};
        entry.next = {size - i, ~std::uint64_t{0} - start, i * 7};
        entries.push_back(std::move(entry));
        start = i + 1;
    }
    bool allSafe = true;
    for (std::size_t i = 0; i < entries.size(); ++i) allSafe = allSafe && MayStandInAJournal(entries, i);
    for (const auto layout : {zendral::JournalLayout::Staged, zendral::JournalLayout::BesideTarget}) {
        zendral::JournalLayout read{};
        const auto decoded = zendral::DecodeJournal(zendral::EncodeJournal(entries, layout), nullptr, &read);
        FUZZ_CHECK(decoded.has_value() == allSafe);
        if (decoded) FUZZ_CHECK(*decoded == entries && read == layout);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckDecoded(std::string_view(reinterpret_cast<const char*>(data), size));
    CheckWritten(data, size);
    return 0;
}
