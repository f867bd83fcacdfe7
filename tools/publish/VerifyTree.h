#pragma once
// A release tree checked as the utility will take it from the server, through the
// utility's own code for each step: the signature file and its signatures, the manifest
// read line by line, its release numbers under either decimal symbol, each file it has
// the utility fetch (the name, the size and SHA-256 signed), and what else the server
// may send in a file's place (its .gz, its deltas and their signed index). Every problem is named on the report; the tree
// is good only when an update from it would land.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "CodePage.h"
#include "Publish.h"
#include "Report.h"
#include "ReleaseVerifier.h"

namespace zendral::publish {

struct VerifyOptions {
    std::vector<PublicKeyPoint> keys;  // the keys a build carries; none: a build without a key
    unsigned codePage = 1252;
    // Earlier product folders, as installed: each delta whose reference one holds is
    // applied and compared with its file.
    std::vector<std::filesystem::path> deltasFrom;
};

// A file the server holds for the utility, and what the utility will accept as it: in a
// build with a key, the signed size and SHA-256; without one, the file's own.
struct ServedFile {
    std::string name;             // the manifest's bytes; "version.txt" for the manifest
    std::filesystem::path path;   // on the server
    FileFacts accepted;
};

// A check of what else the server may send for a product file. Names each problem it
// finds on the report (Report::Error) and counts what it read into the size.
using ServedFileCheck = std::function<void(const ServedFile&, Report&, TreeSize&)>;

// FILE.gz, where there is one, must inflate, as the utility inflates it, to exactly the
// bytes accepted for FILE: a server with gzip_static sends it in FILE's place.
void CheckGzipBeside(const ServedFile& file, Report& report, TreeSize& size);

// The checks run on every product file the manifest has the utility fetch, after its
// own bytes were checked. Another kind of file served in a product file's place gets
// its check here.
std::vector<ServedFileCheck> ServedFileChecks();

struct VerifyOutcome {
    bool good = false;    // no problem was found: an update from this tree would land
    std::string release;  // the manifest's first line
    TreeSize size;        // of the product files and their .gz files
    std::size_t deltas = 0;         // deltas the index names
    std::size_t deltasApplied = 0;  // of them, applied to their reference and found right
};

VerifyOutcome VerifyTree(const std::filesystem::path& serverRoot, const VerifyOptions& options, Report& report);

}  // namespace zendral::publish
