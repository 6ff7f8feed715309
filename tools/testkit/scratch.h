// Scratch folders and a private run directory for tests, so that no test touches the user's home
// or another test's shared segment.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace kaztest {

// A new empty folder named after stem in parent; "" when it cannot be made.
inline std::string MakeScratchDirIn(const std::string& parent, const char* stem) {
    std::string tmpl = parent + "/" + stem + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) return std::string();
    return tmpl;
}

// A new empty folder in $TMPDIR (else /tmp) named after stem; "" when it cannot be made.
inline std::string MakeScratchDir(const char* stem) {
    const char* tmp = std::getenv("TMPDIR");
    return MakeScratchDirIn(tmp && *tmp ? tmp : "/tmp", stem);
}

// A new empty folder in /tmp itself, for what cannot take long paths: run directories that hold
// Unix sockets (addresses of at most 107 bytes) and outside programs with short path fields.
inline std::string MakeShortScratchDir(const char* stem) {
    return MakeScratchDirIn("/tmp", stem);
}

// Removes a folder with everything in it, without a shell.
inline void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// A scratch folder for the life of the object, removed with its contents at the end; with
// shortPath set it lies in /tmp itself (MakeShortScratchDir).
class TScratchDir {
public:
    explicit TScratchDir(const char* stem = "kaztest", bool shortPath = false)
        : dir_(shortPath ? MakeShortScratchDir(stem) : MakeScratchDir(stem)) {}
    ~TScratchDir() { RemoveTree(dir_); }
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;
    const std::string& Path() const { return dir_; }
    std::string operator/(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// Gives this test program a run directory of its own (set before anything maps the shared
// segment), so levels or counters switched here never reach tests running at the same time.
// A child started by a test inherits it through the environment.
class TPrivateRunDirectory {
public:
    TPrivateRunDirectory() {
        if (const char* inherited = std::getenv("KAZ_TEST_PRIVATE_RUN")) {
            dir_ = inherited;
            return;
        }
        // Always in /tmp: the sockets below it take addresses of at most 107 bytes.
        dir_ = MakeShortScratchDir("kaz-run");
        if (dir_.empty()) return;
        owner_ = getpid();
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("KAZ_TEST_PRIVATE_RUN", dir_.c_str(), 1);
    }
    ~TPrivateRunDirectory() {
        // A forked child that exits must not remove the folder its parent still uses.
        if (owner_ == getpid()) RemoveTree(dir_);
    }
    TPrivateRunDirectory(const TPrivateRunDirectory&) = delete;
    TPrivateRunDirectory& operator=(const TPrivateRunDirectory&) = delete;
    const std::string& Path() const { return dir_; }

private:
    std::string dir_;
    pid_t owner_ = 0;
};

} // namespace kaztest
