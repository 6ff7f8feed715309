// The shared segment: plain data that every program of one user and one server name sees at once.
// It is a versioned file in the run directory mapped into each process, holding a small directory of
// named blocks, so each owner of shared data registers its own block by name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace kazplat {

// Raised whenever the layout of the segment's header or directory changes; a segment of another
// version is replaced by a fresh one.
constexpr uint32_t kSharedSegmentVersion = 1;
// Longest block name, terminator excluded.
constexpr unsigned kSharedBlockNameMax = 47;

// The block of the given name and size, zero-initialised when first registered, the same bytes in
// every process of this run directory. A block of the same name but another size is a different
// block (so two builds that disagree on a layout never share bytes). Null only when the name is
// empty or too long, or every segment is full. Without a usable run directory the blocks are private
// to this process (and its forked children); the reason goes to stderr.
void* SharedBlockRaw(const char* name, size_t size, size_t align);

template <class T> T* SharedBlock(const char* name) {
    static_assert(std::is_trivially_copyable_v<T>, "shared blocks hold plain data only");
    static_assert(alignof(T) <= 64, "shared blocks are aligned to 64 bytes");
    return static_cast<T*>(SharedBlockRaw(name, sizeof(T), alignof(T)));
}

// Guards a read-modify-write of shared blocks against the other processes and threads. It may be
// taken again by the thread that holds it. When a holder died while holding it, the next one takes
// it all the same and learns so from PreviousHolderDied().
class SharedLock {
public:
    SharedLock();
    ~SharedLock();
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

    bool PreviousHolderDied() const { return ownerDied; }

private:
    void* mutex = nullptr;
    bool ownerDied = false;
};

// The file of the segment in use ("" when the blocks are private to this process).
std::string SharedSegmentPath();

} // namespace kazplat
