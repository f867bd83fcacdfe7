#pragma once
// A tree made whole before it bears its name: written into a folder beside its target,
// under a name of its own, and renamed onto the target once everything succeeded. A
// folder never renamed is removed with everything in it, so a failed run leaves no
// half-made tree where a server or a vendor's next step would take it for a release.
#include <filesystem>

namespace zendral::publish {

class StagedFolder {
public:
    // Makes the folder beside `target` (which must not exist, or be an empty folder),
    // making the target's parent folders as needed.
    explicit StagedFolder(const std::filesystem::path& target);
    ~StagedFolder();
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Renames the folder onto the target, in one step.
    void Commit();

private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    bool committed_ = false;
};

}  // namespace zendral::publish
