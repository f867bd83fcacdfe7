// verify: checks a server tree as the utility will take it.
#include "Commands.h"
#include "KeyFiles.h"
#include "VerifyTree.h"

namespace zendral::publish {

namespace {

// Run settles which keys to check with, or that there are none, and leaves the checking to
// VerifyTree. The problems go to the report; out gets a line only for a good tree.
class VerifyCommand : public Command {
public:
    std::string Name() const override { return "verify"; }
    std::string Synopsis() const override { return "[OPTIONS] PUBLIC_KEY_FILE... SERVER_ROOT"; }
    std::string Description() const override {
        return "Checks the release in SERVER_ROOT as a build carrying the public keys given will\n"
               "take it: the signature file and a signature by one of the keys, the manifest, each\n"
               "file it has the utility fetch (present, of the size and SHA-256 signed), and each\n"
               "FILE.gz beside one (it must inflate to FILE), the delta index, its signature and each\n"
               "delta (applied to its reference where a --deltas-from folder holds it). Warns of a release number that users\n"
               "of one of the two decimal symbols can't read. Names every problem; exits 0 only\n"
               "when an update from the tree would land.\n";
    }
    std::vector<Option> Options() override {
        return {
            {"--key", "PUBLIC_KEY_FILE", "a key the build carries; again for each further key",
             [this](const std::string& file) { keyFiles_.push_back(file); }},
            {"--unsigned", "", "check as a build without a key: no signature, files against themselves",
             [this](const std::string&) { unsigned_ = true; }},
            {"--deltas-from", "FOLDER", "an earlier release's files, as installed: apply the deltas from them",
             [this](const std::string& value) { options_.deltasFrom.push_back(value); }},
            {"--code-page", "N", "the code page the manifest's names are written in (1252)",
             [this](const std::string& value) { options_.codePage = OptionNumber("--code-page", value, 5); }},
        };
    }

    // Returns 0 for a good tree and 1 for one with problems. Usage faults and unreadable key files
    // throw instead, so they don't count as a verdict on the tree.
    int Run(const std::vector<std::string>& operands, std::ostream& out, Report& report) override {
        if (operands.empty()) throw UsageError("verify takes a server root");
        // As with sign, the last operand is the root and the rest are key files, which is why the
        // empty case is refused first.
        keyFiles_.insert(keyFiles_.end(), operands.begin(), operands.end() - 1);
        // An empty key list makes VerifyTree check as a build without a key. That has to be asked
        // for with --unsigned, so that a forgotten key can't turn into a weaker check.
        if (keyFiles_.empty() && !unsigned_) throw UsageError("verify takes a public key file, or --unsigned");
        // The opposite mix is refused too, since with keys present the signatures would be checked
        // in spite of --unsigned.
        if (!keyFiles_.empty() && unsigned_) throw UsageError("verify takes public key files or --unsigned, not both");
        for (const std::string& file : keyFiles_) {
            // Reading and parsing share one try, so a failure of either is thrown again with the
            // key file's name in front.
            try {
                options_.keys.push_back(ParsePublicKeyFile(ReadWholeFile(file)));
            } catch (const std::exception& error) {
                throw std::runtime_error("the public key file " + file + ": " + error.what());
            }
        }
        const std::string root = operands.back();
        const VerifyOutcome outcome = VerifyTree(root, options_, report);
        if (!outcome.good) {
            // VerifyTree has already reported the single problems; this adds the verdict as the
            // last error.
            report.Error(root + ": an update from it would fail");
            return 1;
        }
        out << root << " verifies" << (unsigned_ ? " unsigned" : "") << ": release " << outcome.release << ", "
            << DescribeSize(outcome.size);
        // The two counts can differ in a good tree: a delta whose reference no given folder holds
        // is named by the index but not applied.
        if (outcome.deltas > 0) out << ", " << outcome.deltas << " deltas (" << outcome.deltasApplied << " applied)";
        out << "\n";
        return 0;
    }

private:
    VerifyOptions options_;
    std::vector<std::string> keyFiles_;
    // Used only to check the arguments and word the summary; VerifyTree sees just the empty key
    // list.
    bool unsigned_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeVerifyCommand() { return std::make_unique<VerifyCommand>(); }

}  // namespace zendral::publish
