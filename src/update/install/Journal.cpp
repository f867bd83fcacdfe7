#include "Journal.h"

#include <stdexcept>

#include "FileNames.h"
#include "Hex.h"
#include "Utf8.h"

namespace zendral {

namespace {

// The format number says where the helper files lie (JournalLayout) and how files are
// identified (IdentityKind); format 1 had no identities and is refused as damaged.
constexpr std::string_view kBesideTargetHeader = "ZENDRAL-UPDATE-JOURNAL 2\n";
constexpr std::string_view kStagedHeader = "ZENDRAL-UPDATE-JOURNAL 3\n";
constexpr std::string_view kStagedByContentHeader = "ZENDRAL-UPDATE-JOURNAL 4\n";
constexpr std::string_view kTrailer = "END ";
constexpr std::string_view kDoneHeader = "ZENDRAL-UPDATE-DONE ";

// Guards against damage, not against forgery: the names are checked on reading anyway.
std::uint64_t Fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Fields are separated by tabs and entries end in a line feed: neither can stand in a
// safe name.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t stop = text.find(separator, start);
        parts.push_back(text.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start));
        if (stop == std::string_view::npos) return parts;
        start = stop + 1;
    }
}

// By number: volume, index, size. By content: volume, size, digest.
std::string IdentityFields(const FileIdentity& id, IdentityKind kind) {
    if (kind == IdentityKind::Content) return Uint64ToHex(id.volume) + '\t' + Uint64ToHex(id.size) + '\t' + id.sha256;
    return Uint64ToHex(id.volume) + '\t' + Uint64ToHex(id.index) + '\t' + Uint64ToHex(id.size);
}

std::optional<FileIdentity> ParseIdentity(const std::vector<std::string_view>& fields, std::size_t at,
                                          IdentityKind kind) {
    const auto volume = Uint64FromHex(fields[at]);
    if (kind == IdentityKind::Content) {
        const auto size = Uint64FromHex(fields[at + 1]);
        const std::string_view digest = fields[at + 2];
        // Empty only for the previous version of a file that had none.
        if (!volume || !size || (!digest.empty() && !ArrayFromHex<32>(digest))) return std::nullopt;
        return FileIdentity{*volume, 0, *size, std::string(digest)};
    }
    const auto index = Uint64FromHex(fields[at + 1]);
    const auto size = Uint64FromHex(fields[at + 2]);
    if (!volume || !index || !size) return std::nullopt;
    return FileIdentity{*volume, *index, *size, {}};
}

// The checksum line a journal's body must end with.
std::string TrailerOf(std::string_view body) { return std::string(kTrailer) + Uint64ToHex(Fnv1a(body)) + '\n'; }

std::optional<std::vector<JournalEntry>> Refuse(std::string* reason, const char* why) {
    if (reason) *reason = why;
    return std::nullopt;
}

}  // namespace

bool FileNumbersSurviveAMove(std::wstring_view fileSystemName) {
    // ReFS keeps its numbers but they take 128 bits, and the 64 read here need not be
    // unique; FAT, FAT32 and exFAT number a file by its folder entry.
    std::wstring upper(fileSystemName);
    for (wchar_t& c : upper)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return upper == L"NTFS";
}

HelperNames StagedHelperNames(std::wstring_view name, std::string_view keyDigest) {
    const std::wstring digest(keyDigest.begin(), keyDigest.end());
    const std::wstring base = std::wstring(own_files::kStagingFolder) + L'\\' + digest.substr(0, 2) + L'\\' + digest;
    const bool isManifest = name == own_files::kInstalledManifest;
    return {isManifest ? std::wstring(own_files::kFetchedManifest) : base + L".part", base + L".old"};
}

HelperNames BesideTargetHelperNames(std::wstring_view name) {
    const bool isManifest = name == own_files::kInstalledManifest;
    return {isManifest ? std::wstring(own_files::kFetchedManifest) : std::wstring(name) + own_files::kPartSuffix,
            std::wstring(name) + own_files::kBackupSuffix};
}

// Each step is proven by the files' identities rather than guessed from what is
// missing, so that undoing never moves or removes a file the commit did not make, and
// repeating it after it was cut short itself finds its own work done.
UndoSteps PlanUndo(const JournalEntry& entry, const std::optional<FileIdentity>& target,
                   const std::optional<FileIdentity>& backup, JournalLayout layout) {
    UndoSteps steps;
    steps.keepNewAsPart = target && *target == entry.next;
    if (!entry.hadPrevious) return steps;  // whatever else is there is not the commit's
    if (entry.previous == entry.next && target && *target == entry.previous) {
        // Known by content, a file the release left unchanged: the target is as it was,
        // whichever copy it is.
        steps.keepNewAsPart = false;
        steps.removeBackup = backup.has_value();
        return steps;
    }
    const bool targetFree = !target || steps.keepNewAsPart;
    if (targetFree) {
        // The previous version renamed or given a second name keeps its identity; only
        // an earlier build's copy has one of its own, and then its size must still be
        // the previous version's.
        const bool previous = backup && (layout == JournalLayout::BesideTarget ? backup->size == entry.previous.size
                                                                              : *backup == entry.previous);
        if (previous) steps.restoreBackup = true;
        else if (backup) steps.refusal = "the backup of an updated file is not its previous version";
        else steps.refusal = "the previous version of an updated file is missing";
    } else if (*target == entry.previous) {
        steps.removeBackup = backup.has_value();
    } else if (backup) {
        steps.refusal = "an updated file is neither its old nor its new version";
    }
    // Else the target is the backup's copy, put back before: nothing is left to do.
    return steps;
}

std::string EncodeJournal(const std::vector<JournalEntry>& entries, JournalLayout layout, IdentityKind kind) {
    const bool byContent = kind == IdentityKind::Content;
    if (byContent && layout != JournalLayout::Staged)
        throw std::invalid_argument("identities by content are written only in the staged layout");
    std::string body(byContent ? kStagedByContentHeader
                               : layout == JournalLayout::Staged ? kStagedHeader : kBesideTargetHeader);
    for (const JournalEntry& entry : entries) {
        body += ToUtf8(entry.name) + '\t' + (entry.hadPrevious ? "1" : "0") + '\t' +
                IdentityFields(entry.previous, kind) + '\t' + IdentityFields(entry.next, kind) + '\n';
    }
    return body + TrailerOf(body);
}

std::optional<std::vector<JournalEntry>> DecodeJournal(std::string_view text, std::string* reason,
                                                       JournalLayout* layout, IdentityKind* kind) {
    static_assert(kStagedHeader.size() == kBesideTargetHeader.size() &&
                  kStagedByContentHeader.size() == kStagedHeader.size());
    const std::size_t trailer = text.rfind(kTrailer);
    const std::string_view header = text.substr(0, kStagedHeader.size());
    if (trailer == std::string_view::npos || trailer < header.size() ||
        (header != kStagedHeader && header != kBesideTargetHeader && header != kStagedByContentHeader) ||
        text.substr(trailer) != TrailerOf(text.substr(0, trailer)))
        return Refuse(reason, "the update journal is damaged");
    const IdentityKind identities =
        header == kStagedByContentHeader ? IdentityKind::Content : IdentityKind::FileNumber;
    if (layout) *layout = header == kBesideTargetHeader ? JournalLayout::BesideTarget : JournalLayout::Staged;
    if (kind) *kind = identities;

    std::vector<JournalEntry> entries;
    std::string_view lines = text.substr(header.size(), trailer - header.size());
    if (lines.empty()) return entries;
    if (lines.back() != '\n') return Refuse(reason, "the update journal is damaged");
    lines.remove_suffix(1);
    const auto all = Split(lines, '\n');
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto fields = Split(all[i], '\t');
        if (fields.size() != 8 || (fields[1] != "0" && fields[1] != "1"))
            return Refuse(reason, "the update journal is damaged");
        auto name = FromUtf8(fields[0]);
        const auto previous = ParseIdentity(fields, 2, identities);
        const auto next = ParseIdentity(fields, 5, identities);
        const bool hadPrevious = fields[1] == "1";
        if (!name || !previous || !next ||
            (identities == IdentityKind::Content && (next->sha256.empty() || (hadPrevious && previous->sha256.empty()))))
            return Refuse(reason, "the update journal is damaged");
        // The installed manifest is the last file a commit moves, and no product file
        // may bear its name.
        const bool isManifest = i + 1 == all.size() && *name == own_files::kInstalledManifest;
        if (!isManifest && !IsSafeProductFileName(*name))
            return Refuse(reason, "the update journal names a file it may not touch");
        entries.push_back({std::move(*name), hadPrevious, *previous, *next});
    }
    return entries;
}

std::string DoneMarkFor(std::string_view journalText) {
    return std::string(kDoneHeader) + Uint64ToHex(Fnv1a(journalText)) + '\n';
}

bool IsDoneMarkOf(std::string_view markText, std::string_view journalText) {
    return markText == DoneMarkFor(journalText);
}

}  // namespace zendral
