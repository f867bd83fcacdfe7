// A seeded soak: a loop of update checks on two product folders against one site,
// each step drawing the server's next release, its misbehaviour, local faults and a
// kill of the check. After every step the product folders must each hold one whole
// release the server published, byte for byte, with nothing left over but kept parts,
// and the message shown must say what happened. A seed replays its run.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CheckRunner.h"
#include "Messages.h"
#include "SoakOptions.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {

using namespace messages;

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

// The seeded generator, with its distributions written out: the standard library's
// distributions may draw differently from one library to the next, the engine may not.
class Draw {
public:
    explicit Draw(std::uint64_t seed) : engine_(seed) {}
    std::uint64_t Below(std::uint64_t n) { return engine_() % n; }
    long long Between(long long low, long long high) {
        return low + static_cast<long long>(Below(static_cast<std::uint64_t>(high - low + 1)));
    }
    bool Percent(int chance) { return Below(100) < static_cast<std::uint64_t>(chance); }
    template <class T>
    const T& Pick(const std::vector<T>& from) { return from[Below(from.size())]; }
    std::string Bytes(std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; i += 8) {
            std::uint64_t word = engine_();
            for (std::size_t j = i; j < std::min(size, i + 8); ++j, word >>= 8) bytes[j] = static_cast<char>(word);
        }
        return bytes;
    }
    // 0 bytes to 3 MB, mostly small. About one file in five is of 1 MB or more, the
    // size from which a download keeps a record, so that a cut one is continued with a
    // range (a smaller one is fetched again whole).
    std::size_t Size() {
        if (Percent(10)) return 0;
        if (Percent(35)) return static_cast<std::size_t>(Between(1, 200));
        if (Percent(50)) return static_cast<std::size_t>(Between(201, 65'536));
        return static_cast<std::size_t>(Between(65'537, 3 << 20));
    }

private:
    std::mt19937_64 engine_;
};

// The names a release may use; the folders exist in every product folder.
const std::vector<std::wstring> kNamePool = {
    L"Zendral.exe", L"zcore.dll",        L"readme.txt",          L"empty.cfg",           L"help.chm",
    L"data\\maps.dat", L"data\\Sound.wav", L"data\\fonts.pak", L"data\\sub\\tiles.bin", L"data\\sub\\notes.txt",
};
const std::vector<std::wstring> kFolders = {L"data", L"data\\sub"};
const wchar_t kUserFile[] = L"user-settings.ini";  // the user's own file, named by no release
// How long a stalled answer holds its connection: beyond the 3 s the check waits.
constexpr int kStallSeconds = 4;

struct ServerFile {
    std::wstring name;  // as the manifest spells it
    std::string bytes;
    int release = 0;
    bool operator==(const ServerFile&) const = default;
};

// What the server publishes at one moment.
struct Snapshot {
    int release = 0;
    std::string manifest;
    std::vector<ServerFile> files;  // the handled entries, without the last one
};

std::string ReleaseText(int release) { return std::to_string(release) + ".0"; }

// What a product folder holds: its manifest and every other file but the utility's
// own, by lower-case name.
struct LocalState {
    int installed = 0;
    std::string manifest;
    std::map<std::wstring, std::string> files;
    bool operator==(const LocalState&) const = default;
};

// The folder after a whole update to `snapshot`.
LocalState Applied(const LocalState& state, const Snapshot& snapshot) {
    if (snapshot.release <= state.installed) return state;
    LocalState next = state;
    for (const ServerFile& file : snapshot.files)
        if (file.release > state.installed) next.files[Lower(file.name)] = file.bytes;
    next.installed = snapshot.release;
    next.manifest = snapshot.manifest;
    return next;
}

// A part or record in the staging folder (a backup there is no kept part).
bool IsKeptPart(const std::wstring& name) {
    return name.starts_with(L"zupdate.staging\\") && (name.ends_with(L".part") || name.ends_with(L".part.info"));
}

// The folder part of a relative name, without its last backslash; empty at the top.
std::wstring FolderOf(const std::wstring& name) {
    const std::size_t cut = name.find_last_of(L'\\');
    return cut == std::wstring::npos ? std::wstring() : name.substr(0, cut);
}

// Where the update puts the old copy of a file still in use (a running program), to be
// removed by a later check.
bool IsOldCopy(const std::wstring& lowerName) { return lowerName.starts_with(L"zupdate.staging\\old\\"); }

struct Disk {
    std::string manifest;
    std::map<std::wstring, std::string> files;
    std::vector<std::wstring> keptParts;
    std::vector<std::wstring> oldCopies;
};

Disk ReadDisk(const ProductFolder& folder) {
    Disk disk;
    for (const std::wstring& name : folder.Files()) {
        const std::wstring lower = Lower(name);
        if (lower == L"version.txt")
            disk.manifest = folder.Read(name);
        else if (lower == L"newversion.txt")
            continue;  // the fetched manifest stays beside the installed one
        else if (IsKeptPart(lower))
            disk.keptParts.push_back(name);
        else if (IsOldCopy(lower))
            disk.oldCopies.push_back(name);
        else
            disk.files[lower] = folder.Read(name);
    }
    return disk;
}

bool Matches(const Disk& disk, const LocalState& state) {
    return disk.manifest == state.manifest && disk.files == state.files;
}

// Says how a disk differs from what was expected, for the failure report.
std::string Difference(const Disk& disk, const std::vector<LocalState>& candidates) {
    std::string text = "version.txt begins \"" + disk.manifest.substr(0, disk.manifest.find('\r')) + "\"; candidates:";
    for (const LocalState& state : candidates) {
        text += " [" + ReleaseText(state.installed);
        if (state.manifest != disk.manifest) text += " other manifest";
        for (const auto& [name, bytes] : state.files) {
            const auto found = disk.files.find(name);
            if (found == disk.files.end())
                text += " missing " + Narrow(name);
            else if (found->second != bytes)
                text += " differs " + Narrow(name) + " (" + std::to_string(found->second.size()) + " bytes, expected " +
                        std::to_string(bytes.size()) + ")";
        }
        for (const auto& [name, bytes] : disk.files)
            if (!state.files.count(name)) text += " left over " + Narrow(name);
        text += "]";
    }
    return text;
}

// Where a check is killed: at the n-th step that is not progress, at the n-th step of
// its commit (from the journal on), or in the j-th download once it has received a
// share of the file. All replay from a seed, where the count of progress steps would
// depend on how the network cut the body.
struct KillPoint {
    enum class At { Step, Commit, Download };
    At at = At::Step;
    int step = 0;           // n, 1-based
    int download = 0;       // j, 1-based
    int perMille = 0;       // the share of the file received
    std::string Text() const {
        switch (at) {
        case At::Step: return "step " + std::to_string(step);
        case At::Commit: return "commit step " + std::to_string(step);
        default: return "download " + std::to_string(download) + " at " + std::to_string(perMille) + "/1000";
        }
    }
};

// The failures a check run in this process traces: with no debugger attached, its
// debug output is seen only as the exception that OutputDebugString raises.
std::vector<std::wstring> failuresTraced;
LONG CALLBACK KeepTracedFailure(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    if (record.ExceptionCode == DBG_PRINTEXCEPTION_C && record.NumberParameters >= 2) {
        const std::string text(reinterpret_cast<const char*>(record.ExceptionInformation[1]));
        if (text.starts_with("zupdate: failed: ")) failuresTraced.emplace_back(text.begin(), text.end());
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// The steps a commit reports, from the journal written to the journal removed.
bool IsCommitStep(const std::wstring& step) {
    for (const wchar_t* kind : {L"journal written", L"kept ", L"moved ", L"committed", L"cleared ", L"journal removed"})
        if (step.starts_with(kind)) return true;
    return false;
}

// One misbehaviour of the server drawn for one request path.
struct ServerFault {
    enum class Kind {
        Status, Drop, Short, Stall, Range416, WrongRange, IgnoreRanges, Chunked, Trickle,
        RedirectServed, RedirectMissing, RedirectLoop,
        Tamper,  // a byte changed after the release was signed (signed soaks only)
        // A body without end, and one announced longer than it is, then silence: more
        // than was signed, refused (signed soaks only).
        Endless, Overannounced,
    };
    std::wstring path;  // under the site, as the server stores it
    Kind kind = Kind::Status;
    int code = 0;
    std::size_t cut = 0;
    std::size_t size = 0;
};

// What a request with `fault` (or none) comes to, and the reasons the check may give
// when it fails. A kept part of the file makes the request a range, which most faults
// then act on in ways that depend on how much was kept: those are not foretold.
enum class Fate { Succeeds, Fails, Unknown };
struct Foretold {
    Fate fate = Fate::Succeeds;
    std::vector<std::string> reasons;  // the traced failure begins with one of these
    bool signatureFails = false;       // the check ends with the signature message instead, tracing nothing
};

Foretold ForetellRequest(const ServerFault* fault, bool partKept) {
    using Kind = ServerFault::Kind;
    if (!fault) return {};
    switch (fault->kind) {
    case Kind::Status: return {Fate::Fails, {"the server answered " + std::to_string(fault->code)}};
    case Kind::RedirectServed: return {};
    case Kind::RedirectMissing: return {Fate::Fails, {"the server answered 404"}};
    case Kind::RedirectLoop: return {Fate::Fails, {"too many redirects"}};
    default: break;
    }
    // Whatever was kept, the answer is a whole one (ranges are ignored) and can't be the
    // file signed: refused on its headers or once past the signed size.
    if (fault->kind == Kind::Endless || fault->kind == Kind::Overannounced) return {Fate::Fails, {}, true};
    if (partKept) return {Fate::Unknown, {}};
    // The whole file is fetched, its changed byte with it.
    if (fault->kind == Kind::Tamper) return {Fate::Fails, {}, true};
    const std::string ended =
        "the body ended after " + std::to_string(fault->cut) + " of " + std::to_string(fault->size) + " bytes";
    switch (fault->kind) {
    case Kind::Short: return fault->size == 0 ? Foretold{Fate::Unknown, {}} : Foretold{Fate::Fails, {ended}};
    case Kind::Drop:
        return fault->size == 0 ? Foretold{Fate::Unknown, {}} : Foretold{Fate::Fails, {ended, "the transfer broke off"}};
    case Kind::Stall:
        // A timeout: WinINet's own code, under Wine the socket's, or the download's own
        // clock, whichever ends the wait first.
        return fault->size == 0 ? Foretold{Fate::Unknown, {}}
                                : Foretold{Fate::Fails,
                                           {"the transfer broke off: no answer within the time (error 12002)",
                                            "the transfer broke off: no answer within the time (error 10060)",
                                            "the transfer broke off: the server sent nothing for"}};
    default: return {};  // range faults act only on a range; the others send the whole file
    }
}

// The message a check must end with and the failure it must trace, when the faults
// drawn decide them.
struct Expected {
    std::wstring message;
    std::vector<std::string> reasons;  // empty: no failure
};

// The small file system the product folders are on when the run has one (ZU_FULL_DISK,
// a tmpfs mounted for the run as root), ending in a backslash; empty when it has none.
std::wstring SmallDisk() {
    const char* root = std::getenv("ZU_FULL_DISK");
    return root && *root ? WinePathOf(Env("ZU_FULL_DISK")) + L"\\" : std::wstring();
}

class Soak {
public:
    // With a public key file, the checks run as a build carrying that key, and every
    // release is signed as it is published.
    Soak(Site& site, std::uint64_t seed, std::wstring publicKeyFile)
        : site_(site), draw_(seed), seed_(seed), keyFile_(std::move(publicKeyFile)), signed_(!keyFile_.empty()) {
        if (signed_) keys_ = std::vector<PublicKeyPoint>{ReadPublicKeyFile(keyFile_)};
    }

    void SetUp() {
        for (const std::wstring& folder : kFolders) {
            MakeFolders(site_.ExactPath(L"files\\updates\\" + folder));
            MakeFolders(site_.ExactPath(L"mirror\\files\\updates\\" + folder));
        }
        Snapshot first;
        first.release = 1;
        for (int i = 0; i < 4; ++i) first.files.push_back({kNamePool[i], FileBytes(kNamePool[i]), 1});
        Publish(std::move(first), std::nullopt);
        for (auto& product : products_) {
            for (const std::wstring& folder : kFolders) MakeFolders(product.folder / folder);
            LocalState state;
            state.installed = 1;
            state.manifest = published_.manifest;
            for (const ServerFile& file : published_.files) {
                product.folder.Write(file.name, file.bytes);
                state.files[Lower(file.name)] = file.bytes;
            }
            product.folder.Write(kUserFile, "volume=7\r\n");
            state.files[Lower(kUserFile)] = "volume=7\r\n";
            product.folder.Write(L"version.txt", state.manifest);
            product.candidates = {state};
        }
        outside_.Write(L"keep.dat", "outside the product folder");
    }

    // One step; false once a violation is found.
    bool Step(int number) {
        step_ = number;
        log_.clear();
        if (draw_.Percent(35)) NextRelease();
        if (draw_.Percent(10) && !published_.files.empty()) ChangeFileInPlace();

        Product& product = products_[draw_.Below(std::size(products_))];
        const bool clean = sinceClean_ >= 3 || draw_.Percent(30);
        sinceClean_ = clean ? 0 : sinceClean_ + 1;
        log_ += clean ? " clean" : " faulty";

        std::vector<ServerFault> faults;
        HeldFile held;
        std::optional<std::wstring> readOnly;
        std::optional<KillPoint> kill;
        std::optional<ServerChange> change;
        std::unique_ptr<TimedHold> timedHold;
        DiskFiller filler;
        heldName_.clear();
        readOnlyName_.clear();
        diskFilled_ = false;
        if (!clean) {
            kill = DrawKill(product);
            // Most faults end a check before its commit: fewer of them where the kill aims there.
            const bool atCommit = kill && kill->at == KillPoint::At::Commit;
            faults = DrawServerFaults(product, atCommit ? 8 : 25, atCommit ? 4 : 12);
            DrawLocalFaults(product, held, readOnly);
            timedHold = DrawTimedHold(product);
            DrawFullDisk(filler);
            change = DrawChangeDuringCheck();
        }
        // The product left running, faults or not: its update must land all the same.
        RunningProgram program;
        if (draw_.Percent(15)) StartProgram(product, program);
        const bool programRan = program.Running();
        // Drawn now, used only after a kill, so that the draws do not depend on the outcome.
        const bool recoverAfterKill = draw_.Percent(50);

        const Snapshot atStart = published_;
        const std::optional<Expected> expected = Foretell(product, faults, change);
        // A commit or an undo meeting a held or read-only file throws where Wine, with a
        // debugger attached, can resume the clean-up with cleared registers (seen at the
        // undo of a killed commit, and at a commit stopped by a read-only file): such a
        // check runs in this process, unkilled. Kept tests cover both outside the soak.
        // A hold that ends meanwhile is waited out by retrying, which throws and catches too.
        const bool inProcess = !heldName_.empty() || !readOnlyName_.empty() || timedHold;
        if (inProcess && kill) log_ += " (not killed: run without a debugger)";
        const ChildOutcome outcome = inProcess ? RunCheckHere(product) : RunCheck(product, kill, change);
        if (inProcess) WaitOutHeldConnections(faults);
        if (change && !change->done) MakeChange(*change, " after the check");

        for (const ServerFault& fault : faults) DeleteFileW(site_.ExactPath(fault.path + L".fault").c_str());
        held.Release();
        timedHold.reset();
        filler.Remove();
        RestoreTamperedPart();
        // On every file: a helper file made read-only may be a second name of a product
        // file, or be moved back into its place by the undo.
        if (readOnly)
            for (const std::wstring& name : product.folder.Files())
                SetFileAttributesW((product.folder / name).c_str(), FILE_ATTRIBUTE_NORMAL);

        // A file changed during the check: either of its versions may have been fetched,
        // unsigned; signed, only the one the check's signature names.
        std::vector<Snapshot> offered = {signed_ ? atStart : published_};
        if (!signed_ && atStart.files != published_.files) offered.push_back(atStart);
        const std::vector<LocalState> before = product.candidates;
        std::vector<LocalState> after;
        for (const LocalState& state : before) {
            std::vector<LocalState> reachable = {state};
            for (const Snapshot& snapshot : offered) reachable.push_back(Applied(state, snapshot));
            for (const LocalState& next : reachable)
                if (std::find(after.begin(), after.end(), next) == after.end()) after.push_back(next);
        }

        bool ok = OutsideUntouched();
        if (outcome.killed) {
            const std::wstring& at = outcome.steps.back();
            log_ += " -> killed at " + Narrow(at.substr(0, at.find(L' ')));
            product.candidates = after;
            for (const ServerFault& fault : faults)
                if (fault.kind == ServerFault::Kind::Tamper && fault.path.starts_with(L"files\\updates\\"))
                    product.taintedParts.insert(Lower(fault.path.substr(std::wcslen(L"files\\updates\\"))));
            if (recoverAfterKill) ok = RecoverOffline(product) && ok;
        } else if (!inProcess && outcome.messages.empty() && outcome.exitCode == 0) {
            // The child showed its messages (its exit code says so) but none reached this
            // process: the harness lost its output, not the check. The disk is still checked.
            ++lostOutputs_;
            log_ += " -> the check's output was lost (" + std::to_string(outcome.steps.size()) + " steps read, " +
                    std::to_string(outcome.unreadOutputs) + " unread, error " + std::to_string(outcome.readError) + ")";
            product.candidates = after;
            ok = RecoverOffline(product) && ok;
        } else if (RecoveryStopped(product, outcome)) {
            // A held or read-only file stopped the undo or the clean-up of a killed commit:
            // the journal stays, and the next check, with the file let go, finishes it.
            log_ += " -> the recovery stopped: " + Narrow(outcome.messages[1].substr(std::wcslen(ProblemGettingUpdates)));
        } else {
            ok = Verify(product, before, after, outcome, clean, offered, expected) && ok;
            ok = (programRan || OldCopiesCleared(product, outcome)) && ok;
        }
        std::printf("soak seed %llu step %d: product %d, release %d,%s\n", static_cast<unsigned long long>(seed_),
                    step_, static_cast<int>(&product - products_), published_.release, log_.c_str());
        std::fflush(stdout);
        return ok;
    }

    std::string Summary() const {
        std::string text = std::to_string(kills_) + " killed (" + std::to_string(commitKills_) + " in a commit), " +
                           std::to_string(redirects_) + " redirects drawn, " + std::to_string(changes_) +
                           " server files changed during a check, " + std::to_string(foretold_) +
                           " messages checked against their fault";
        if (signed_)
            text += ", " + std::to_string(tampered_) + " bytes tampered after signing, " + std::to_string(overlong_) +
                    " bodies longer than signed, " +
                    std::to_string(signatureFailures_) + " checks ended by the signature check";
        if (lostOutputs_ > 0) text += ", " + std::to_string(lostOutputs_) + " checks whose output the harness lost";
        if (restarts_ > 0) text += ", " + std::to_string(restarts_) + " checks started again after Wine failed a start";
        return text;
    }

private:
    struct Product {
        Product(const std::wstring& leaf, const std::wstring& under) : folder(leaf, under) {}
        ProductFolder folder;
        std::vector<LocalState> candidates;  // more than one only after a kill not yet looked at
        int lastSteps = 0;
        int lastDownloads = 0;
        // Files whose kept part may hold a byte the server changed after signing (a
        // check killed while fetching it): continuing one fails the signature check.
        std::set<std::wstring> taintedParts;
    };

    // A product file replaced on the server under the same release while a check runs:
    // before the check asks for it, or while its body is on the way.
    struct ServerChange {
        std::wstring name;
        bool inBody = false;
        std::string bytes;
        bool done = false;
    };

    // A byte changed in a kept part on disk, put back after the step unless the check
    // dropped or replaced the part.
    struct TamperedPart {
        std::wstring path;
        std::string tampered;  // the part's bytes as changed
        std::size_t at = 0;
        char original = 0;
    };

    Site& site_;
    Draw draw_;
    std::uint64_t seed_;
    std::wstring keyFile_;
    bool signed_;
    std::optional<std::vector<PublicKeyPoint>> keys_;
    int step_ = 0;
    int sinceClean_ = 0;
    std::string log_;
    std::vector<std::wstring> lastSteps_;  // of the last check, for a failure report
    Snapshot published_;
    // Named after the seed: soaks of other seeds may run at the same time in one prefix.
    std::wstring tag_ = L"-" + std::to_wstring(seed_);
    std::wstring disk_ = SmallDisk();
    Product products_[2] = {Product(tag_ + L"-p0", disk_), Product(tag_ + L"-p1", disk_)};
    std::string programBytes_;
    bool diskFilled_ = false;  // this step's
    ProductFolder outside_{tag_ + L"-outside"};
    std::wstring heldName_, readOnlyName_;  // this step's local faults, by the name found on disk
    int kills_ = 0, commitKills_ = 0, redirects_ = 0, changes_ = 0, foretold_ = 0;
    int tampered_ = 0, overlong_ = 0, signatureFailures_ = 0, lostOutputs_ = 0, restarts_ = 0;
    std::optional<TamperedPart> tamperedPart_;  // this step's

    bool Fail(const std::string& what) {
        std::string seen;
        for (const std::wstring& step : lastSteps_)
            seen += "\n    " + Narrow(step.substr(0, step.find_last_not_of(L'\n') + 1));
        std::string files;
        for (const Product& product : products_)
            for (const std::wstring& name : product.folder.Files())
                files += "\n    " + Narrow(product.folder / name) + " " +
                         std::to_string(product.folder.Read(name).size()) + " bytes";
        ADD_FAILURE() << "soak violation, seed " << seed_ << " step " << step_ << ":" << log_ << "\n  " << what
                      << "\n  the check's last steps:" << seen << "\n  the product folders:" << files
                      << "\n  replay: scripts/soak.sh --seed " << seed_ << " --steps " << step_;
        return false;
    }

    void Publish(Snapshot next, std::optional<std::pair<std::wstring, int>> lastEntry) {
        // Old spellings go first: on the server's file system a name in another case is another file.
        // Files that did not change keep their dates, and with them their validators.
        const auto same = [](const ServerFile& a, const ServerFile& b) { return a.name == b.name; };
        for (const ServerFile& old : published_.files)
            if (std::none_of(next.files.begin(), next.files.end(), [&](const ServerFile& f) { return same(f, old); }))
                DeleteFileW(site_.ExactPath(L"files\\updates\\" + old.name).c_str());
        for (const ServerFile& file : next.files)
            if (std::none_of(published_.files.begin(), published_.files.end(),
                             [&](const ServerFile& f) { return same(f, file) && f.bytes == file.bytes; }))
                site_.PutExact(L"files\\updates\\" + file.name, file.bytes);
        std::string manifest = ReleaseText(next.release) + "\r\nZendral " + ReleaseText(next.release) + " soak\r\n";
        for (const ServerFile& file : next.files)
            manifest += Narrow(file.name) + "\r\n" + ReleaseText(file.release) + "\r\n";
        if (lastEntry) {
            // Never handled: the server holds a newer file under this name all the same.
            site_.PutExact(L"files\\updates\\" + lastEntry->first, FileBytes(lastEntry->first));
            manifest += Narrow(lastEntry->first) + "\r\n" + ReleaseText(lastEntry->second) + "\r\n";
        } else {
            manifest += "end\r\n0\r\n";
        }
        next.manifest = manifest;
        site_.PutManifest(manifest);
        if (signed_) site_.SignAsPublisher();
        published_ = std::move(next);
    }

    void NextRelease() {
        Snapshot next;
        next.release = published_.release + 1;
        std::string what;
        for (const ServerFile& file : published_.files) {
            const int roll = static_cast<int>(draw_.Below(100));
            if (roll < 8 && published_.files.size() > 1) {
                what += " -" + Narrow(file.name);
                continue;
            }
            ServerFile kept = file;
            if (roll < 30) {
                kept.bytes = FileBytes(kept.name);
                kept.release = next.release;
                what += " ~" + Narrow(file.name);
            } else if (roll < 36) {
                // The same file renamed in case (its folders keep theirs).
                const std::size_t leaf = kept.name.find_last_of(L'\\') + 1;
                for (std::size_t i = leaf; i < kept.name.size(); ++i)
                    if (iswalpha(kept.name[i]) && draw_.Percent(50)) kept.name[i] ^= 0x20;
                if (draw_.Percent(50)) kept.bytes = FileBytes(kept.name);
                kept.release = next.release;
                what += " case:" + Narrow(kept.name);
            }
            next.files.push_back(std::move(kept));
        }
        std::vector<std::wstring> unused;
        for (const std::wstring& name : kNamePool)
            if (std::none_of(next.files.begin(), next.files.end(),
                             [&](const ServerFile& file) { return Lower(file.name) == Lower(name); }))
                unused.push_back(name);
        for (int added = static_cast<int>(draw_.Between(0, 2)); added > 0 && !unused.empty(); --added) {
            const std::size_t at = draw_.Below(unused.size());
            next.files.push_back({unused[at], FileBytes(unused[at]), next.release});
            what += " +" + Narrow(unused[at]);
            unused.erase(unused.begin() + static_cast<std::ptrdiff_t>(at));
        }
        std::optional<std::pair<std::wstring, int>> lastEntry;
        if (!unused.empty() && draw_.Percent(25)) {
            lastEntry = std::pair{draw_.Pick(unused), next.release};
            what += " last:" + Narrow(lastEntry->first);
        }
        Publish(std::move(next), lastEntry);
        log_ += " new release" + what + ";";
    }

    bool NothingToUpdate(const Product& product) const {
        return std::all_of(product.candidates.begin(), product.candidates.end(),
                           [&](const LocalState& state) { return state.installed >= published_.release; });
    }

    // Two kills in five aim at the commit (the journal, each backup and move, the
    // manifest, the done mark, the clean-up), with a release to commit published first
    // when the folder has none to take; with the kills at a step that land there too,
    // about half of all kills end in a commit.
    std::optional<KillPoint> DrawKill(Product& product) {
        if (!draw_.Percent(40)) return std::nullopt;
        KillPoint point;
        const std::uint64_t roll = draw_.Below(100);
        point.at = roll < 40 ? KillPoint::At::Commit : roll < 70 ? KillPoint::At::Step : KillPoint::At::Download;
        if (point.at == KillPoint::At::Commit && NothingToUpdate(product)) NextRelease();
        int installed = published_.release;
        for (const LocalState& state : product.candidates) installed = std::min(installed, state.installed);
        const int files = static_cast<int>(std::count_if(published_.files.begin(), published_.files.end(),
                                                         [&](const ServerFile& file) { return file.release > installed; }));
        // Journal, a backup and a move of each file and of the manifest, done mark, clean-up of each, journal removed.
        point.step = point.at == KillPoint::At::Commit ? static_cast<int>(draw_.Between(1, 3 * files + 6))
                                                       : static_cast<int>(draw_.Between(1, std::max(product.lastSteps, 6) + 1));
        point.download = static_cast<int>(draw_.Between(1, std::max(product.lastDownloads, 1)));
        point.perMille = static_cast<int>(draw_.Below(1000));
        log_ += " kill " + point.Text();
        return point;
    }

    std::optional<ServerChange> DrawChangeDuringCheck() {
        if (published_.files.empty() || !draw_.Percent(15)) return std::nullopt;
        ServerChange change;
        change.name = draw_.Pick(published_.files).name;
        change.inBody = draw_.Percent(50);
        change.bytes = FileBytes(change.name);
        log_ += " change " + Narrow(change.name) + (change.inBody ? " in its body" : " before its request");
        return change;
    }

    // As a site is deployed: the new file written beside the old and renamed over it, so
    // that a body already on its way is the old file's to its end.
    void ReplaceOnServer(const std::wstring& relative, const std::string& bytes) {
        site_.PutExact(relative + L".new", bytes);
        if (!MoveFileExW(site_.ExactPath(relative + L".new").c_str(), site_.ExactPath(relative).c_str(),
                         MOVEFILE_REPLACE_EXISTING))
            ADD_FAILURE() << "cannot replace " << Narrow(relative) << " on the server, error " << GetLastError();
    }

    void MakeChange(ServerChange& change, const char* when) {
        change.done = true;
        const auto file = std::find_if(published_.files.begin(), published_.files.end(),
                                       [&](const ServerFile& f) { return f.name == change.name; });
        ReplaceOnServer(L"files\\updates\\" + change.name, change.bytes);
        // Signed again by the publisher; a check already under way has the old signature.
        if (signed_) site_.SignAsPublisher();
        file->bytes = change.bytes;
        ++changes_;
        log_ += std::string(" changed") + when + ";";
    }

    // A file replaced on the server under the same release: a part kept from the old
    // bytes must not be continued with the new.
    void ChangeFileInPlace() {
        ServerFile& file = published_.files[draw_.Below(published_.files.size())];
        file.bytes = FileBytes(file.name);
        site_.PutExact(L"files\\updates\\" + file.name, file.bytes);
        if (signed_) site_.SignAsPublisher();
        log_ += " changed in place " + Narrow(file.name) + ";";
    }

    // Directives for this check, for the manifest and for each file at the chances given.
    // A signed soak draws one more: a byte of the file changed after it was signed, in
    // whatever part of it the server sends, which must fail the check and change nothing.
    // A file whose part was kept with its record is asked for with a range: half the
    // time it gets a fault, so that the range faults and cuts of a resumed download come.
    std::vector<ServerFault> DrawServerFaults(const Product& product, int filePercent, int manifestPercent) {
        using Kind = ServerFault::Kind;
        struct Target {
            std::wstring path;
            const std::string* bytes;
        };
        std::vector<Target> targets;
        if (draw_.Percent(manifestPercent)) targets.push_back({L"files\\version.txt", &published_.manifest});
        for (const ServerFile& file : published_.files) {
            const bool resumable = FileExists(product.folder / PartRecordPathOf(KeptPartNameOf(file.name)));
            if (draw_.Percent(resumable ? std::max(filePercent, 50) : filePercent))
                targets.push_back({L"files\\updates\\" + file.name, &file.bytes});
        }
        std::vector<ServerFault> faults;
        for (const Target& target : targets) {
            ServerFault fault;
            fault.path = target.path;
            fault.size = target.bytes->size();
            fault.cut = fault.size == 0 ? 0 : draw_.Below(fault.size);
            const std::string cut = std::to_string(fault.cut);
            std::string directive;
            switch (draw_.Below(signed_ ? 16 : 13)) {
            case 0: fault.kind = Kind::Status, fault.code = 404; break;
            case 1: fault.kind = Kind::Status, fault.code = 500; break;
            case 2: fault.kind = Kind::Drop, directive = "drop " + cut; break;
            case 3: fault.kind = Kind::Short, directive = "short " + cut; break;
            case 4:
                fault.kind = Kind::Stall, directive = "stall " + std::to_string(kStallSeconds) + " " + cut;
                break;
            case 5: fault.kind = Kind::Range416, directive = "range-416"; break;
            case 6: fault.kind = Kind::WrongRange, directive = "range 1-2/" + std::to_string(fault.size + 7); break;
            case 7: fault.kind = Kind::IgnoreRanges, directive = "ignore-ranges"; break;
            case 8: fault.kind = Kind::Chunked, directive = "chunked"; break;
            case 9:
                fault.kind = fault.size <= 100'000 ? Kind::Trickle : Kind::IgnoreRanges;
                directive = fault.size <= 100'000 ? "trickle 200000" : "ignore-ranges";
                break;
            case 13:
                fault.kind = fault.size == 0 ? Kind::IgnoreRanges : Kind::Tamper;
                directive = fault.size == 0 ? "ignore-ranges" : "tamper " + cut;
                if (fault.kind == Kind::Tamper) ++tampered_;
                break;
            case 14:
                fault.kind = Kind::Endless, directive = "endless " + std::to_string(fault.size + (64 << 20));
                ++overlong_;
                break;
            case 15:
                fault.kind = Kind::Overannounced;
                directive = "overannounce " + std::to_string(10 << 20) + " " + std::to_string(kStallSeconds);
                ++overlong_;
                break;
            default: directive = DrawRedirect(target.path, *target.bytes, fault); break;
            }
            if (fault.kind == Kind::Status) directive = "status " + std::to_string(fault.code);
            site_.PutExact(fault.path + L".fault", directive);
            log_ += " " + Narrow(fault.path.substr(fault.path.find_last_of(L'\\') + 1)) + ":" + directive;
            faults.push_back(std::move(fault));
        }
        return faults;
    }

    // A 301, 302 or 307 to the same server, by a whole or a rooted address: to a copy of
    // the right bytes, to a path that does not exist, or to itself, round and round.
    std::string DrawRedirect(const std::wstring& path, const std::string& bytes, ServerFault& fault) {
        ++redirects_;
        const int code = static_cast<int>(draw_.Pick(std::vector<std::uint64_t>{301, 302, 307}));
        std::wstring urlPath = path;
        std::replace(urlPath.begin(), urlPath.end(), L'\\', L'/');
        const std::wstring site = site_.Url();
        std::wstring to;
        switch (draw_.Below(3)) {
        case 0:
            fault.kind = ServerFault::Kind::RedirectServed;
            site_.PutExact(L"mirror\\" + path, bytes);
            to = L"mirror/" + urlPath;
            break;
        case 1:
            fault.kind = ServerFault::Kind::RedirectMissing;
            to = L"missing/" + urlPath;
            break;
        default:
            fault.kind = ServerFault::Kind::RedirectLoop;
            to = urlPath;
            break;
        }
        // Rooted: the site's path without its scheme and host.
        const std::wstring rooted = site.substr(site.find(L'/', site.find(L"//") + 2));
        return "redirect " + std::to_string(code) + " " + Narrow((draw_.Percent(50) ? site : rooted) + to);
    }

    // Bytes for a product file. The program's are a real program (with bytes of its own
    // after its image, which the loader leaves alone), so that it can be left running.
    std::string FileBytes(const std::wstring& name) {
        if (Lower(name) != L"zendral.exe") return draw_.Bytes(draw_.Size());
        if (programBytes_.empty()) programBytes_ = RunningProductBytes();
        return programBytes_ + draw_.Bytes(static_cast<std::size_t>(draw_.Between(1, 4096)));
    }

    // Starts the product's program where the folder holds a whole one that is not held.
    void StartProgram(const Product& product, RunningProgram& program) {
        for (const std::wstring& name : product.folder.Files()) {
            if (Lower(name) != L"zendral.exe" || heldName_ == L"zendral.exe") continue;
            if (!programBytes_.empty() && product.folder.Read(name).starts_with(programBytes_)) {
                program.Start(product.folder / name);
                log_ += " running " + Narrow(name);
            }
            return;
        }
    }

    // A scanner or an indexer holding a file of the release for up to 2 s from the start
    // of the check: waited out, the check ends as it would without.
    std::unique_ptr<TimedHold> DrawTimedHold(const Product& product) {
        if (!draw_.Percent(12)) return nullptr;
        const auto holdMs = static_cast<unsigned>(draw_.Between(200, 2000));
        std::vector<std::wstring> present = product.folder.FilesButKeptParts();
        std::erase_if(present, [&](const std::wstring& name) {
            const std::wstring lower = Lower(name);
            return lower.starts_with(L"zupdate.") || lower == L"newversion.txt" || lower == heldName_;
        });
        if (present.empty()) return nullptr;
        const std::wstring& name = draw_.Pick(present);
        log_ += " held for " + std::to_string(holdMs) + " ms " + Narrow(name);
        return std::make_unique<TimedHold>(product.folder / name, TimedHold::From::Now, holdMs);
    }

    // The product folders' disk filled but for up to 4 MB, when the run has a disk of its
    // own: the check may fail for the space, never leave a part or less than one release.
    void DrawFullDisk(DiskFiller& filler) {
        if (!draw_.Percent(10)) return;
        const auto leave = static_cast<unsigned long long>(draw_.Between(0, 4 << 20));
        if (disk_.empty()) return;
        const unsigned long long left = filler.Fill(disk_ + L"filler" + tag_, leave);
        diskFilled_ = true;
        log_ += " disk full but " + std::to_string(left / 1024) + " KB";
    }

    // Once a check has updated or found nothing to do with no program running, no old
    // copy of a program that ran meanwhile may be left.
    bool OldCopiesCleared(const Product& product, const ChildOutcome& outcome) {
        if (outcome.messages.size() != 2 || (outcome.messages[1] != UpdatesLoaded && outcome.messages[1] != UpToDate))
            return true;
        const Disk disk = ReadDisk(product.folder);
        if (disk.oldCopies.empty()) return true;
        return Fail("an old copy outlived the program: " + Narrow(disk.oldCopies.front()));
    }

    void DrawLocalFaults(Product& product, HeldFile& held, std::optional<std::wstring>& readOnly) {
        std::vector<std::wstring> present = product.folder.FilesButKeptParts();
        std::erase_if(present, [](const std::wstring& name) {
            return Lower(name) == L"newversion.txt" || IsOldCopy(Lower(name));
        });
        if (draw_.Percent(15) && !present.empty()) {
            const std::wstring& name = draw_.Pick(present);
            held.Hold(product.folder / name);
            heldName_ = Lower(name);
            log_ += " held " + Narrow(name);
        }
        if (draw_.Percent(8) && !present.empty()) {
            const std::wstring& name = draw_.Pick(present);
            SetFileAttributesW((product.folder / name).c_str(), FILE_ATTRIBUTE_READONLY);
            readOnly = product.folder / name;
            readOnlyName_ = Lower(name);
            log_ += " read-only " + Narrow(name);
        }
        if (draw_.Percent(12) && !published_.files.empty()) {
            // A stray part without a record, or with a record of garbage. Over a part kept
            // with its record the record goes too: bytes changed under a valid record are
            // the tampered part, which only a signed build can tell.
            const std::wstring name = draw_.Pick(published_.files).name;
            const std::wstring part = KeptPartNameOf(name);
            MakeFolders(product.folder / FolderOf(part));
            product.folder.Write(part, draw_.Bytes(draw_.Size()));
            if (draw_.Percent(50))
                product.folder.Write(PartRecordPathOf(part), draw_.Bytes(draw_.Below(200)));
            else
                DeleteFileW((product.folder / PartRecordPathOf(part)).c_str());
            log_ += " stray part " + Narrow(name);
        }
        std::vector<std::wstring> records;
        for (const std::wstring& name : product.folder.Files())
            if (IsKeptPart(Lower(name)) && name.ends_with(L".info")) records.push_back(name);
        if (draw_.Percent(15) && !records.empty()) {
            // A record damaged as a crash or a disk might damage it: cut short, or one byte changed.
            const std::wstring& name = draw_.Pick(records);
            std::string text = product.folder.Read(name);
            if (text.empty() || draw_.Percent(50)) {
                text.resize(text.empty() ? 0 : draw_.Below(text.size()));
            } else {
                text[draw_.Below(text.size())] = static_cast<char>(draw_.Between(32, 126));
            }
            product.folder.Write(name, text);
            log_ += " damaged record " + Narrow(name);
        }
        if (signed_ && draw_.Percent(20)) TamperKeptPart(product);
    }

    // A byte of a kept part changed on disk, its record left as it was: continuing the
    // part must fail the signature check.
    void TamperKeptPart(const Product& product) {
        std::vector<std::wstring> parts;
        for (const std::wstring& name : product.folder.Files())
            if (IsKeptPart(Lower(name)) && name.ends_with(L".part") && !product.folder.Read(name).empty())
                parts.push_back(name);
        if (parts.empty()) return;
        TamperedPart part;
        part.path = product.folder / draw_.Pick(parts);
        part.tampered = ReadBytes(part.path);
        part.at = draw_.Below(part.tampered.size());
        part.original = part.tampered[part.at];
        part.tampered[part.at] = static_cast<char>(part.original ^ 0x5A);
        WriteBytes(part.path, part.tampered);
        tamperedPart_ = part;
        ++tampered_;
        log_ += " tampered kept part at " + std::to_string(part.at);
    }

    // Puts the byte back where the part still begins with what was changed (the check
    // may have continued it), so that the next check after the faults can complete.
    void RestoreTamperedPart() {
        if (!tamperedPart_) return;
        const TamperedPart part = *std::exchange(tamperedPart_, std::nullopt);
        if (!FileExists(part.path)) return;
        std::string bytes = ReadBytes(part.path);
        if (bytes.size() < part.tampered.size() || bytes.compare(0, part.tampered.size(), part.tampered) != 0) return;
        bytes[part.at] = part.original;
        WriteBytes(part.path, bytes);
    }

    // The message and failure the drawn faults decide, when they do: the first request
    // that fails, in the order the check makes them, or else the first file the commit
    // may not replace. Nothing is foretold after a kill not yet looked at, nor past a
    // request whose fate depends on what was kept.
    std::optional<Expected> Foretell(const Product& product, const std::vector<ServerFault>& faults,
                                     const std::optional<ServerChange>& change) {
        if (product.candidates.size() != 1 || diskFilled_) return std::nullopt;
        const LocalState& state = product.candidates.front();
        const auto faultOn = [&](const std::wstring& path) -> const ServerFault* {
            const auto found = std::find_if(faults.begin(), faults.end(),
                                            [&](const ServerFault& fault) { return fault.path == path; });
            return found == faults.end() ? nullptr : &*found;
        };
        // A signature file left by a killed check, held or read-only now: it can't be
        // removed, and is fetched before the manifest. Held, it can't be fetched into, a
        // local fault. Read-only, Windows refuses the download (the same); Wine as root
        // lets it be written, and then refuses to remove it: the same message.
        if (signed_ && heldName_ == L"zupdate.sig") return Expected{CheckCouldNotConnect, {"I/O error 32"}};
        if (signed_ && readOnlyName_ == L"zupdate.sig") return std::nullopt;
        const Foretold manifest = ForetellRequest(faultOn(L"files\\version.txt"), false);
        if (manifest.fate == Fate::Unknown) return std::nullopt;
        if (manifest.fate == Fate::Fails)
            return Expected{manifest.signatureFails ? SignatureCheckFailed : CheckCouldNotConnect, manifest.reasons};
        if (published_.release <= state.installed) return Expected{UpToDate, {}};

        const std::vector<std::wstring> parts = ReadDisk(product.folder).keptParts;
        std::vector<std::wstring> replaced;
        for (const ServerFile& file : published_.files) {
            if (file.release <= state.installed) continue;
            const std::wstring kept = Lower(KeptPartNameOf(file.name));
            // A file changed before it is asked for has another length: as unforeseeable as a part.
            const bool partKept = (change && change->name == file.name) ||
                                  std::any_of(parts.begin(), parts.end(),
                                              [&](const std::wstring& part) { return Lower(part) == kept; });
            // Signed, these fail the signature check or not, by what was kept or when the change came.
            const bool tamperedKept = tamperedPart_ && Lower(tamperedPart_->path) == Lower(product.folder / kept);
            if (signed_ && (tamperedKept || product.taintedParts.count(Lower(file.name)) ||
                            (change && change->name == file.name)))
                return std::nullopt;
            const Foretold request = ForetellRequest(faultOn(L"files\\updates\\" + file.name), partKept);
            if (request.fate == Fate::Unknown) return std::nullopt;
            if (request.fate == Fate::Fails)
                return Expected{request.signatureFails ? SignatureCheckFailed : FetchCouldNotConnect, request.reasons};
            replaced.push_back(Lower(file.name));
        }
        replaced.push_back(L"version.txt");
        for (const std::wstring& name : replaced) {
            if (name == heldName_) return Expected{FetchCouldNotConnect, {"I/O error 32"}};  // a sharing violation
            if (name == readOnlyName_) return Expected{FetchCouldNotConnect, {"File access denied"}};
        }
        return Expected{UpdatesLoaded, {}};
    }

    bool RecoveryStopped(const Product& product, const ChildOutcome& outcome) const {
        if (product.candidates.size() < 2 || outcome.messages.size() != 2 ||
            !FileExists(product.folder / L"zupdate.journal"))
            return false;
        const std::wstring& said = outcome.messages[1];
        return (!heldName_.empty() && said == ProblemGettingUpdates + std::wstring(L"I/O error 32")) ||
               (!readOnlyName_.empty() && said == ProblemGettingUpdates + std::wstring(L"File access denied"));
    }

    // A stall on an empty file is a whole answer, after which the server holds the
    // connection, reading nothing, until it aborts it. WinINet keeps that connection for
    // the process's next request: a check or a signing run here would send its request
    // into it and fail on a fault of an earlier step. Any stall counts, since a file may
    // change to empty during the check; every request was made before the check returned.
    // An answer announced longer than its body is held as long, silent after it.
    static void WaitOutHeldConnections(const std::vector<ServerFault>& faults) {
        using Kind = ServerFault::Kind;
        if (std::ranges::any_of(faults, [](const ServerFault& f) {
                return f.kind == Kind::Stall || f.kind == Kind::Overannounced;
            }))
            Sleep(kStallSeconds * 1000 + 500);
    }

    ChildOutcome RunCheckHere(const Product& product) {
        CheckRun run;
        run.keys = keys_;
        failuresTraced.clear();
        run.Run(site_.Url(), product.folder / L"version.txt");
        ChildOutcome outcome;
        outcome.messages = run.ui.messages;
        // For a failure report only: the message alone is checked here.
        lastSteps_ = failuresTraced;
        return outcome;
    }

    ChildOutcome RunCheck(Product& product, const std::optional<KillPoint>& kill, std::optional<ServerChange>& change) {
        int steps = 0, downloads = 0, commitSteps = 0;
        bool inChangedFile = false;
        const std::wstring changedUrl =
            change ? Lower(site_.Url() + L"files/updates/" + change->name) : std::wstring();
        const auto killWhen = [&](const std::wstring& step) {
            if (!step.starts_with(L"received ")) {
                ++steps;
                if (step.starts_with(L"journal written") || commitSteps > 0) ++commitSteps;
                if (step.starts_with(L"download ")) {
                    ++downloads;
                    std::wstring url = step.substr(9, step.rfind(L" from ") - 9);
                    std::replace(url.begin(), url.end(), L'\\', L'/');
                    inChangedFile = change && !change->done && Lower(url) == changedUrl;
                    if (inChangedFile && !change->inBody) MakeChange(*change, " before its request");
                }
                if (!kill) return false;
                if (kill->at == KillPoint::At::Step) return steps == kill->step;
                return kill->at == KillPoint::At::Commit && IsCommitStep(step) && commitSteps == kill->step;
            }
            if (inChangedFile && !change->done) MakeChange(*change, " during its body");
            if (!kill || kill->at != KillPoint::At::Download || downloads != kill->download) return false;
            // "received N of TOTAL"
            wchar_t* rest = nullptr;
            const unsigned long long received = std::wcstoull(step.c_str() + 9, &rest, 10);
            const unsigned long long total = std::wcstoull(rest + 4, nullptr, 10);
            return received * 1000 >= total * static_cast<unsigned long long>(kill->perMille);
        };
        const ChildOutcome outcome = RunCheckInChild(product.folder.Path(), site_.Url(), killWhen, keyFile_);
        lastSteps_.assign(outcome.steps.end() - std::min<std::ptrdiff_t>(8, std::ssize(outcome.steps)),
                          outcome.steps.end());
        if (outcome.startAttempts > 1 || outcome.strayEvents > 0) {
            ++restarts_;
            log_ += " (started at attempt " + std::to_string(outcome.startAttempts) + ", " +
                    std::to_string(outcome.strayEvents) + " events of the failed starts)";
        }
        if (outcome.killed) {
            ++kills_;
            if (commitSteps > 0 && IsCommitStep(outcome.steps.back())) ++commitKills_;
        } else {
            product.lastSteps = steps;
            product.lastDownloads = downloads;
        }
        return outcome;
    }

    bool OutsideUntouched() {
        if (outside_.Files() != std::vector<std::wstring>{L"keep.dat"} ||
            outside_.Read(L"keep.dat") != "outside the product folder")
            return Fail("a file outside the product folder changed");
        return true;
    }

    // A check that reaches no server: it only brings the folder back to one release.
    bool RecoverOffline(Product& product) {
        CheckRun offline;
        offline.keys = keys_;
        offline.Run(L"http://127.0.0.1:9/", product.folder / L"version.txt");
        log_ += ", recovered offline";
        const Disk disk = ReadDisk(product.folder);
        const auto match = std::find_if(product.candidates.begin(), product.candidates.end(),
                                        [&](const LocalState& state) { return Matches(disk, state); });
        if (match == product.candidates.end()) return Fail("not one whole release: " + Difference(disk, product.candidates));
        product.candidates = {*match};
        const std::vector<std::wstring> expected = {LocateVersionFile, CheckCouldNotConnect};
        if (offline.ui.messages != expected)
            return Fail("the offline check said \"" + Narrow(offline.ui.messages.back()) + "\"");
        return true;
    }

    bool Verify(Product& product, const std::vector<LocalState>& before, const std::vector<LocalState>& after,
                const ChildOutcome& outcome, bool clean, const std::vector<Snapshot>& offered,
                const std::optional<Expected>& expected) {
        const std::vector<std::wstring>& messages = outcome.messages;
        const std::wstring said =
            messages.size() == 2
                ? messages[1]
                : L"<" + std::to_wstring(messages.size()) + L" messages, exit code " + std::to_wstring(outcome.exitCode) +
                      L" at " + std::to_wstring(reinterpret_cast<std::uintptr_t>(outcome.faultAddress)) + L">";
        log_ += " -> \"" + Narrow(messages.size() == 2 ? said.substr(0, 40) : said) + "\"";
        Disk disk = ReadDisk(product.folder);
        // A done mark held open or read-only while a recovery finished could not be
        // removed: without its journal it is ignored, and the next check removes it. So
        // is a signature file a killed check left.
        for (const wchar_t* own : {L"zupdate.done", L"zupdate.sig"})
            if (heldName_ == own || readOnlyName_ == own) disk.files.erase(own);
        const auto match =
            std::find_if(after.begin(), after.end(), [&](const LocalState& state) { return Matches(disk, state); });
        if (match == after.end()) return Fail("not one whole release: " + Difference(disk, after));
        const LocalState found = *match;
        product.candidates = {found};

        // Which messages this outcome allows: the update loaded when the folder moved
        // on from where it was; otherwise up to date when nothing newer was published,
        // or one of the failures.
        const bool wasThere = std::find(before.begin(), before.end(), found) != before.end();
        const auto movedTo = [&](const LocalState& state, const Snapshot& snapshot) {
            return !(state == found) && Applied(state, snapshot) == found;
        };
        const bool moved = std::any_of(before.begin(), before.end(), [&](const LocalState& state) {
            return std::any_of(offered.begin(), offered.end(),
                               [&](const Snapshot& snapshot) { return movedTo(state, snapshot); });
        });
        const bool signatureFailed = signed_ && said == SignatureCheckFailed;
        const bool failure = said == CheckCouldNotConnect || said == FetchCouldNotConnect ||
                             said.starts_with(ProblemGettingUpdates) || signatureFailed;
        // A part kept from a tampered body is the one fault that outlives its step.
        const bool faultLeft = signatureFailed && !product.taintedParts.empty();
        const bool allowed = messages.size() == 2 && messages[0] == LocateVersionFile &&
                             ((moved && said == UpdatesLoaded) ||
                              (wasThere && found.installed >= published_.release && said == UpToDate) ||
                              (wasThere && failure && (!clean || faultLeft)));
        if (!allowed) return Fail("the message \"" + Narrow(said) + "\" does not match the folder (release " +
                                  ReleaseText(found.installed) + ")");
        if (signatureFailed) ++signatureFailures_;
        if (said == UpdatesLoaded || said == UpToDate) product.taintedParts.clear();
        if (clean && !faultLeft && found.installed != published_.release)
            return Fail("a check without faults did not complete: " + Narrow(said));
        if (expected && !AsForetold(*expected, said, outcome.steps)) return false;
        if (said == UpToDate && !disk.keptParts.empty())
            return Fail("kept parts outlived a check with nothing to update: " + Narrow(disk.keptParts.front()));
        if (said == UpdatesLoaded && !disk.keptParts.empty())
            return Fail("kept parts outlived an update: " + Narrow(disk.keptParts.front()));
        return true;
    }
    // The message must be the one the faults decided, and a failure must give their reason.
    bool AsForetold(const Expected& expected, const std::wstring& said, const std::vector<std::wstring>& steps) {
        ++foretold_;
        std::string failure;
        for (const std::wstring& step : steps)
            if (step.starts_with(L"failed: ")) {
                failure = Narrow(step.substr(8));
                while (!failure.empty() && (failure.back() == '\n' || failure.back() == '\r')) failure.pop_back();
                break;
            }
        if (said != expected.message)
            return Fail("the faults drawn end this check with \"" + Narrow(expected.message) + "\", it said \"" +
                        Narrow(said) + "\" (" + failure + ")");
        // A check run in this process leaves no trace of its steps: its message alone is checked.
        if (steps.empty()) return true;
        if (expected.reasons.empty() ? !failure.empty()
                                     : std::none_of(expected.reasons.begin(), expected.reasons.end(),
                                                    [&](const std::string& reason) { return failure.starts_with(reason); }))
            return Fail("the failure \"" + failure + "\" is not the one the faults drawn give (\"" +
                        (expected.reasons.empty() ? std::string() : expected.reasons.front()) + "\")");
        return true;
    }
};

TEST(Soak, SeededRun) {
    AddVectoredExceptionHandler(1, KeepTracedFailure);
    Site site;
    Soak soak(site, SoakSeed(), SoakPublicKeyFile());
    soak.SetUp();
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::duration<double, std::ratio<60>>(SoakMinutes());
    int done = 0;
    while (SoakSteps() == 0 ? std::chrono::steady_clock::now() - start < limit : done < SoakSteps()) {
        if (!soak.Step(done + 1)) break;
        ++done;
    }
    std::printf("soak seed %llu%s: %d steps passed; %s\n", static_cast<unsigned long long>(SoakSeed()),
                SoakPublicKeyFile().empty() ? "" : " (signed)", done, soak.Summary().c_str());
}

}  // namespace
}  // namespace zendral::test
