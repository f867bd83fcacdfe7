#pragma once
// What the tool's tests share: a scratch folder, whole files, and running the tool.
#include <filesystem>
#include <string>
#include <vector>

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

struct ToolRun {
    int exitCode;
    std::string output;  // stdout, then stderr
    std::string errors;  // stderr alone
};
// Runs zendral-publish with `arguments`, each quoted for the shell.
ToolRun RunTool(const std::vector<std::string>& arguments);

}  // namespace zendral::publish::test
