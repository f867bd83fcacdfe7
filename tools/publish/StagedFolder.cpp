#include "StagedFolder.h"

#include <random>
#include <stdexcept>
#include <string>

namespace zendral::publish {

namespace fs = std::filesystem;

namespace {

// "a/b/" names the folder b, as "a/b" does.
fs::path WithoutTrailingSeparator(const fs::path& path) {
    return path.has_filename() ? path : path.parent_path();
}

}  // namespace

StagedFolder::StagedFolder(const fs::path& target) : target_(WithoutTrailingSeparator(fs::absolute(target))) {
    if (fs::exists(target_) && !(fs::is_directory(target_) && fs::is_empty(target_)))
        throw std::runtime_error(target.string() + " is not empty");
    fs::create_directories(target_.parent_path());
    // Hidden beside the target, on its file system, so the rename is one step. Made by
    // create_directory, the folder gets the usual permissions (the umask's), which the
    // server needs to read the tree.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = target_.parent_path() / ("." + target_.filename().string() + ".partial-" +
                                                            std::to_string(random() % 1000000));
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a folder beside " + target.string());
}

StagedFolder::~StagedFolder() {
    if (committed_) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void StagedFolder::Commit() {
    // rename(2) replaces an empty folder and refuses one that is not.
    fs::rename(path_, target_);
    committed_ = true;
}

}  // namespace zendral::publish
