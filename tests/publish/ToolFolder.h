#pragma once
// What the tool's tests share: a scratch folder, whole files, and running the tool.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ReleaseSignature.h"
#include "Report.h"

namespace zendral::publish::test {

// A new folder under the temporary folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

// Writes a file, making its folders.
void Put(const std::filesystem::path& path, const std::string& bytes);
std::string Get(const std::filesystem::path& path);

// A report kept as text (progress included), for the tests to read.
struct ReportText {
    std::ostringstream text;
};
class CapturedReport : private ReportText, public Report {
public:
    CapturedReport() : Report(text, true) {}
    std::string str() const { return text.str(); }
    void str(const std::string& replacement) { text.str(replacement); }
};

struct ToolRun {
    int exitCode;
    std::string output;  // stdout, then stderr
    std::string errors;  // stderr alone
};
// Runs zendral-publish with `arguments`, each quoted for the shell.
ToolRun RunTool(const std::vector<std::string>& arguments);

// What verify says of a tree the tests published, as a build carrying `keys` (none: a
// build without a key) takes it: empty when an update from it would land.
std::string Unverified(const std::filesystem::path& root, const std::vector<PublicKeyPoint>& keys,
                       unsigned codePage = 1252);

}  // namespace zendral::publish::test
