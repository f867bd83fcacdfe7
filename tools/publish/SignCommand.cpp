// sign: signs a release as it stands on the server.
#include "Commands.h"
#include "KeyFiles.h"
#include "Publish.h"

namespace zendral::publish {

namespace {

// Key files can come from --key or from the operands; Run joins both into keyFiles_ before it
// loads any, so the two ways can be mixed.
class SignCommand : public Command {
public:
    std::string Name() const override { return "sign"; }
    std::string Synopsis() const override { return "[OPTIONS] [PRIVATE_KEY_FILE...] SERVER_ROOT"; }
    std::string Description() const override {
        return "Signs SERVER_ROOT/files/version.txt and the files under SERVER_ROOT/files/updates/\n"
               "that it names (but its last entry, which the utility never handles) into\n"
               "SERVER_ROOT/files/version.sig, with each key given (by --key, or before\n"
               "SERVER_ROOT). A name whose file is missing, or that the utility would never fetch,\n"
               "is an error, and nothing is signed: a signed build would refuse every update that\n"
               "needs it.\n";
    }
    std::vector<Option> Options() override {
        return {
            {"--key", "PRIVATE_KEY_FILE", "sign with this key; again for each further key",
             [this](const std::string& file) { keyFiles_.push_back(file); }},
            {"--code-page", "N", "the code page of the manifest's names (1252)",
             [this](const std::string& value) { codePage_ = OptionNumber("--code-page", value, 5); }},
            {"--allow-unsigned-files", "", "sign all the same, leaving out the files that can't be signed",
             [this](const std::string&) { allowLeftOut_ = true; }},
        };
    }

    int Run(const std::vector<std::string>& operands, std::ostream& out, Report& report) override {
        // This test must come first: the range below ends at operands.end() - 1, which is
        // undefined for an empty list.
        if (operands.empty()) throw UsageError("sign takes a server root");
        // The last operand is the server root and those before it are key files. With a.pem, b.pem
        // and srv, the first two are added after any --key files; with srv alone the range is
        // empty.
        keyFiles_.insert(keyFiles_.end(), operands.begin(), operands.end() - 1);
        // Tested after the join, so a key given in either way is enough.
        if (keyFiles_.empty()) throw UsageError("sign takes one or more private key files");
        // Every key is read before anything is written.
        std::vector<PrivateKey> keys;
        std::vector<EVP_PKEY*> raw;
        // raw borrows from keys, entry by entry, so keys has to outlive the signing call below.
        for (const std::string& file : keyFiles_) {
            keys.push_back(LoadPrivateKey(file));
            raw.push_back(keys.back().get());
        }
        const std::string root = operands.back();
        const SignOutcome outcome = SignServerRoot(raw, root, CodePage(codePage_), report, allowLeftOut_);
        out << "signed " << root << " with " << raw.size() << (raw.size() == 1 ? " key" : " keys")
            << ": the manifest and " << DescribeSize(outcome.size);
        // Files left out are mentioned only when there are some, so a complete signing keeps the
        // shorter line.
        if (!outcome.leftOut.empty()) out << "; " << outcome.leftOut.size() << " left out";
        out << "\n";
        return 0;
    }

private:
    std::vector<std::string> keyFiles_;
    unsigned codePage_ = 1252;
    // Off unless asked for, so that a file which can't be signed stops the signing.
    bool allowLeftOut_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeSignCommand() { return std::make_unique<SignCommand>(); }

}  // namespace zendral::publish
