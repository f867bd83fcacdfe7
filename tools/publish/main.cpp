// zendral-publish: makes the publisher's key pair, signs a release as it stands on
// the server, and lays out a new release. Usage in README.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "CodePage.h"
#include "KeyFiles.h"
#include "Hex.h"
#include "Publish.h"

namespace {

using namespace zendral;
using namespace zendral::publish;

constexpr char kUsage[] =
    "usage:\n"
    "  zendral-publish keygen PRIVATE_KEY_FILE PUBLIC_KEY_FILE\n"
    "  zendral-publish sign [--code-page N] PRIVATE_KEY_FILE... SERVER_ROOT\n"
    "  zendral-publish release --product FOLDER --out NEW_SERVER_ROOT --release NUMBER\n"
    "                          [--previous SERVER_ROOT] [--notes TEXT] [--key PRIVATE_KEY_FILE]...\n"
    "                          [--code-page N] [--decimal-comma] [--gzip]\n"
    "  release writes release numbers with a full stop: users whose decimal symbol is a comma\n"
    "  can't read 2.1; whole numbers read the same everywhere. --decimal-comma writes 2,1,\n"
    "  for a vendor whose users all use a comma. --gzip writes NAME.gz beside each file it\n"
    "  makes at least a tenth smaller, for servers that send .gz files (nginx gzip_static).\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

unsigned CodePageNumber(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("--code-page takes a number");
    return static_cast<unsigned>(std::stoul(text));
}

int Keygen(const std::vector<std::string>& args) {
    if (args.size() != 2) throw UsageError("keygen takes two files");
    for (const std::string& file : args)
        if (std::filesystem::exists(file)) throw std::runtime_error(file + " exists; a key is never replaced");
    const PrivateKey key = GenerateP256Key();
    const PublicKeyPoint point = PublicPointOf(key.get());
    WriteOwnerOnlyFile(args[0], PrivateKeyPem(key.get()));
    WriteOwnerOnlyFile(args[1], FormatPublicKeyFile(point));
    std::filesystem::permissions(args[1], std::filesystem::perms::others_read | std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    OpenSslCrypto crypto;
    const KeyId id = KeyIdOf(point, crypto);
    std::cout << "key " << ToHex(id.data(), id.size()) << ": private " << args[0] << ", public " << args[1] << "\n";
    return 0;
}

int Sign(const std::vector<std::string>& args) {
    unsigned codePage = 1252;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--code-page" && i + 1 < args.size()) codePage = CodePageNumber(args[++i]);
        else rest.push_back(args[i]);
    }
    if (rest.size() < 2) throw UsageError("sign takes one or more private key files and a server root");
    std::vector<PrivateKey> keys;
    std::vector<EVP_PKEY*> raw;
    for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
        keys.push_back(LoadPrivateKey(rest[i]));
        raw.push_back(keys.back().get());
    }
    const SignOutcome outcome = SignServerRoot(raw, rest.back(), CodePage(codePage), std::cerr);
    std::cout << "signed the manifest and " << outcome.signedFiles << " files";
    if (!outcome.leftOut.empty()) std::cout << "; left out " << outcome.leftOut.size();
    std::cout << "\n";
    return 0;
}

int Release(const std::vector<std::string>& args) {
    ReleaseOptions options;
    std::vector<std::string> keyFiles;
    unsigned codePage = 1252;
    bool haveProduct = false, haveOut = false, haveRelease = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--decimal-comma") {
            options.decimalComma = true;
            continue;
        }
        if (args[i] == "--gzip") {
            options.gzip = true;
            continue;
        }
        if (i + 1 >= args.size()) throw UsageError(args[i] + " takes a value");
        const std::string& option = args[i];
        const std::string& value = args[++i];
        if (option == "--product") options.product = value, haveProduct = true;
        else if (option == "--out") options.out = value, haveOut = true;
        else if (option == "--release") options.release = value, haveRelease = true;
        else if (option == "--previous") options.previous = value;
        else if (option == "--notes") options.notes = value;
        else if (option == "--key") keyFiles.push_back(value);
        else if (option == "--code-page") codePage = CodePageNumber(value);
        else throw UsageError("unknown option " + option);
    }
    if (!haveProduct || !haveOut || !haveRelease) throw UsageError("release needs --product, --out and --release");
    // Every key is read before anything is written.
    std::vector<PrivateKey> keys;
    std::vector<EVP_PKEY*> raw;
    for (const std::string& file : keyFiles) {
        keys.push_back(LoadPrivateKey(file));
        raw.push_back(keys.back().get());
    }
    const CodePage page(codePage);
    const std::string written = LayOutRelease(options, page, std::cerr);
    std::cout << "laid out release " << written << " in " << options.out.string() << "\n";
    if (!raw.empty()) {
        const SignOutcome outcome = SignServerRoot(raw, options.out, page, std::cerr);
        std::cout << "signed the manifest and " << outcome.signedFiles << " files\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    try {
        if (command == "keygen") return Keygen(args);
        if (command == "sign") return Sign(args);
        if (command == "release") return Release(args);
        throw UsageError("unknown command " + command);
    } catch (const UsageError& error) {
        std::cerr << "zendral-publish: " << error.what() << "\n" << kUsage;
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "zendral-publish: " << error.what() << "\n";
        return 1;
    }
}
