// release: lays out a new release for the update server, signed when keys are given.
#include "Commands.h"
#include "KeyFiles.h"
#include "Publish.h"

namespace zendral::publish {

namespace {

// The option handlers fill the fields below, and Run passes them on as one LayOutRelease call. One
// object serves one run, because Run appends to options_.keys and never clears it.
class ReleaseCommand : public Command {
public:
    std::string Name() const override { return "release"; }
    std::string Synopsis() const override { return "--product FOLDER --out NEW_SERVER_ROOT --release NUMBER [OPTIONS]"; }
    std::string Description() const override {
        return "Lays out a new release in NEW_SERVER_ROOT (new, or an empty folder): every file below\n"
               "FOLDER in files/updates/, and files/version.txt listing each with the release at\n"
               "which it last changed (files the same as in --previous keep theirs). With --key it\n"
               "signs the tree. The tree is made in a folder beside NEW_SERVER_ROOT and renamed to\n"
               "it once whole, signature included: a release that fails leaves nothing there.\n"
               "With --deltas-from, each changed file that an earlier release's folder holds gets a\n"
               "delta from it in files/deltas/, when that is a tenth smaller than what is sent today.\n"
               "Release numbers are written with a full stop, which users whose decimal symbol is a\n"
               "comma can't read (whole numbers read the same everywhere): a warning says so.\n";
    }
    // Each handler captures this, so the returned list must not be used after the command is gone.
    // Options that may be repeated append to a list; for the others, a later value replaces the
    // earlier one.
    std::vector<Option> Options() override {
        return {
            {"--product", "FOLDER", "the release's files, as installed",
             [this](const std::string& value) { options_.product = value, haveProduct_ = true; }},
            {"--out", "NEW_SERVER_ROOT", "where the new server tree goes",
             [this](const std::string& value) { options_.out = value, haveOut_ = true; }},
            {"--release", "NUMBER", "the new release number",
             [this](const std::string& value) { options_.release = value, haveRelease_ = true; }},
            {"--previous", "SERVER_ROOT", "the server tree of the release before",
             [this](const std::string& value) { options_.previous = value; }},
            {"--notes", "TEXT", "the manifest's second line",
             [this](const std::string& value) { options_.notes = value; }},
            {"--key", "PRIVATE_KEY_FILE", "sign with this key; again for each further key",
             [this](const std::string& file) { keyFiles_.push_back(file); }},
            {"--code-page", "N", "the code page the manifest's names are written in (1252)",
             [this](const std::string& value) { codePage_ = OptionNumber("--code-page", value, 5); }},
            {"--decimal-comma", "", "write release numbers with a comma, for users who all use one",
             [this](const std::string&) { options_.decimalComma = true; }},
            {"--deltas-from", "FOLDER", "an earlier release's files, as installed: deltas from them; again for each",
             [this](const std::string& value) { options_.deltasFrom.push_back(value); }},
            {"--gzip", "", "write NAME.gz beside each file it makes a tenth smaller (nginx gzip_static)",
             [this](const std::string&) { options_.gzip = true; }},
        };
    }

    // Usage faults throw before any key file is opened. Later failures also leave as exceptions,
    // so the one value returned is 0.
    int Run(const std::vector<std::string>& operands, std::ostream& out, Report& report) override {
        if (!operands.empty()) throw UsageError("release takes no operand " + operands.front());
        // The flags are tested rather than the values, so an option given with an empty value
        // counts as given here.
        if (!haveProduct_ || !haveOut_ || !haveRelease_) throw UsageError("release needs --product, --out and --release");
        // Every key is read before anything is written.
        std::vector<PrivateKey> keys;
        // keys owns what is loaded, while options_.keys holds just the raw pointers from get(). So
        // keys must stay in scope until LayOutRelease has returned.
        for (const std::string& file : keyFiles_) {
            keys.push_back(LoadPrivateKey(file));
            options_.keys.push_back(keys.back().get());
        }
        // The summary is written after this call returns, so a release that throws prints no
        // summary line.
        const ReleaseOutcome outcome = LayOutRelease(options_, CodePage(codePage_), report);
        out << "release " << outcome.release << " in " << options_.out.string();
        // One key gives ", signed with 1 key" and two give ", signed with 2 keys"; with no key the
        // phrase is left out.
        if (!keys.empty()) out << ", signed with " << keys.size() << (keys.size() == 1 ? " key" : " keys");
        out << ": " << DescribeSize(outcome.size);
        // The condition is that a folder was given, not that a delta was made, so a run that made
        // none still reports 0 deltas.
        if (!options_.deltasFrom.empty())
            out << ", " << outcome.deltas << " deltas of " << outcome.deltaBytes << " bytes";
        out << "\n";
        return 0;
    }

private:
    ReleaseOptions options_;
    // These are paths only; the files are opened in Run, once the required options are known to be
    // there.
    std::vector<std::string> keyFiles_;
    // Stays in force when --code-page is not given, and must agree with the default named in that
    // option's help.
    unsigned codePage_ = 1252;
    bool haveProduct_ = false, haveOut_ = false, haveRelease_ = false;
};

}  // namespace

// The class is in an unnamed namespace, so other source files can get one only through this
// function.
std::unique_ptr<Command> MakeReleaseCommand() { return std::make_unique<ReleaseCommand>(); }

}  // namespace zendral::publish
