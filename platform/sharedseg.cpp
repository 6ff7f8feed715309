// The shared segment: a file in the run directory, mapped shared, with a header, a directory of named
// blocks and the blocks themselves. The header carries a robust process-shared mutex, so a holder that
// dies never blocks the others.
#include "platform/sharedseg.h"

#include "platform/rundir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kazplat {
namespace {

constexpr char kMagic[8] = {'K', 'A', 'Z', 'S', 'E', 'G', '\x1a', 0};
constexpr uint64_t kSegmentSize = 1u << 20; // sparse: only touched pages cost memory
constexpr uint32_t kMaxEntries = 256;
constexpr uint64_t kAlign = 64;
constexpr const char* kFileName = "shared.seg";

struct Entry {
    char name[kSharedBlockNameMax + 1];
    uint64_t offset;
    uint64_t size;
};

struct Header {
    char magic[8];
    uint32_t version;
    uint32_t headerSize;
    uint64_t segmentSize;
    uint32_t maxEntries;
    uint32_t count; // entries in use; an entry is complete before count covers it
    uint64_t used;  // next free offset
    pthread_mutex_t mutex;
    alignas(64) Entry entries[kMaxEntries];
};

constexpr uint64_t DataStart() {
    return (sizeof(Header) + kAlign - 1) / kAlign * kAlign;
}

bool Valid(const Header* h, uint64_t fileSize) {
    if (fileSize < kSegmentSize) return false;
    if (memcmp(h->magic, kMagic, sizeof kMagic) != 0) return false;
    if (h->version != kSharedSegmentVersion || h->headerSize != sizeof(Header)) return false;
    if (h->segmentSize != kSegmentSize || h->maxEntries != kMaxEntries) return false;
    uint32_t count = __atomic_load_n(&h->count, __ATOMIC_ACQUIRE);
    uint64_t used = __atomic_load_n(&h->used, __ATOMIC_ACQUIRE);
    if (count > kMaxEntries || used < DataStart() || used > kSegmentSize) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const Entry& e = h->entries[i];
        if (!memchr(e.name, 0, sizeof e.name) || !e.name[0]) return false;
        if (e.offset < DataStart() || e.offset % kAlign || e.size > used || e.offset > used - e.size)
            return false;
    }
    return true;
}

bool InitHeader(Header* h) {
    memset(h, 0, sizeof *h);
    memcpy(h->magic, kMagic, sizeof kMagic);
    h->version = kSharedSegmentVersion;
    h->headerSize = sizeof(Header);
    h->segmentSize = kSegmentSize;
    h->maxEntries = kMaxEntries;
    h->used = DataStart();
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&h->mutex, &a);
    pthread_mutexattr_destroy(&a);
    return rc == 0;
}

Header* MapFd(int fd) {
    void* p = mmap(nullptr, kSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<Header*>(p);
}

// Builds a fresh segment beside the old one and renames it into place: processes that still map the
// old file keep their (now private) copy and are never shown a half-made header.
bool Recreate(const std::string& path) {
    std::string tmp = path + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0600) == 0 && ftruncate(fd, off_t(kSegmentSize)) == 0;
    if (ok) {
        Header* h = MapFd(fd);
        ok = h && InitHeader(h);
        if (h) munmap(h, kSegmentSize);
    }
    close(fd);
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    unlink(tmp.c_str());
    return false;
}

Header* OpenSegment(const std::string& path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) break;
        // The file lock only serialises checking and replacing; it is dropped once mapped.
        if (flock(fd, LOCK_EX) != 0) {
            close(fd);
            break;
        }
        struct stat fst, pst;
        if (fstat(fd, &fst) != 0 || stat(path.c_str(), &pst) != 0 || fst.st_ino != pst.st_ino ||
            fst.st_dev != pst.st_dev) {
            close(fd); // replaced while we waited: look again
            continue;
        }
        if (fst.st_uid != geteuid() || !S_ISREG(fst.st_mode)) {
            flock(fd, LOCK_UN);
            close(fd);
            fprintf(stderr, "Kazorin: the shared segment %s is not our own file\n", path.c_str());
            return nullptr;
        }
        Header* h = uint64_t(fst.st_size) >= kSegmentSize ? MapFd(fd) : nullptr;
        if (h && Valid(h, uint64_t(fst.st_size))) {
            // The mapping keeps the open file alive, so the lock must be let go explicitly.
            flock(fd, LOCK_UN);
            close(fd);
            return h;
        }
        if (h) munmap(h, kSegmentSize);
        if (fst.st_size != 0)
            fprintf(stderr, "Kazorin: the shared segment %s is of another version or damaged; made anew\n",
                    path.c_str());
        bool made = Recreate(path);
        flock(fd, LOCK_UN);
        close(fd);
        if (!made) break;
    }
    fprintf(stderr, "Kazorin: cannot map the shared segment %s: %s\n", path.c_str(), strerror(errno));
    return nullptr;
}

Header* PrivateSegment() {
    void* p = mmap(nullptr, kSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    Header* h = static_cast<Header*>(p);
    if (!InitHeader(h)) {
        munmap(p, kSegmentSize);
        return nullptr;
    }
    return h;
}

std::mutex g_mapsMutex;
// Mappings are kept for the life of the process: callers hold pointers into them.
std::map<std::string, Header*> g_maps;

std::string CurrentPath() {
    std::string dir = RunDirectory();
    return dir.empty() ? std::string() : dir + "/" + kFileName;
}

// The segment of each server name and run directory root seen so far: once found, a lock or a
// block look-up costs no system call (the run directory is made and checked only the first time).
struct ServerSegment {
    std::string server;
    std::string xdg;
    std::string path;
    Header* header;
};
std::vector<ServerSegment> g_byServer; // guarded by g_mapsMutex

Header* FindSegment(std::string* pathOut) {
    std::string path = CurrentPath();
    std::lock_guard<std::mutex> lock(g_mapsMutex);
    auto it = g_maps.find(path);
    if (it != g_maps.end()) {
        if (pathOut) *pathOut = path;
        return it->second;
    }
    Header* h = path.empty() ? nullptr : OpenSegment(path);
    if (!h) {
        path.clear();
        it = g_maps.find(path);
        if (it != g_maps.end()) {
            if (pathOut) *pathOut = path;
            return it->second;
        }
        h = PrivateSegment();
        if (!h) return nullptr;
    }
    g_maps[path] = h;
    if (pathOut) *pathOut = path;
    return h;
}

Header* CurrentSegment(std::string* pathOut = nullptr) {
    const std::string server = ServerName();
    const char* env = getenv("XDG_RUNTIME_DIR");
    const char* xdg = env ? env : "";
    {
        std::lock_guard<std::mutex> lock(g_mapsMutex);
        for (const ServerSegment& e : g_byServer)
            if (e.server == server && e.xdg == xdg) {
                if (pathOut) *pathOut = e.path;
                return e.header;
            }
    }
    std::string path;
    Header* h = FindSegment(&path);
    if (!h) return nullptr;
    std::lock_guard<std::mutex> lock(g_mapsMutex);
    g_byServer.push_back(ServerSegment{server, xdg, path, h});
    if (pathOut) *pathOut = path;
    return h;
}

// Locks the segment's mutex; gives false when it cannot be had at all.
bool LockMutex(pthread_mutex_t* m, bool* ownerDied) {
    int rc = pthread_mutex_lock(m);
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(m);
        if (ownerDied) *ownerDied = true;
        return true;
    }
    if (rc != 0) {
        fprintf(stderr, "Kazorin: the lock of the shared segment failed: %s\n", strerror(rc));
        return false;
    }
    return true;
}

void* Find(Header* h, const char* name, size_t size) {
    uint32_t count = __atomic_load_n(&h->count, __ATOMIC_ACQUIRE);
    for (uint32_t i = 0; i < count; ++i) {
        const Entry& e = h->entries[i];
        if (e.size == size && !strcmp(e.name, name)) return reinterpret_cast<char*>(h) + e.offset;
    }
    return nullptr;
}

void* FindOrAdd(Header* h, const char* name, size_t size, size_t align) {
    if (void* p = Find(h, name, size)) return p;
    bool died = false;
    if (!LockMutex(&h->mutex, &died)) return nullptr;
    void* p = Find(h, name, size);
    if (!p) {
        uint64_t offset = (h->used + kAlign - 1) / kAlign * kAlign;
        uint64_t room = size ? size : 1;
        if (h->count < kMaxEntries && offset <= kSegmentSize && room <= kSegmentSize - offset) {
            Entry& e = h->entries[h->count];
            memset(&e, 0, sizeof e);
            strcpy(e.name, name);
            e.offset = offset;
            e.size = size;
            __atomic_store_n(&h->used, offset + room, __ATOMIC_RELEASE);
            __atomic_store_n(&h->count, h->count + 1, __ATOMIC_RELEASE);
            p = reinterpret_cast<char*>(h) + offset;
        }
    }
    pthread_mutex_unlock(&h->mutex);
    return p;
}

} // namespace

void* SharedBlockRaw(const char* name, size_t size, size_t align) {
    if (!name || !*name || strlen(name) > kSharedBlockNameMax || align > kAlign) return nullptr;
    std::string path;
    Header* h = CurrentSegment(&path);
    if (!h) return nullptr;
    void* p = FindOrAdd(h, name, size, align);
    if (!p && !path.empty()) {
        fprintf(stderr, "Kazorin: the shared segment %s is full; block %s stays private\n", path.c_str(),
                name);
        std::lock_guard<std::mutex> lock(g_mapsMutex);
        Header*& priv = g_maps[std::string()];
        if (!priv) priv = PrivateSegment();
        h = priv;
        if (h) p = FindOrAdd(h, name, size, align);
    }
    return p;
}

SharedLock::SharedLock() {
    Header* h = CurrentSegment();
    if (h && LockMutex(&h->mutex, &ownerDied)) mutex = &h->mutex;
}

SharedLock::~SharedLock() {
    if (mutex) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex));
}

std::string SharedSegmentPath() {
    std::string path;
    CurrentSegment(&path);
    return path;
}

} // namespace kazplat
