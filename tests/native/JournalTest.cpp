/*
 * Checks the text form of an update journal, the helper names and done mark that go with it, and
 * the plan for undoing one file. EncodeJournal turns entries into text and DecodeJournal turns
 * that text back, handing out layout and identity kind through pointers that may be null; when it
 * refuses, its result is empty and the reason goes to a string. PlanUndo works on a single entry
 * and the identities found at its target and backup, and answers with steps and possibly a
 * refusal. The tests share only constant entries, so none depends on another having run.
 */
#include "Journal.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <stdexcept>

namespace zendral {
namespace {

// The entries cover what an encoding could lose: names beyond ASCII, a character beyond 16 bits, a
// file number with its highest bits set, a size of zero, and an added file with an empty old
// identity. The manifest, version.txt, has to stay last, because the decoder refuses that name in
// an earlier place.
const std::vector<JournalEntry> kEntries = {
    {L"zendral.exe", true, {0x1234, 0xFFFF'FFFF'0000'0001, 700}, {0x1234, 42, 800}},
    {L"\u0417\u0435\u043D\\data\\\u8868.bin", false, {}, {1, 2, 3}},
    {L"sub\\\U0001F600.txt", true, {7, 8, 9}, {10, 11, 0}},
    {L"version.txt", true, {1, 100, 20}, {1, 101, 30}},
};

TEST(Journal, WholeJournalReadsBackAsWrittenWithItsLayout) {
    for (const JournalLayout layout : {JournalLayout::Staged, JournalLayout::BesideTarget}) {
        SCOPED_TRACE(static_cast<int>(layout));
        // An empty list is a valid journal too and has to come back as an empty list, not as a
        // refusal.
        for (const auto& entries : {kEntries, std::vector<JournalEntry>{}}) {
            // Starts as the other layout, so a decoder that left the variable untouched would fail
            // the check below.
            JournalLayout read = layout == JournalLayout::Staged ? JournalLayout::BesideTarget : JournalLayout::Staged;
            EXPECT_EQ(DecodeJournal(EncodeJournal(entries, layout), nullptr, &read), entries);
            EXPECT_EQ(read, layout);
        }
    }
    EXPECT_EQ(EncodeJournal(kEntries), EncodeJournal(kEntries, JournalLayout::Staged));
    // A journal of the earlier builds keeps its header, so that they are told apart.
    EXPECT_TRUE(EncodeJournal({}, JournalLayout::BesideTarget).starts_with("ZENDRAL-UPDATE-JOURNAL 2\n"));
    EXPECT_NE(EncodeJournal(kEntries, JournalLayout::BesideTarget), EncodeJournal(kEntries));
}

// On a volume whose file numbers change with a move, files are known by size and digest.
const std::string kDigestA(64, 'a');
const std::string kDigestB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The file number is zero throughout. The last entry has equal old and new identities, which is
// allowed, since a release may leave a file as it was.
const std::vector<JournalEntry> kEntriesByContent = {
    {L"zendral.exe", true, {0x1234, 0, 700, kDigestA}, {0x1234, 0, 800, kDigestB}},
    {L"data\\\u8868.bin", false, {}, {1, 0, 0, kDigestA}},
    {L"version.txt", true, {1, 0, 20, kDigestB}, {1, 0, 20, kDigestB}},
};

TEST(Journal, JournalByContentReadsBackWithItsKind) {
    IdentityKind kind = IdentityKind::FileNumber;
    JournalLayout layout = JournalLayout::BesideTarget;
    const std::string text = EncodeJournal(kEntriesByContent, JournalLayout::Staged, IdentityKind::Content);
    EXPECT_EQ(DecodeJournal(text, nullptr, &layout, &kind), kEntriesByContent);
    EXPECT_EQ(kind, IdentityKind::Content);
    EXPECT_EQ(layout, JournalLayout::Staged);
    // Journals by number, this build's and earlier builds', say so.
    for (const JournalLayout written : {JournalLayout::Staged, JournalLayout::BesideTarget}) {
        // Set back before each decode, or the value left by the previous round would satisfy the
        // check.
        kind = IdentityKind::Content;
        EXPECT_EQ(DecodeJournal(EncodeJournal(kEntries, written), nullptr, nullptr, &kind), kEntries);
        EXPECT_EQ(kind, IdentityKind::FileNumber);
    }
    // Identity by content goes only with the staged layout, so the encoder throws for this pair
    // instead of writing a journal.
    EXPECT_THROW(EncodeJournal(kEntriesByContent, JournalLayout::BesideTarget, IdentityKind::Content),
                 std::invalid_argument);
}

TEST(Journal, JournalByContentWithAMalformedDigestIsRefused) {
    for (const std::string& digest : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                                     std::string(63, 'a') + "g", std::string()}) {
        // The bad digest stands once as the new identity of an added file and once as the old
        // identity of a replaced one, beside a good new one.
        const std::vector<JournalEntry> entries = {{L"a.dll", false, {}, {1, 0, 5, digest}},
                                                   {L"b.dll", true, {1, 0, 5, digest}, {1, 0, 5, kDigestA}}};
        std::string reason;
        // The encoder writes such digests without complaint, so it is the decoder that has to
        // catch them, and it gives the same reason as for a torn journal.
        EXPECT_FALSE(DecodeJournal(EncodeJournal(entries, JournalLayout::Staged, IdentityKind::Content), &reason))
            << digest;
        EXPECT_EQ(reason, "the update journal is damaged");
    }
}

// Letter case does not matter in the name, but otherwise it has to match as a whole: "NTFS " with
// a trailing space gives false, and so does an empty name.
TEST(Journal, OnlyFileSystemsKnownToKeepFileNumbersAreTrustedWithThem) {
    const struct {
        const wchar_t* name;
        bool survives;
    } cases[] = {
        {L"NTFS", true}, {L"ntfs", true},   {L"FAT", false},  {L"FAT32", false}, {L"exFAT", false},
        {L"ReFS", false}, {L"UDF", false},  {L"", false},     {L"NTFS ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileNumbersSurviveAMove(c.name), c.survives) << std::string(c.name, c.name + std::wcslen(c.name));
}

TEST(Journal, TornOrDamagedJournalIsRefused) {
    for (const std::string& whole :
         {EncodeJournal(kEntries), EncodeJournal(kEntriesByContent, JournalLayout::Staged, IdentityKind::Content)}) {
        std::string reason;
        // Cuts run from the empty text up to one byte short of the whole.
        for (std::size_t length = 0; length < whole.size(); ++length)
            EXPECT_FALSE(DecodeJournal(std::string_view(whole).substr(0, length), &reason)) << "cut at " << length;
        // The string is reused by the loop, so this is the reason left by the last cut, where a
        // single byte is missing.
        EXPECT_EQ(reason, "the update journal is damaged");
        for (std::size_t at = 0; at < whole.size(); ++at) {
            std::string damaged = whole;
            // Flipping the lowest bit is a minimal change, '0' to '1' for instance, and the loop
            // reaches every byte, the header and the checksum included.
            damaged[at] ^= 0x01;
            EXPECT_FALSE(DecodeJournal(damaged)) << "damaged at " << at;
        }
        EXPECT_FALSE(DecodeJournal(whole + "x"));
    }
    EXPECT_FALSE(DecodeJournal(std::string(4096, '\0')));
}

// Whole, with a right checksum, but naming what no commit would: a planted journal.
TEST(Journal, JournalNamingFilesItMayNotTouchIsRefused) {
    // Besides paths that leave the product folder, the list holds names the updater uses for its
    // own files, a Windows device name, and a name with a zero byte inside. That one needs its
    // length of 7 spelled out, or the string would end at "a.dll".
    const std::wstring unsafe[] = {
        L"C:\\Windows\\system32\\evil.dll",
        L"..\\outside.dll",
        L"\\\\server\\share\\x",
        L"a.dll.zupdate-old",
        L"newversion.txt",
        L"zupdate.journal",
        L"NUL",
        std::wstring(L"a.dll\0b", 7),
        L"",
    };
    for (const std::wstring& name : unsafe) {
        std::string reason;
        EXPECT_FALSE(DecodeJournal(EncodeJournal({{name, true, {}, {}}}), &reason));
        // The reason differs from the one for damage, which shows that the name was refused and
        // not the checksum.
        EXPECT_EQ(reason, "the update journal names a file it may not touch");
    }
    // The manifest's own name stands only as the last entry, the manifest's.
    EXPECT_FALSE(DecodeJournal(EncodeJournal({{L"version.txt", true, {}, {}}, {L"a.dll", true, {}, {}}})));
    // Being last does not help another spelling: VERSION.TXT is refused even here.
    EXPECT_FALSE(DecodeJournal(EncodeJournal({{L"a.dll", true, {}, {}}, {L"VERSION.TXT", true, {}, {}}})));
}

// In the staged layout the digest gives the path: "3f09" goes into folder "3f", named by its first
// two characters, as 3f09.part and 3f09.old. Beside the target the digest plays no part, and a
// suffix is added to the product name. The manifest's download is newversion.txt in both layouts,
// while its backup follows the usual rule.
TEST(Journal, HelperNamesAreDerivedFromTheProductName) {
    const struct {
        std::wstring name;
        std::string digest;
        HelperNames staged, beside;
    } cases[] = {
        {L"sub\\a.dll", "3f09",
         {L"zupdate.staging\\3f\\3f09.part", L"zupdate.staging\\3f\\3f09.old"},
         {L"sub\\a.dll.zupdate-part", L"sub\\a.dll.zupdate-old"}},
        {L"version.txt", "00aa",
         {L"newversion.txt", L"zupdate.staging\\00\\00aa.old"},
         {L"newversion.txt", L"version.txt.zupdate-old"}},
        // Only the manifest in the product folder is fetched as newversion.txt.
        {L"sub\\version.txt", "e1",
         {L"zupdate.staging\\e1\\e1.part", L"zupdate.staging\\e1\\e1.old"},
         {L"sub\\version.txt.zupdate-part", L"sub\\version.txt.zupdate-old"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StagedHelperNames(c.name, c.digest), c.staged);
        EXPECT_EQ(BesideTargetHelperNames(c.name), c.beside);
    }
}

// The mark is computed from the journal's text, so a mark left over from another update cannot
// close this one. The comparison takes the whole mark, and one extra character makes it fail.
TEST(Journal, DoneMarkBelongsToItsJournalOnly) {
    const std::string journal = EncodeJournal(kEntries);
    const std::string other = EncodeJournal({kEntries[0]});
    EXPECT_TRUE(IsDoneMarkOf(DoneMarkFor(journal), journal));
    EXPECT_FALSE(IsDoneMarkOf(DoneMarkFor(other), journal));
    EXPECT_FALSE(IsDoneMarkOf("", journal));  // an empty mark, as older versions wrote
    EXPECT_FALSE(IsDoneMarkOf(DoneMarkFor(journal) + "x", journal));
}

// Each row gives the identities found on disk, where none means no file, and the steps expected
// for them. A file is moved or removed only when its identity matches the entry; otherwise it
// stays, and a refusal says why where the previous version cannot be put back.
TEST(PlanUndo, ActsOnlyOnWhatItCanProve) {
    // The copy and the stranger both have the old file's size and differ from it only by number.
    // Staged journals therefore reject such a file as backup, while the earlier layout accepts it
    // by its size of 5 and rejects the short copy of size 2.
    const FileIdentity oldFile{1, 10, 5}, newFile{1, 20, 9}, copyOfOld{1, 30, 5}, stranger{1, 40, 5},
        shortCopy{1, 30, 2};
    const JournalEntry replaced{L"a.dll", true, oldFile, newFile};
    const JournalEntry added{L"fresh.dll", false, {}, newFile};
    const std::optional<FileIdentity> none;
    const char* kMissing = "the previous version of an updated file is missing";
    const char* kNotPrevious = "the backup of an updated file is not its previous version";
    const char* kNeither = "an updated file is neither its old nor its new version";
    // This build's backups are the previous version itself; only earlier builds, beside
    // the target, kept a copy where the volume had no second names.
    constexpr JournalLayout kStaged = JournalLayout::Staged, kEarlier = JournalLayout::BesideTarget;
    const struct {
        const char* state;
        JournalLayout layout;
        const JournalEntry& entry;
        std::optional<FileIdentity> target, backup;
        // A refusal does not rule out keepNew: with the new file in place and the backup gone, the
        // new file is still kept as the part file, but nothing is restored. When the target is a
        // stranger, all three stay false.
        bool keepNew, restore, remove;
        const char* refusal;
    } cases[] = {
        {"moved: new in place, old kept", kStaged, replaced, newFile, oldFile, true, true, false, nullptr},
        {"moved, another file of the old size as backup", kStaged, replaced, newFile, stranger, true, false, false,
         kNotPrevious},
        {"half undone, another file of the old size as backup", kStaged, replaced, none, stranger, false, false, false,
         kNotPrevious},
        {"earlier build: moved, old kept as a copy", kEarlier, replaced, newFile, copyOfOld, true, true, false, nullptr},
        {"earlier build: torn copy as backup", kEarlier, replaced, newFile, shortCopy, true, false, false, kNotPrevious},
        {"kept, not yet moved", kStaged, replaced, oldFile, oldFile, false, false, true, nullptr},
        {"never kept", kStaged, replaced, oldFile, none, false, false, false, nullptr},
        {"half undone: target free", kStaged, replaced, none, oldFile, false, true, false, nullptr},
        {"undone from a copy before", kEarlier, replaced, copyOfOld, none, false, false, false, nullptr},
        {"old missing everywhere", kStaged, replaced, none, none, false, false, false, kMissing},
        {"new in place, backup gone", kStaged, replaced, newFile, none, true, false, false, kMissing},
        {"someone else's file at the target", kStaged, replaced, stranger, oldFile, false, false, false, kNeither},
        {"added file in place", kStaged, added, newFile, none, true, false, false, nullptr},
        {"added file not yet moved", kStaged, added, none, none, false, false, false, nullptr},
        // The staging file went missing for another reason: the target is not the
        // download, so it stays where it is.
        {"another file where an added one goes", kStaged, added, stranger, none, false, false, false, nullptr},
    };
    for (const auto& c : cases) {
        const UndoSteps steps = PlanUndo(c.entry, c.target, c.backup, c.layout);
        EXPECT_EQ(steps.keepNewAsPart, c.keepNew) << c.state;
        EXPECT_EQ(steps.restoreBackup, c.restore) << c.state;
        EXPECT_EQ(steps.removeBackup, c.remove) << c.state;
        // Null becomes empty text on both sides, so that a plan without a refusal matches a row
        // that expects none.
        EXPECT_STREQ(steps.refusal ? steps.refusal : "", c.refusal ? c.refusal : "") << c.state;
    }
}

// Known by content, a file the release did not change is the same before and after:
// whichever copy is at the target, it stays, and a backup beside it goes.
TEST(PlanUndo, FileUnchangedByTheReleaseStaysWhenKnownByContent) {
    const std::string digest(64, 'c');
    // These differ in the digest alone, so a comparison by size would take one for the other.
    const FileIdentity same{1, 0, 5, digest}, other{1, 0, 5, std::string(64, 'd')};
    // Old and new are equal, so a file at the target matches both. It has to be treated as the old
    // one: read as the new one, the first row would ask for keepNew and restore instead of just
    // removing the backup.
    const JournalEntry unchanged{L"a.dll", true, same, same};
    const std::optional<FileIdentity> none;
    const struct {
        const char* state;
        std::optional<FileIdentity> target, backup;
        bool keepNew, restore, remove;
        const char* refusal;
    } cases[] = {
        {"moved: both copies in place", same, same, false, false, true, nullptr},
        {"never kept", same, none, false, false, false, nullptr},
        {"kept aside, target free", none, same, false, true, false, nullptr},
        {"someone else's file at the target", other, same, false, false, false,
         "an updated file is neither its old nor its new version"},
        // The same size with other bytes is not the previous version.
        {"kept aside, another file of its size as backup", none, other, false, false, false,
         "the backup of an updated file is not its previous version"},
    };
    for (const auto& c : cases) {
        const UndoSteps steps = PlanUndo(unchanged, c.target, c.backup, JournalLayout::Staged);
        EXPECT_EQ(steps.keepNewAsPart, c.keepNew) << c.state;
        EXPECT_EQ(steps.restoreBackup, c.restore) << c.state;
        EXPECT_EQ(steps.removeBackup, c.remove) << c.state;
        EXPECT_STREQ(steps.refusal ? steps.refusal : "", c.refusal ? c.refusal : "") << c.state;
    }
}

}  // namespace
}  // namespace zendral
