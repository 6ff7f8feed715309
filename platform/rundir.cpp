// Run directory and server name.
#include "platform/rundir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kazplat {
namespace {

std::mutex g_mutex;
std::string g_server; // set by SetServerName; empty = not set
unsigned long g_serverChanges = 0;

bool Acceptable(const char* name) {
    if (!name || !*name) return false;
    size_t n = strlen(name);
    if (n > kMaxServerName) return false;
    if (!strcmp(name, ".") || !strcmp(name, "..")) return false;
    for (const unsigned char* p = (const unsigned char*)name; *p; ++p)
        if (*p == '/' || *p == '\\' || *p < 0x20 || *p == 0x7f) return false;
    return true;
}

std::string ServerLocked() {
    if (!g_server.empty()) return g_server;
    const char* env = getenv("KAZORIN_SERVER");
    if (Acceptable(env)) return env;
    return "Kazorin";
}

// The folder the system names for our run-time files: a real directory of ours that no one else
// can write to. It is not ours to change, so a wrong one is refused.
bool RuntimeDirIsOurs(const char* dir) {
    struct stat st;
    if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "Kazorin: XDG_RUNTIME_DIR %s is not a directory\n", dir);
        return false;
    }
    if (st.st_uid != geteuid() || (st.st_mode & 022)) {
        fprintf(stderr, "Kazorin: XDG_RUNTIME_DIR %s belongs to another user or is writable by others\n",
                dir);
        return false;
    }
    return true;
}

// Makes one level: creates it 0700 when missing; an existing one must be our own real directory.
bool MakeSafe(const std::string& dir, bool mustBeOurs) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        fprintf(stderr, "Kazorin: cannot create the run directory %s: %s\n", dir.c_str(), strerror(errno));
        return false;
    }
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "Kazorin: %s is not a directory\n", dir.c_str());
        return false;
    }
    if (!mustBeOurs) return true;
    if (st.st_uid != geteuid()) {
        fprintf(stderr, "Kazorin: the run directory %s belongs to another user\n", dir.c_str());
        return false;
    }
    if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) {
        fprintf(stderr, "Kazorin: cannot restrict %s to its owner: %s\n", dir.c_str(), strerror(errno));
        return false;
    }
    return true;
}

} // namespace

bool SetServerName(const char* name) {
    if (!Acceptable(name)) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_server = name;
    setenv("KAZORIN_SERVER", name, 1);
    __atomic_add_fetch(&g_serverChanges, 1ul, __ATOMIC_ACQ_REL);
    return true;
}

unsigned long ServerNameChanges() {
    return __atomic_load_n(&g_serverChanges, __ATOMIC_ACQUIRE);
}

std::string ServerName() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return ServerLocked();
}

std::string RunDirectory() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string server = ServerLocked();
    for (char& c : server)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    std::string base;
    const char* xdg = getenv("XDG_RUNTIME_DIR");
    bool underXdg = xdg && *xdg == '/';
    if (underXdg)
        base = std::string(xdg) + "/kazorin";
    else
        base = "/tmp/kazorin-" + std::to_string(geteuid());
    std::string dir = base + "/" + server;
    // Checked every time: a folder swapped while a server runs must not serve its next socket.
    if (underXdg && !RuntimeDirIsOurs(xdg)) return std::string();
    if (!MakeSafe(base, true) || !MakeSafe(dir, true)) return std::string();
    return dir;
}

} // namespace kazplat
