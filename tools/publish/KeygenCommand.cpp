// keygen: a new key pair, never over an existing file.
#include <filesystem>

#include "Commands.h"
#include "Hex.h"
#include "KeyFiles.h"

namespace zendral::publish {

namespace {

// The id printed at the end is computed from the same point that goes into the public key file, so
// the two agree.
class KeygenCommand : public Command {
public:
    std::string Name() const override { return "keygen"; }
    std::string Synopsis() const override { return "PRIVATE_KEY_FILE PUBLIC_KEY_FILE"; }
    std::string Description() const override {
        return "Writes a new ECDSA P-256 key pair: the private key (PEM, readable by its owner only;\n"
               "keep it off the server) and the public key file a build of the utility carries\n"
               "(UPDATE_PUBLIC_KEY). Never replaces an existing file. Prints the key's id.\n";
    }
    std::vector<Option> Options() override { return {}; }

    int Run(const std::vector<std::string>& operands, std::ostream& out, Report&) override {
        if (operands.size() != 2) throw UsageError("keygen takes two files");
        // Both paths are checked before a key is made or a file written: a clash on the second
        // operand alone leaves no private key behind without its public half.
        for (const std::string& file : operands)
            if (std::filesystem::exists(file)) throw std::runtime_error(file + " exists; a key is never replaced");
        const PrivateKey key = GenerateP256Key();
        const PublicKeyPoint point = PublicPointOf(key.get());
        WriteOwnerOnlyFile(operands[0], PrivateKeyPem(key.get()));
        // The public file goes through the same writer as the private one, so it too starts out
        // readable by its owner only.
        WriteOwnerOnlyFile(operands[1], FormatPublicKeyFile(point));
        // The public key is meant to be passed on, so group and others may read it. With the add
        // option the owner's own bits stay; replacing the permissions would take the owner's
        // access away.
        std::filesystem::permissions(operands[1],
                                     std::filesystem::perms::others_read | std::filesystem::perms::group_read,
                                     std::filesystem::perm_options::add);
        OpenSslCrypto crypto;
        const KeyId id = KeyIdOf(point, crypto);
        out << "key " << ToHex(id.data(), id.size()) << ": private " << operands[0] << ", public " << operands[1]
            << "\n";
        return 0;
    }
};

}  // namespace

std::unique_ptr<Command> MakeKeygenCommand() { return std::make_unique<KeygenCommand>(); }

}  // namespace zendral::publish
