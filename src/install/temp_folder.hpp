// Folders made for one unpack (a Java runtime, a launch's natives) and the sweep that
// removes such folders, and the atomic writes' temporary files, once nothing uses
// them: a kill leaves them behind, a runtime's worth of bytes each.
//
// A folder is in use while some process holds a lock on it: its maker from creation
// until it removes the folder, and the game, which inherits the natives folder's lock
// and holds it for as long as it runs, also when the launcher has ended before it.
// Not for the partial downloads (".kvpart"), which a later download resumes.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace kv {

class TempFolder {
public:
    // A new folder ".tmp" + six letters or digits inside `parent`, locked by this
    // object; "storage" when none can be made.
    static Result<TempFolder> make(const std::filesystem::path& parent);

    TempFolder(TempFolder&& other) noexcept;
    TempFolder& operator=(TempFolder&& other) noexcept;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // Removes the folder with everything in it, then lets go of the lock.
    ~TempFolder();

    const std::filesystem::path& path() const { return path_; }
    // The close-on-exec descriptor that holds the lock, for a child that is to keep
    // the folder in use as long as it runs.
    int lock_descriptor() const { return fd_; }

private:
    TempFolder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    void remove() noexcept;

    std::filesystem::path path_;
    int fd_ = -1;
};

// Removes from `folder` every entry named ".tmp" + six letters or digits that nothing
// uses: such regular files (only write_file_atomic makes them, and none is under way
// while the instance lock keeps a second launcher out) and such folders that no
// process holds locked. Links and everything else stay; errors are ignored.
void remove_unused_temporaries(const std::filesystem::path& folder);

// The sweep at start, under the instance lock: the storage folder (the launches'
// natives folders, the settings' temporary files) and its "java" folder (the runtimes'
// unpack folders).
void remove_leftover_temporaries(const std::filesystem::path& storage);

}  // namespace kv
