// Killing the update at any step: the next check first brings the product folder back
// to one whole release, and a check after that completes the update.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <map>
#include <utility>
#include <string_view>

#include "CheckRunner.h"
#include "Cng_win.h"
#include "FileTransaction.h"
#include "Hex.h"
#include "Journal.h"
#include "Messages.h"
#include "TestEnvironment_win.h"
#include "TransactionFiles_win.h"

namespace zendral::test {
namespace {

using namespace messages;

const std::string kInstalled = "1.0\r\nZendral 1.0\r\n";
const std::string kServer =
    "2.0\r\nZendral 2.0\r\n"
    "a.dll\r\n2.0\r\n"
    "data\\b.bin\r\n2.0\r\n"
    "fresh.dll\r\n2.0\r\n"  // not installed before
    "end\r\n0\r\n";

// The same release named with duplicate spellings: one file under two names must get
// one backup of its original, and the later entry's download is the one that lands.
const std::string kServerWithDuplicates =
    "2.0\r\nZendral 2.0\r\n"
    "a.dll\r\n2.0\r\n"
    "data\\b.bin\r\n2.0\r\n"
    "A.DLL\r\n2.0\r\n"
    "data/B.bin\r\n2.0\r\n"
    "fresh.dll\r\n2.0\r\n"
    "end\r\n0\r\n";

class CrashConsistencyTest : public ::testing::Test {
protected:
    Site site;
    ProductFolder product;
    std::string server = kServer;
    std::string newA = std::string(700'000, 'A') + "end of a";
    std::string newB = std::string(300'000, 'B') + "end of b";
    const std::string newFresh = "fresh";
    // With UseRunningProgram: the release's program, running from the product folder
    // (destroyed before the folder is).
    bool withProgram = false;
    std::string oldProgram, newProgram;
    RunningProgram program;
    FileIdentity programFile;

    void SetUp() override {
        site.PutManifest(kServer);
        site.PutUpdate(L"a.dll", newA);
        site.PutUpdate(L"data/b.bin", newB);
        site.PutUpdate(L"fresh.dll", newFresh);
    }

    void UseDuplicateSpellings() {
        server = kServerWithDuplicates;
        site.PutManifest(server);
        newA = std::string(600'000, 'a') + "later a";
        newB = std::string(200'000, 'b') + "later b";
        site.PutExact(L"files/updates/A.DLL", newA);
        site.PutExact(L"files/updates/data/B.bin", newB);
    }

    // The release has a program, Zendral.exe, which runs throughout from the installed
    // release's file.
    void UseRunningProgram() {
        withProgram = true;
        server.insert(server.find("end\r\n"), "Zendral.exe\r\n2.0\r\n");
        site.PutManifest(server);
        oldProgram = RunningProductBytes();
        newProgram = oldProgram + "release 2.0";
        site.PutUpdate(L"Zendral.exe", newProgram);
    }

    void InstallOldRelease() {
        program.Stop();
        RemoveTree(product.Path().substr(0, product.Path().size() - 1));
        MakeFolders(product / L"data");
        product.Write(L"version.txt", kInstalled);
        product.Write(L"a.dll", "old a");
        product.Write(L"data\\b.bin", "old b");
        if (withProgram) {
            product.Write(L"Zendral.exe", oldProgram);
            program.Start(product / L"Zendral.exe");
            programFile = IdentityAt(product / L"Zendral.exe");
        }
    }

    // The running program's file is never lost: it is found under exactly one name,
    // the program's own or, after the update, among the old copies awaiting removal.
    void ExpectProgramKept(bool updated) {
        if (!withProgram) return;
        EXPECT_TRUE(program.Running());
        const std::vector<std::wstring> names = NamesOf(product.Path(), programFile);
        ASSERT_EQ(names.size(), 1u) << "the running program's file is lost or doubled";
        if (updated)
            EXPECT_TRUE(names[0].starts_with(L"zupdate.staging\\old\\")) << std::string(names[0].begin(), names[0].end());
        else
            EXPECT_EQ(names[0], L"Zendral.exe");
    }

    // True for the new release, false for the old; fails the test for a mixture.
    bool ExpectWholeRelease() {
        const bool updated = product.Read(L"version.txt") == server;
        if (!updated) {
            EXPECT_EQ(product.Read(L"version.txt"), kInstalled);
        }
        EXPECT_EQ(product.Read(L"a.dll"), updated ? newA : "old a");
        EXPECT_EQ(product.Read(L"data\\b.bin"), updated ? newB : "old b");
        EXPECT_EQ(product.Has(L"fresh.dll"), updated);
        if (updated) {
            EXPECT_EQ(product.Read(L"fresh.dll"), newFresh);
        }
        if (withProgram) {
            EXPECT_EQ(product.Read(L"Zendral.exe"), updated ? newProgram : oldProgram);
        }
        for (const std::wstring& file : product.FilesButKeptParts())
            EXPECT_TRUE(file == L"version.txt" || file == L"newversion.txt" || file == L"a.dll" ||
                        file == L"data\\b.bin" || file == L"fresh.dll" || (withProgram && file == L"Zendral.exe") ||
                        (withProgram && file.starts_with(L"zupdate.staging\\old\\") &&
                         IdentityAt(product / file) == programFile))
                << "left behind: " << std::string(file.begin(), file.end());
        ExpectProgramKept(updated);
        return updated;
    }

    void KillAtEveryStep() {
        InstallOldRelease();
        const ChildOutcome dryRun = RunCheckInChild(product.Path(), site.Url(), std::nullopt);
        ASSERT_FALSE(dryRun.killed);
        ASSERT_TRUE(ExpectWholeRelease());

        // Every step: each download's start, progress and end, each move of the commit.
        std::vector<int> killPoints;
        for (std::size_t i = 1; i <= dryRun.steps.size(); ++i) killPoints.push_back(static_cast<int>(i));
        ASSERT_GT(killPoints.size(), 24u);

        int endedOld = 0, endedNew = 0;
        for (int step : killPoints) {
            InstallOldRelease();
            const ChildOutcome killed = RunCheckInChild(product.Path(), site.Url(), step);
            const std::wstring where = killed.steps.empty() ? L"?" : killed.steps.back();
            SCOPED_TRACE(testing::Message() << "killed at step " << step << ": "
                                            << Narrow(where));
            // A done mark of another commit (or of an older utility) must not make this
            // one look finished.
            if (!product.Has(L"zupdate.done")) product.Write(L"zupdate.done", "");
            if (withProgram) {
                EXPECT_TRUE(program.Running());
                EXPECT_EQ(NamesOf(product.Path(), programFile).size(), 1u) << "the running program's file is lost";
            }

            // A check that cannot reach any server still puts the folder right first.
            CheckRun offline;
            offline.Run(L"http://127.0.0.1:9/", product / L"version.txt");
            (ExpectWholeRelease() ? endedNew : endedOld)++;

            CheckRun next;
            next.Run(site.Url(), product / L"version.txt");
            EXPECT_TRUE(ExpectWholeRelease());
            if (withProgram) {
                // Once the program has ended, a check removes its old copy too.
                program.Stop();
                CheckRun afterwards;
                afterwards.Run(site.Url(), product / L"version.txt");
                EXPECT_FALSE(product.Has(L"zupdate.staging"));
            }
            EXPECT_EQ(product.Files(), product.FilesButKeptParts()) << "kept parts outlived the update";
            EXPECT_FALSE(product.Has(L"zupdate.journal"));
            if (HasFailure()) break;
        }
        EXPECT_GT(endedOld, 0);
        EXPECT_GT(endedNew, 0);  // killed after the commit was made
    }
};

TEST_F(CrashConsistencyTest, KilledAtAnyStepTheNextCheckRestoresOneWholeRelease) { KillAtEveryStep(); }

// The same with the release's program running throughout: at no step is its file lost.
TEST_F(CrashConsistencyTest, KilledAtAnyStepWithTheProgramRunning) {
    UseRunningProgram();
    KillAtEveryStep();
}

// Killed while the journal was being written, before it took its name: what is on disk
// is part of zupdate.journal.tmp, beside downloads no move has touched. The next check
// removes it without reading it as a journal and undoes nothing; the one after completes.
TEST_F(CrashConsistencyTest, JournalCutOffBeforeItsRenameIsRemovedAndNothingUndone) {
    InstallOldRelease();
    // The journal as the commit writes it, taken right after it got its name, and put
    // back as the kill would have left it: a first part, under the name it is written as.
    const ChildOutcome killed = RunCheckInChild(product.Path(), site.Url(), [](const std::wstring& step) {
        return step.starts_with(L"journal written");
    });
    ASSERT_TRUE(killed.killed);
    const std::string journal = product.Read(L"zupdate.journal");
    ASSERT_GT(journal.size(), 40u);
    ASSERT_TRUE(DeleteFileW((product / L"zupdate.journal").c_str()));
    product.Write(L"zupdate.journal.tmp", journal.substr(0, journal.size() / 2));
    const std::vector<std::wstring> keptParts = {KeptPartNameOf(L"a.dll"), KeptPartNameOf(L"data\\b.bin"),
                                                 KeptPartNameOf(L"fresh.dll")};
    for (const std::wstring& part : keptParts) ASSERT_TRUE(product.Has(part));

    CheckRun offline;
    offline.Run(L"http://127.0.0.1:9/", product / L"version.txt");
    EXPECT_EQ(offline.ui.messages, (std::vector<std::wstring>{LocateVersionFile, CheckCouldNotConnect}));
    EXPECT_FALSE(product.Has(L"zupdate.journal.tmp"));
    EXPECT_FALSE(product.Has(L"zupdate.journal"));
    EXPECT_FALSE(ExpectWholeRelease());
    // Nothing was moved, so nothing was undone: the downloads wait where they were.
    for (const std::wstring& part : keptParts) EXPECT_TRUE(product.Has(part)) << "a kept part went";

    CheckRun next;
    next.Run(site.Url(), product / L"version.txt");
    EXPECT_EQ(next.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_TRUE(ExpectWholeRelease());
    EXPECT_EQ(product.Files(), (std::vector<std::wstring>{L"a.dll", L"data\\b.bin", L"fresh.dll", L"version.txt"}));
}

// A power cut leaves the lock file of the check it stopped (a kill does not: the file
// goes with the last handle to it). Nobody holds it, so the next check takes it, works,
// and removes it.
TEST_F(CrashConsistencyTest, LockLeftByAPowerCutIsTakenByTheNextCheck) {
    InstallOldRelease();
    const std::wstring lock = product / L"zupdate.lock";
    HANDLE left = CreateFileW(lock.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    ASSERT_NE(left, INVALID_HANDLE_VALUE);
    CloseHandle(left);

    CheckRun run;
    run.Run(site.Url(), product / L"version.txt");
    EXPECT_EQ(run.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_TRUE(ExpectWholeRelease());
    EXPECT_FALSE(product.Has(L"zupdate.lock"));
}

// A commit of an earlier build, killed part-way or before its clean-up, left its
// downloads and backups beside the files and a journal of its own format: the next
// check undoes or finishes it from where that build put them, and the one after that
// completes the update and clears them away.
TEST_F(CrashConsistencyTest, JournalOfAnEarlierBuildIsRecoveredFromItsLayout) {
    const struct {
        const char* name;
        std::size_t moved;  // of the journal's entries, in order
        bool done;
    } cases[] = {
        {"killed after the first move", 1, false},
        {"killed after the last move", 4, false},
        {"killed in the clean-up", 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallOldRelease();
        const std::pair<std::wstring, std::string> files[] = {
            {L"a.dll", newA}, {L"data\\b.bin", newB}, {L"fresh.dll", newFresh}, {L"version.txt", server}};
        std::vector<JournalEntry> entries;
        for (const auto& [name, bytes] : files) {
            const std::wstring staging = BesideTargetHelperNames(name).staging;
            product.Write(staging, bytes);
            JournalEntry entry;  // set member by member: GCC 12 takes a braced one as half uninitialized
            entry.name = name;
            entry.hadPrevious = product.Has(name);
            entry.next = IdentityAt(product / staging);
            if (entry.hadPrevious) entry.previous = IdentityAt(product / name);
            entries.push_back(entry);
        }
        const std::string journal = EncodeJournal(entries, JournalLayout::BesideTarget);
        product.Write(L"zupdate.journal", journal);
        for (std::size_t i = 0; i < c.moved; ++i) {
            const HelperNames helpers = BesideTargetHelperNames(entries[i].name);
            const std::wstring target = product / entries[i].name;
            if (entries[i].hadPrevious) {
                ASSERT_TRUE(CreateHardLinkW((product / helpers.backup).c_str(), target.c_str(), nullptr));
            }
            ASSERT_TRUE(MoveFileExW((product / helpers.staging).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
        }
        if (c.done) product.Write(L"zupdate.done", DoneMarkFor(journal));

        CheckRun offline;
        offline.Run(L"http://127.0.0.1:9/", product / L"version.txt");
        EXPECT_EQ(offline.ui.messages, (std::vector<std::wstring>{LocateVersionFile, CheckCouldNotConnect}));
        if (c.done) {
            EXPECT_TRUE(ExpectWholeRelease());
            EXPECT_EQ(product.Files(), (std::vector<std::wstring>{L"a.dll", L"data\\b.bin", L"fresh.dll", L"version.txt"}));
        } else {
            // Undone: the old release, and each download back where that build kept it.
            EXPECT_EQ(product.Read(L"version.txt"), kInstalled);
            EXPECT_EQ(product.Read(L"a.dll"), "old a");
            EXPECT_EQ(product.Read(L"data\\b.bin"), "old b");
            EXPECT_EQ(product.Read(L"a.dll.zupdate-part"), newA);
            EXPECT_EQ(product.Read(L"newversion.txt"), server);
            EXPECT_EQ(product.Files(), (std::vector<std::wstring>{L"a.dll", L"a.dll.zupdate-part", L"data\\b.bin",
                                                                  L"data\\b.bin.zupdate-part", L"fresh.dll.zupdate-part",
                                                                  L"newversion.txt", L"version.txt"}));
        }

        CheckRun next;
        next.Run(site.Url(), product / L"version.txt");
        EXPECT_TRUE(ExpectWholeRelease());
        std::vector<std::wstring> expected = {L"a.dll", L"data\\b.bin", L"fresh.dll", L"version.txt"};
        if (c.done) expected.insert(expected.begin() + 3, L"newversion.txt");  // nothing was left to update
        EXPECT_EQ(product.Files(), expected);
    }
}

TEST_F(CrashConsistencyTest, KilledAtAnyStepOfACommitWithDuplicateSpellings) {
    UseDuplicateSpellings();
    KillAtEveryStep();
}

// An undo that cannot be carried out now (another process holds a file it must move)
// stops at that step: the journal stays and nothing more changes, and the first check
// after the file is let go puts the folder right.
TEST_F(CrashConsistencyTest, RecoveryThatCannotUndoKeepsTheJournalUntilTheFileIsFree) {
    // Each is the last file moved before the kill, so its undo is the first step.
    for (const wchar_t* held : {L"a.dll", L"fresh.dll", L"version.txt"}) {
        SCOPED_TRACE(testing::Message() << "killed after moving " << std::string(held, held + std::wcslen(held)));
        InstallOldRelease();
        const ChildOutcome killed = RunCheckInChild(product.Path(), site.Url(), [&](const std::wstring& step) {
            const std::wstring line = step.substr(0, step.find_last_not_of(L"\r\n") + 1);
            return line.starts_with(L"moved ") && line.ends_with(L"\\" + std::wstring(held));
        });
        ASSERT_TRUE(killed.killed);
        ASSERT_TRUE(product.Has(L"zupdate.journal"));

        // Each file's size and a hash of its bytes: short enough to print on a failure.
        const auto snapshot = [&] {
            std::map<std::wstring, std::pair<std::size_t, std::size_t>> files;
            for (const std::wstring& file : product.Files()) {
                const std::string bytes = product.Read(file);
                files[file] = {bytes.size(), std::hash<std::string>{}(bytes)};
            }
            return files;
        };
        const auto before = snapshot();
        HeldFile hold(product / held);
        const int manifestRequests = site.RequestsFor("/version.txt");
        CheckRun blocked;
        blocked.Run(site.Url(), product / L"version.txt");
        ASSERT_EQ(blocked.ui.messages.size(), 2u);
        EXPECT_EQ(blocked.ui.messages[0], LocateVersionFile);
        const std::wstring_view problem = ProblemGettingUpdates;
        EXPECT_TRUE(blocked.ui.messages[1].starts_with(problem)) << "no problem reported";
        EXPECT_GT(blocked.ui.messages[1].size(), problem.size()) << "the reason is missing";
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(site.RequestsFor("/version.txt"), manifestRequests) << "the blocked check went on to the server";
        hold.Release();

        CheckRun offline;
        offline.Run(L"http://127.0.0.1:9/", product / L"version.txt");
        EXPECT_EQ(offline.ui.messages, (std::vector<std::wstring>{LocateVersionFile, CheckCouldNotConnect}));
        EXPECT_FALSE(ExpectWholeRelease());
        EXPECT_FALSE(product.Has(L"zupdate.journal"));

        CheckRun next;
        next.Run(site.Url(), product / L"version.txt");
        EXPECT_TRUE(ExpectWholeRelease());
        EXPECT_EQ(product.Files(), product.FilesButKeptParts()) << "kept parts outlived the update";
        if (HasFailure()) break;
    }
}

// The done mark written whole, then its flush failing: the commit fails and is undone.
// Should that undo be cut short too (a file held throughout), the journal it leaves must
// not be taken for a made commit's: the next check undoes the rest rather than clearing
// away the old versions under the old manifest.
TEST_F(CrashConsistencyTest, DoneMarkWhoseFlushFailedNeverTurnsTheUndoIntoAFinish) {
    InstallOldRelease();
    HeldFile hold;
    bool lost = false;
    const ChildOutcome failed =
        RunCheckInChild(product.Path(), site.Url(), [&](const std::wstring& step, void* process) {
            if (!step.starts_with(L"done mark written")) return AtStep::Go;
            // The flush that follows fails on the handle the child no longer has.
            lost = CloseChildHandleOf(process, L"\\zupdate.done");
            hold.Hold(product / L"a.dll");  // the first file moved: the undo's last step
            return AtStep::Detach;
        });
    ASSERT_TRUE(lost) << "the done mark was never written, or its handle not found";
    ASSERT_TRUE(failed.detached);
    EXPECT_EQ(failed.exitCode, 0u) << "the check ended without its message";
    ASSERT_TRUE(product.Has(L"zupdate.journal")) << "the undo was not cut short";
    hold.Release();

    // The next check, stopped as its recovery ends: the old release, whole.
    const ChildOutcome recovered = RunCheckInChild(
        product.Path(), site.Url(), [](const std::wstring& step) { return step.starts_with(L"recovered"); });
    ASSERT_TRUE(recovered.killed);
    EXPECT_FALSE(ExpectWholeRelease());
    EXPECT_FALSE(product.Has(L"zupdate.journal"));
    EXPECT_FALSE(product.Has(L"zupdate.done"));

    CheckRun next;
    next.Run(site.Url(), product / L"version.txt");
    EXPECT_EQ(next.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_TRUE(ExpectWholeRelease());
}

// A killed commit's journal, and at the next check a file its undo must move held by
// another program for 2 s from the press (a scanner, an indexer): the recovery waits the
// hold out with the window answering, as the commit does, and the old release is back.
TEST_F(CrashConsistencyTest, RecoveryWaitsOutAFileHeldForAMoment) {
    for (const wchar_t* held : {L"a.dll", L"version.txt"}) {  // the first file moved, and the last
        SCOPED_TRACE(testing::Message() << "held " << Narrow(held));
        InstallOldRelease();
        const ChildOutcome killed = RunCheckInChild(product.Path(), site.Url(), [&](const std::wstring& step) {
            const std::wstring line = step.substr(0, step.find_last_not_of(L"\r\n") + 1);
            return line.starts_with(L"moved ") && line.ends_with(L"\\" + std::wstring(held));
        });
        ASSERT_TRUE(killed.killed);
        ASSERT_TRUE(product.Has(L"zupdate.journal"));

        CheckRun offline;
        std::vector<ULONGLONG> turns;
        offline.ui.keepAnswering = [&turns] { turns.push_back(GetTickCount64()); };
        const ULONGLONG start = GetTickCount64();
        {
            TimedHold hold(product / held, TimedHold::From::Now, 2000);
            offline.Run(L"http://127.0.0.1:9/", product / L"version.txt");
            EXPECT_TRUE(hold.Taken()) << "the file was never held";
        }
        EXPECT_EQ(offline.ui.messages, (std::vector<std::wstring>{LocateVersionFile, CheckCouldNotConnect}));
        EXPECT_FALSE(ExpectWholeRelease());
        EXPECT_FALSE(product.Has(L"zupdate.journal"));
        EXPECT_GT(GetTickCount64() - start, 1500u) << "the recovery never met the hold";
        ASSERT_GT(turns.size(), 50u);
        ULONGLONG longest = 0;
        for (std::size_t i = 1; i < turns.size(); ++i) longest = std::max(longest, turns[i] - turns[i - 1]);
        EXPECT_LT(longest, 250u) << "the window went without a turn";

        CheckRun next;
        next.Run(site.Url(), product / L"version.txt");
        EXPECT_EQ(next.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
        EXPECT_TRUE(ExpectWholeRelease());
        if (HasFailure()) return;
    }
}

// A commit killed in its clean-up, whose backups someone then marked read-only (a
// backup tool, a person): the next check clears the mark of the update's own files
// before removing them, so it finishes the update, and the one after lands the next
// release.
TEST_F(CrashConsistencyTest, ReadOnlyBackupsLeftByAKilledCleanUpAreRemoved) {
    InstallOldRelease();
    const ChildOutcome killed = RunCheckInChild(product.Path(), site.Url(), [](const std::wstring& step) {
        return step.starts_with(L"committed");
    });
    ASSERT_TRUE(killed.killed);
    int marked = 0;
    for (const std::wstring& file : product.Files())
        if (file.starts_with(L"zupdate.staging\\") && SetFileAttributesW((product / file).c_str(), FILE_ATTRIBUTE_READONLY))
            ++marked;
    ASSERT_GE(marked, 3) << "the backups of a.dll, b.bin and version.txt";

    CheckRun offline;
    offline.Run(L"http://127.0.0.1:9/", product / L"version.txt");
    EXPECT_EQ(offline.ui.messages, (std::vector<std::wstring>{LocateVersionFile, CheckCouldNotConnect}));
    EXPECT_TRUE(ExpectWholeRelease());
    EXPECT_FALSE(product.Has(L"zupdate.journal"));

    const std::string next = "3.0\r\nZendral 3.0\r\na.dll\r\n3.0\r\nend\r\n0\r\n";
    site.PutManifest(next);
    site.PutUpdate(L"a.dll", "a of 3.0");
    CheckRun later;
    later.Run(site.Url(), product / L"version.txt");
    EXPECT_EQ(later.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_EQ(product.Read(L"a.dll"), "a of 3.0");
    EXPECT_EQ(product.Read(L"version.txt"), next);
    EXPECT_FALSE(product.Has(L"zupdate.staging"));
}

// A journal that is damaged, or whole but naming files no commit could have written,
// is kept for a person to look at: the check ends with the reason and changes nothing.
TEST_F(CrashConsistencyTest, DamagedOrPlantedJournalIsKeptAndChangesNothing) {
    ProductFolder outside(L"-outside");
    outside.Write(L"victim.dll", "victim");
    const std::wstring leaf = outside.Path().substr(0, outside.Path().size() - 1);
    const std::wstring up = L"..\\" + leaf.substr(leaf.find_last_of(L'\\') + 1) + L"\\victim.dll";
    const FileIdentity none{};
    const struct {
        std::string journal;
        const wchar_t* reason;
    } cases[] = {
        {"ZENDRAL-UPDATE-JOURNAL 2\na.dll\t", L"the update journal is damaged"},
        {std::string(5000, '\xFF'), L"the update journal is damaged"},
        {"ZENDRAL-UPDATE-JOURNAL 1\nEND 0000000000000000\n", L"the update journal is damaged"},
        {EncodeJournal({{outside / L"victim.dll", false, none, none}}),
         L"the update journal names a file it may not touch"},
        {EncodeJournal({{up, false, none, none}}), L"the update journal names a file it may not touch"},
        {EncodeJournal({{L"a.dll.zupdate-old", true, none, none}}), L"the update journal names a file it may not touch"},
    };
    for (const auto& c : cases) {
        InstallOldRelease();
        product.Write(L"zupdate.journal", c.journal);
        CheckRun offline;
        offline.Run(L"http://127.0.0.1:9/", product / L"version.txt");
        EXPECT_EQ(offline.ui.messages,
                  (std::vector<std::wstring>{LocateVersionFile, ProblemGettingUpdates + std::wstring(c.reason)}));
        EXPECT_EQ(product.Read(L"zupdate.journal"), c.journal);
        EXPECT_EQ(outside.Read(L"victim.dll"), "victim");
        EXPECT_EQ(outside.Files(), std::vector<std::wstring>{L"victim.dll"});
        DeleteFileW((product / L"zupdate.journal").c_str());
        EXPECT_FALSE(ExpectWholeRelease());
    }
    CheckRun next;
    next.Run(site.Url(), product / L"version.txt");
    EXPECT_TRUE(ExpectWholeRelease());
}

// Killed in its commit, and at the next check a file of the release is held open by
// another program while the commit is undone: that check ends with the reason instead
// of failing itself, and once the file is let go the next one restores the old release.
TEST_F(CrashConsistencyTest, FileHeldWhileAKilledCommitIsUndone) {
    InstallOldRelease();
    const ChildOutcome dryRun = RunCheckInChild(product.Path(), site.Url(), std::nullopt);
    ASSERT_FALSE(dryRun.killed);
    std::vector<int> commitSteps;  // from the journal written to the last move
    for (std::size_t i = 0; i < dryRun.steps.size(); ++i)
        for (const wchar_t* kind : {L"journal written", L"kept ", L"moved "})
            if (dryRun.steps[i].starts_with(kind)) commitSteps.push_back(static_cast<int>(i + 1));
    ASSERT_GE(commitSteps.size(), 6u);

    for (int step : commitSteps)
        for (const wchar_t* held : {L"a.dll", L"version.txt"}) {  // the first file moved, and the last
            InstallOldRelease();
            const FileIdentity previous = IdentityAt(product / held);
            const ChildOutcome killed = RunCheckInChild(product.Path(), site.Url(), step);
            ASSERT_TRUE(killed.killed);
            const std::wstring where = killed.steps.back();
            SCOPED_TRACE(testing::Message() << "killed at " << Narrow(where) << ", held "
                                            << std::string(held, held + std::wcslen(held)));
            // Killed between its two renames, the file is missing: its previous version,
            // under its backup name, is what the undo must move then.
            std::wstring heldName = held;
            if (!product.Has(held)) {
                const std::vector<std::wstring> names = NamesOf(product.Path(), previous);
                ASSERT_EQ(names.size(), 1u) << "the previous version is lost";
                heldName = names[0];
            }
            {
                // In this process, not under the debugger a child runs under: there Wine
                // can hand a C++ exception's clean-up cleared registers, and the child dies.
                HeldFile hold(product / heldName);
                CheckRun undo;
                undo.Run(L"http://127.0.0.1:9/", product / L"version.txt");
                ASSERT_EQ(undo.ui.messages.size(), 2u);
                EXPECT_TRUE(undo.ui.messages[1].starts_with(ProblemGettingUpdates) ||
                            undo.ui.messages[1] == CheckCouldNotConnect)
                    << std::string(undo.ui.messages[1].begin(), undo.ui.messages[1].end());
            }
            CheckRun offline;
            offline.Run(L"http://127.0.0.1:9/", product / L"version.txt");
            EXPECT_EQ(offline.ui.messages, (std::vector<std::wstring>{LocateVersionFile, CheckCouldNotConnect}));
            EXPECT_FALSE(ExpectWholeRelease());
            EXPECT_FALSE(product.Has(L"zupdate.journal"));
            if (HasFailure()) return;
        }
}

}  // namespace
}  // namespace zendral::test

namespace zendral::test {
namespace {

// What the commit records on a volume whose file numbers change with a move: the size
// and SHA-256 of the bytes at `path`.
FileIdentity ContentAt(const std::wstring& path, const std::string& bytes) {
    Sha256Hasher hasher;
    hasher.Update(bytes);
    const Sha256Digest digest = hasher.Finish();
    return {IdentityAt(path).volume, 0, bytes.size(), ToHex(digest.data(), digest.size())};
}

// As FAT and exFAT do on a move: the same bytes under the same name, with a new number.
void Renumber(const std::wstring& path) {
    const FileIdentity before = IdentityAt(path);
    const std::wstring copy = path + L".renumbered";
    ASSERT_TRUE(CopyFileW(path.c_str(), copy.c_str(), TRUE));
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    ASSERT_TRUE(MoveFileW(copy.c_str(), path.c_str()));
    ASSERT_NE(IdentityAt(path).index, before.index);
}

}  // namespace

// The ordinary volume of these tests (NTFS as Wine reports it) keeps file numbers across
// a move, so the commit goes on knowing files by number, which costs no reading; the
// serial number it takes once is the one each file there reports.
TEST(VolumeIdentity, OrdinaryVolumeKnowsFilesByNumber) {
    ProductFolder product;
    product.Write(L"a.dll", "a");
    const transaction::Volume volume = transaction::VolumeOf(product.Path());
    EXPECT_EQ(volume.kind, IdentityKind::FileNumber);
    const UniqueFileHandle file = OpenToLook(product / L"a.dll", Links::DontFollow);
    EXPECT_EQ(volume.serial, InfoOf(file.Get()).volumeSerial);
}

// A journal by content, cut short after some moves, on a volume that gave every moved
// file a new number: the next check still tells the old versions from the new and puts
// the old release back, each download kept for next time.
TEST_F(CrashConsistencyTest, JournalByContentIsUndoneThoughMovesRenumberedTheFiles) {
    for (const std::size_t moved : {std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(moved);
        InstallOldRelease();
        const std::pair<std::wstring, std::string> files[] = {
            {L"a.dll", newA}, {L"data\\b.bin", newB}, {L"fresh.dll", newFresh}, {L"version.txt", server}};
        std::vector<JournalEntry> entries;
        std::vector<transaction::Paths> paths;
        for (const auto& [name, bytes] : files) {
            paths.push_back(transaction::PathsOf(product.Path(), name));
            MakeFolders(transaction::FolderPartOf(paths.back().backup));
            WriteBytes(paths.back().staging, bytes);
            JournalEntry entry;
            entry.name = name;
            entry.hadPrevious = product.Has(name);
            entry.next = ContentAt(paths.back().staging, bytes);
            if (entry.hadPrevious) entry.previous = ContentAt(paths.back().target, product.Read(name));
            entries.push_back(entry);
        }
        product.Write(L"zupdate.journal", EncodeJournal(entries, JournalLayout::Staged, IdentityKind::Content));
        for (std::size_t i = 0; i < moved; ++i) {
            if (entries[i].hadPrevious) {
                ASSERT_TRUE(MoveFileW(paths[i].target.c_str(), paths[i].backup.c_str()));
                Renumber(paths[i].backup);
            }
            ASSERT_TRUE(MoveFileW(paths[i].staging.c_str(), paths[i].target.c_str()));
            Renumber(paths[i].target);
        }

        CheckRun offline;
        offline.Run(L"http://127.0.0.1:9/", product / L"version.txt");
        EXPECT_EQ(offline.ui.messages, (std::vector<std::wstring>{LocateVersionFile, CheckCouldNotConnect}));
        EXPECT_FALSE(product.Has(L"zupdate.journal"));
        EXPECT_EQ(product.Read(L"version.txt"), kInstalled);
        EXPECT_EQ(product.Read(L"a.dll"), "old a");
        EXPECT_EQ(product.Read(L"data\\b.bin"), "old b");
        EXPECT_FALSE(product.Has(L"fresh.dll"));
        EXPECT_EQ(product.Read(KeptPartNameOf(L"a.dll")), newA);
        EXPECT_EQ(product.Read(KeptPartNameOf(L"fresh.dll")), newFresh);
        EXPECT_EQ(product.Read(L"newversion.txt"), server);

        CheckRun next;
        next.Run(site.Url(), product / L"version.txt");
        EXPECT_TRUE(ExpectWholeRelease());
        EXPECT_TRUE(product.Read(L"version.txt") == server);
    }
}

// A backup swapped for another file of the same size while a killed commit waits to be
// undone (by number: killed right after its first move, a.dll's backup is its old
// version under a second name; by content: a journal as a volume that renumbers files
// would leave it): the undo refuses it, so the check ends with the reason and nothing
// of the planted file is installed.
TEST_F(CrashConsistencyTest, BackupOfTheRightSizeButAnotherFileIsNeverRestored) {
    const std::string planted = "evil!";  // as long as "old a"
    for (const bool byContent : {false, true}) {
        SCOPED_TRACE(byContent ? "by content" : "by number");
        InstallOldRelease();
        const transaction::Paths a = transaction::PathsOf(product.Path(), L"a.dll");
        if (!byContent) {
            const ChildOutcome killed = RunCheckInChild(product.Path(), site.Url(), [](const std::wstring& step) {
                const std::wstring line = step.substr(0, step.find_last_not_of(L"\r\n") + 1);
                return line.starts_with(L"moved ") && line.ends_with(L"\\a.dll");
            });
            ASSERT_TRUE(killed.killed);
        } else {
            MakeFolders(transaction::FolderPartOf(a.backup));
            JournalEntry entry;
            entry.name = L"a.dll";
            entry.hadPrevious = true;
            entry.previous = ContentAt(a.target, "old a");
            WriteBytes(a.staging, newA);
            entry.next = ContentAt(a.staging, newA);
            product.Write(L"zupdate.journal", EncodeJournal({entry}, JournalLayout::Staged, IdentityKind::Content));
            ASSERT_TRUE(MoveFileW(a.target.c_str(), a.backup.c_str()));
            ASSERT_TRUE(MoveFileW(a.staging.c_str(), a.target.c_str()));
        }
        ASSERT_TRUE(product.Has(L"zupdate.journal"));
        ASSERT_EQ(ReadBytes(a.backup), "old a");
        // Made while the old version still exists, so that it can't be given its freed number.
        product.Write(L"planted", planted);
        ASSERT_TRUE(DeleteFileW(a.backup.c_str()));
        ASSERT_TRUE(MoveFileW((product / L"planted").c_str(), a.backup.c_str()));

        CheckRun offline;
        offline.Run(L"http://127.0.0.1:9/", product / L"version.txt");
        ASSERT_EQ(offline.ui.messages.size(), 2u);
        EXPECT_TRUE(offline.ui.messages[1].starts_with(ProblemGettingUpdates)) << Narrow(offline.ui.messages[1]);
        EXPECT_NE(product.Read(L"a.dll"), planted);
        EXPECT_EQ(product.Read(L"version.txt"), kInstalled);
        EXPECT_TRUE(product.Has(L"zupdate.journal"));
        // Left where it was planted, and nowhere else.
        for (const std::wstring& file : product.Files())
            if (product.Read(file) == planted) {
                EXPECT_EQ(product / file, a.backup) << Narrow(file);
            }
        if (HasFailure()) return;
    }
}

}  // namespace zendral::test
