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
#include <cwchar>
#include <cwctype>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CheckRunner.h"
#include "Messages.h"
#include "SoakOptions.h"
#include "TestEnvironment.h"

namespace zendral::test {
namespace {

using namespace messages;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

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
    // 0 bytes to about 1 MB, mostly small.
    std::size_t Size() {
        if (Percent(10)) return 0;
        if (Percent(35)) return static_cast<std::size_t>(Between(1, 200));
        if (Percent(50)) return static_cast<std::size_t>(Between(201, 65'536));
        return static_cast<std::size_t>(Between(65'537, 1'048'576));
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

struct ServerFile {
    std::wstring name;  // as the manifest spells it
    std::string bytes;
    int release = 0;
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

struct Disk {
    std::string manifest;
    std::map<std::wstring, std::string> files;
    std::vector<std::wstring> keptParts;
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

// Where a check is killed: at the n-th step that is not progress, or in the j-th
// download once it has received a share of the file. Both replay from a seed, where
// the count of progress steps would depend on how the network cut the body.
struct KillPoint {
    bool inDownload = false;
    int step = 0;           // n, 1-based
    int download = 0;       // j, 1-based
    int perMille = 0;       // the share of the file received
    std::string Text() const {
        return inDownload ? "download " + std::to_string(download) + " at " + std::to_string(perMille) + "/1000"
                          : "step " + std::to_string(step);
    }
};

class Soak {
public:
    Soak(Site& site, std::uint64_t seed) : site_(site), draw_(seed), seed_(seed) {}

    void SetUp() {
        for (const std::wstring& folder : kFolders) MakeFolders(site_.ExactPath(L"files\\updates\\" + folder));
        Snapshot first;
        first.release = 1;
        for (int i = 0; i < 4; ++i) first.files.push_back({kNamePool[i], draw_.Bytes(draw_.Size()), 1});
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

        std::vector<std::wstring> faultFiles;
        HeldFile held;
        std::optional<std::wstring> readOnly;
        std::optional<KillPoint> kill;
        if (!clean) {
            faultFiles = DrawServerFaults();
            DrawLocalFaults(product, held, readOnly);
            if (draw_.Percent(40)) {
                KillPoint point;
                point.inDownload = draw_.Percent(50);
                point.step = static_cast<int>(draw_.Between(1, std::max(product.lastSteps, 6) + 1));
                point.download = static_cast<int>(draw_.Between(1, std::max(product.lastDownloads, 1)));
                point.perMille = static_cast<int>(draw_.Below(1000));
                kill = point;
                log_ += " kill " + point.Text();
            }
        }
        // Drawn now, used only after a kill, so that the draws do not depend on the outcome.
        const bool recoverAfterKill = draw_.Percent(50);

        const ChildOutcome outcome = RunCheck(product, kill);

        for (const std::wstring& file : faultFiles) DeleteFileW(site_.ExactPath(file + L".fault").c_str());
        held.Release();
        // On every file: a helper file made read-only may be a second name of a product
        // file, or be moved back into its place by the undo.
        if (readOnly)
            for (const std::wstring& name : product.folder.Files())
                SetFileAttributesW((product.folder / name).c_str(), FILE_ATTRIBUTE_NORMAL);

        const std::vector<LocalState> before = product.candidates;
        std::vector<LocalState> after;
        for (const LocalState& state : before)
            for (const LocalState& next : {state, Applied(state, published_)})
                if (std::find(after.begin(), after.end(), next) == after.end()) after.push_back(next);

        bool ok = OutsideUntouched();
        if (outcome.killed) {
            const std::wstring& at = outcome.steps.back();
            log_ += " -> killed at " + Narrow(at.substr(0, at.find(L' ')));
            product.candidates = after;
            if (recoverAfterKill) ok = RecoverOffline(product) && ok;
        } else {
            ok = Verify(product, before, after, outcome.messages, clean) && ok;
        }
        std::printf("soak seed %llu step %d: product %d, release %d,%s\n", static_cast<unsigned long long>(seed_),
                    step_, static_cast<int>(&product - products_), published_.release, log_.c_str());
        std::fflush(stdout);
        return ok;
    }

private:
    struct Product {
        explicit Product(const std::wstring& leaf) : folder(leaf) {}
        ProductFolder folder;
        std::vector<LocalState> candidates;  // more than one only after a kill not yet looked at
        int lastSteps = 0;
        int lastDownloads = 0;
    };

    Site& site_;
    Draw draw_;
    std::uint64_t seed_;
    int step_ = 0;
    int sinceClean_ = 0;
    std::string log_;
    std::vector<std::wstring> lastSteps_;  // of the last check, for a failure report
    Snapshot published_;
    // Named after the seed: soaks of other seeds may run at the same time in one prefix.
    std::wstring tag_ = L"-" + std::to_wstring(seed_);
    Product products_[2] = {Product(tag_ + L"-p0"), Product(tag_ + L"-p1")};
    ProductFolder outside_{tag_ + L"-outside"};

    bool Fail(const std::string& what) {
        std::string seen;
        for (const std::wstring& step : lastSteps_) seen += "\n    " + Narrow(step);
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
            site_.PutExact(L"files\\updates\\" + lastEntry->first, draw_.Bytes(draw_.Size()));
            manifest += Narrow(lastEntry->first) + "\r\n" + ReleaseText(lastEntry->second) + "\r\n";
        } else {
            manifest += "end\r\n0\r\n";
        }
        next.manifest = manifest;
        site_.PutManifest(manifest);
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
                kept.bytes = draw_.Bytes(draw_.Size());
                kept.release = next.release;
                what += " ~" + Narrow(file.name);
            } else if (roll < 36) {
                // The same file renamed in case (its folders keep theirs).
                const std::size_t leaf = kept.name.find_last_of(L'\\') + 1;
                for (std::size_t i = leaf; i < kept.name.size(); ++i)
                    if (iswalpha(kept.name[i]) && draw_.Percent(50)) kept.name[i] ^= 0x20;
                if (draw_.Percent(50)) kept.bytes = draw_.Bytes(draw_.Size());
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
            next.files.push_back({unused[at], draw_.Bytes(draw_.Size()), next.release});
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

    // A file replaced on the server under the same release: a part kept from the old
    // bytes must not be continued with the new.
    void ChangeFileInPlace() {
        ServerFile& file = published_.files[draw_.Below(published_.files.size())];
        file.bytes = draw_.Bytes(draw_.Size());
        site_.PutExact(L"files\\updates\\" + file.name, file.bytes);
        log_ += " changed in place " + Narrow(file.name) + ";";
    }

    // Directives for this check; returns the files they apply to. A build that checks
    // signatures adds one more here: a byte of a file changed after it was signed, which
    // must fail the check and change nothing.
    std::vector<std::wstring> DrawServerFaults() {
        std::vector<std::pair<std::wstring, std::size_t>> targets;
        if (draw_.Percent(12)) targets.push_back({L"files\\version.txt", published_.manifest.size()});
        for (const ServerFile& file : published_.files)
            if (draw_.Percent(25)) targets.push_back({L"files\\updates\\" + file.name, file.bytes.size()});
        std::vector<std::wstring> faulted;
        for (const auto& [path, size] : targets) {
            const std::size_t cut = size == 0 ? 0 : draw_.Below(size);
            std::string directive;
            switch (draw_.Below(10)) {
            case 0: directive = "status 404"; break;
            case 1: directive = "status 500"; break;
            case 2: directive = "drop " + std::to_string(cut); break;
            case 3: directive = "short " + std::to_string(cut); break;
            case 4: directive = "stall 4 " + std::to_string(cut); break;  // beyond the 3 s the check waits
            case 5: directive = "range-416"; break;
            case 6: directive = "range 1-2/" + std::to_string(size + 7); break;
            case 7: directive = "ignore-ranges"; break;
            case 8: directive = "chunked"; break;
            default: directive = size <= 100'000 ? "trickle 200000" : "ignore-ranges"; break;
            }
            site_.PutExact(path + L".fault", directive);
            faulted.push_back(path);
            log_ += " " + Narrow(path.substr(path.find_last_of(L'\\') + 1)) + ":" + directive;
        }
        return faulted;
    }

    void DrawLocalFaults(Product& product, HeldFile& held, std::optional<std::wstring>& readOnly) {
        std::vector<std::wstring> present = product.folder.FilesButKeptParts();
        std::erase_if(present, [](const std::wstring& name) { return Lower(name) == L"newversion.txt"; });
        if (draw_.Percent(15) && !present.empty()) {
            const std::wstring& name = draw_.Pick(present);
            held.Hold(product.folder / name);
            log_ += " held " + Narrow(name);
        }
        if (draw_.Percent(8) && !present.empty()) {
            const std::wstring& name = draw_.Pick(present);
            SetFileAttributesW((product.folder / name).c_str(), FILE_ATTRIBUTE_READONLY);
            readOnly = product.folder / name;
            log_ += " read-only " + Narrow(name);
        }
        if (draw_.Percent(12) && !published_.files.empty()) {
            // A stray part without a record, or with a record of garbage.
            const std::wstring name = draw_.Pick(published_.files).name;
            const std::wstring part = KeptPartNameOf(name);
            MakeFolders(product.folder / FolderOf(part));
            product.folder.Write(part, draw_.Bytes(draw_.Size()));
            if (draw_.Percent(50)) product.folder.Write(PartRecordPathOf(part), draw_.Bytes(draw_.Below(200)));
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
    }

    ChildOutcome RunCheck(Product& product, const std::optional<KillPoint>& kill) {
        int steps = 0, downloads = 0;
        const ChildOutcome outcome = RunCheckInChild(product.folder.Path(), site_.Url(), [&](const std::wstring& step) {
            if (!step.starts_with(L"received ")) {
                ++steps;
                if (step.starts_with(L"download ")) ++downloads;
                return kill && !kill->inDownload && steps == kill->step;
            }
            if (!kill || !kill->inDownload || downloads != kill->download) return false;
            // "received N of TOTAL"
            wchar_t* rest = nullptr;
            const unsigned long long received = std::wcstoull(step.c_str() + 9, &rest, 10);
            const unsigned long long total = std::wcstoull(rest + 4, nullptr, 10);
            return received * 1000 >= total * static_cast<unsigned long long>(kill->perMille);
        });
        lastSteps_.assign(outcome.steps.end() - std::min<std::ptrdiff_t>(8, std::ssize(outcome.steps)),
                          outcome.steps.end());
        if (!outcome.killed) {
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
                const std::vector<std::wstring>& messages, bool clean) {
        const std::wstring said = messages.size() == 2 ? messages[1] : L"<" + std::to_wstring(messages.size()) + L" messages>";
        log_ += " -> \"" + Narrow(said.substr(0, 40)) + "\"";
        const Disk disk = ReadDisk(product.folder);
        const auto match =
            std::find_if(after.begin(), after.end(), [&](const LocalState& state) { return Matches(disk, state); });
        if (match == after.end()) return Fail("not one whole release: " + Difference(disk, after));
        const LocalState found = *match;
        product.candidates = {found};

        // Which messages this outcome allows: the update loaded when the folder moved
        // on from where it was; otherwise up to date when nothing newer was published,
        // or one of the failures.
        const bool wasThere = std::find(before.begin(), before.end(), found) != before.end();
        const bool moved = std::any_of(before.begin(), before.end(), [&](const LocalState& state) {
            return !(state == found) && Applied(state, published_) == found;
        });
        const bool failure = said == CheckCouldNotConnect || said == FetchCouldNotConnect ||
                             said.starts_with(ProblemGettingUpdates);
        const bool allowed = messages.size() == 2 && messages[0] == LocateVersionFile &&
                             ((moved && said == UpdatesLoaded) ||
                              (wasThere && found.installed >= published_.release && said == UpToDate) ||
                              (wasThere && failure && !clean));
        if (!allowed) return Fail("the message \"" + Narrow(said) + "\" does not match the folder (release " +
                                  ReleaseText(found.installed) + ")");
        if (clean && found.installed != published_.release)
            return Fail("a check without faults did not complete: " + Narrow(said));
        if (said == UpToDate && !disk.keptParts.empty())
            return Fail("kept parts outlived a check with nothing to update: " + Narrow(disk.keptParts.front()));
        if (said == UpdatesLoaded && !disk.keptParts.empty())
            return Fail("kept parts outlived an update: " + Narrow(disk.keptParts.front()));
        return true;
    }
};

TEST(Soak, SeededRun) {
    Site site;
    Soak soak(site, SoakSeed());
    soak.SetUp();
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::duration<double, std::ratio<60>>(SoakMinutes());
    int done = 0;
    while (SoakSteps() == 0 ? std::chrono::steady_clock::now() - start < limit : done < SoakSteps()) {
        if (!soak.Step(done + 1)) break;
        ++done;
    }
    std::printf("soak seed %llu: %d steps passed\n", static_cast<unsigned long long>(SoakSeed()), done);
}

}  // namespace
}  // namespace zendral::test
