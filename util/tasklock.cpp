// Sleeping, the task lock, the task report and the thread stand-ins.
#include "util/tasklock.h"

#include "platform/clock.h"
#include "platform/tasks.h"
#include "util/langtrans.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

uint64_t ZazSleep(unsigned long ms) {
    if (ms == 0) return GetTickCount();
    return kazplat::SleepMs(ms);
}

// ---- TZazSync

namespace {

constexpr uint64_t kCountMask = 0xFFFF;

uint64_t Pack(pid_t owner, uint64_t count) {
    return uint64_t(uint32_t(owner)) << 32 | (count & kCountMask);
}

// An ended holder (a zombie included: its parent may be the one waiting here) never lets go.
bool HolderGone(pid_t owner) {
    return owner <= 0 || !kazplat::IsTaskAlive(owner);
}

} // namespace

int TZazSync::GetCount() const {
    return int(__atomic_load_n(&state, __ATOMIC_ACQUIRE) & kCountMask);
}

pid_t TZazSync::GetOwner() const {
    return pid_t(__atomic_load_n(&state, __ATOMIC_ACQUIRE) >> 32);
}

void TZazSync::Take() {
    pid_t me = getpid();
    for (;;) {
        uint64_t s = __atomic_load_n(&state, __ATOMIC_ACQUIRE);
        uint64_t count = s & kCountMask;
        pid_t owner = pid_t(s >> 32);
        uint64_t next;
        if (count == 0 || owner == me)
            next = Pack(me, count + 1);
        else if (HolderGone(owner))
            next = Pack(me, 1); // its holder ended while holding it
        else {
            // Held by another running program: let it run until it lets go. A real pause even under
            // the virtual clock, as the holder runs in real time.
            usleep(1000);
            continue;
        }
        if (__atomic_compare_exchange_n(&state, &s, next, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return;
    }
}

void TZazSync::Release() {
    uint64_t s = __atomic_load_n(&state, __ATOMIC_ACQUIRE);
    for (;;) {
        if ((s & kCountMask) == 0) return; // unbalanced: stays free rather than wrapping to a held state
        uint64_t next = s - 1;
        if (__atomic_compare_exchange_n(&state, &s, next, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return;
    }
}

TZazSync::TLock::TLock(TZazSync& s) : sync(s) {
    sync.Take();
}

TZazSync::TLock::~TLock() {
    sync.Release();
}

// ---- TTasksInfo

void TTasksInfo::PrintTasks() {
    std::vector<kazplat::TaskEntry> tasks = kazplat::ListTasks(true);
    char text[MaxText + 1];
    snprintf(text, sizeof text, TLangTrans("%d tasks active:"), int(tasks.size()));
    size_t len = strlen(text);
    for (const kazplat::TaskEntry& t : tasks) {
        std::string name = t.module;
        for (char& c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        int n = snprintf(text + len, sizeof text - len, "  %s", name.c_str());
        if (n < 0 || size_t(n) >= sizeof text - len) {
            len = MaxText; // cut at the end of the text
            break;
        }
        len += size_t(n);
    }
    text[len] = 0;
    log.PutLine(*log.normalLevel, text);
}

void TTasksInfo::PrintFreeResources() {
    // No GDI or USER heaps here: they are never short. Memory is what the system can still hand out.
    long available = 0;
    if (FILE* f = fopen("/proc/meminfo", "re")) {
        char line[256];
        while (fgets(line, sizeof line, f)) {
            long kb;
            if (sscanf(line, "MemAvailable: %ld kB", &kb) == 1) {
                available = kb * 1024;
                break;
            }
        }
        fclose(f);
    }
    log.Printf(*log.normalLevel, TLangTrans("Free resources: gdi=%d%% user=%d%% memory=%ldb"), 100, 100,
               available);
}

// ---- TZazThread2

int TZazThread2::StartThread2() {
    ++nesting;
    Thread2Job();
    --nesting;
    return 1;
}
