// The plan of injected write failures: a step counter and the range of steps that fail, or a
// flag file whose presence stands for a full disk.
#include "platform/writefault.h"

#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace kazplat {
namespace {

struct Plan {
    std::mutex mutex;
    bool loaded = false;
    uint64_t taken = 0;
    uint64_t syncs = 0;
    WriteStep last = WriteStep::Write;
    uint64_t first = 0; // 0: no range
    uint64_t count = 0;
    int error = ENOSPC;
    std::string flag;
};

Plan& P() {
    static Plan plan;
    return plan;
}

void LoadEnvironment(Plan& p) {
    if (p.loaded) return;
    p.loaded = true;
    if (const char* spec = getenv("KAZORIN_FAIL_WRITE")) {
        char* end = nullptr;
        unsigned long long n = strtoull(spec, &end, 10);
        unsigned long long c = 1;
        if (end && *end == ':') c = strtoull(end + 1, nullptr, 10);
        p.first = n;
        p.count = c;
    }
    if (const char* flag = getenv("KAZORIN_DISK_FULL")) p.flag = flag;
}

} // namespace

void SetWriteFailure(uint64_t nth, uint64_t count, int error) {
    Plan& p = P();
    std::lock_guard<std::mutex> g(p.mutex);
    p.loaded = true;
    p.taken = p.syncs = 0;
    p.last = WriteStep::Write;
    p.first = nth;
    p.count = count;
    p.error = error;
}

void SetDiskFullFlag(const std::string& flag) {
    Plan& p = P();
    std::lock_guard<std::mutex> g(p.mutex);
    p.loaded = true;
    p.flag = flag;
}

void ClearWriteFailure() {
    Plan& p = P();
    std::lock_guard<std::mutex> g(p.mutex);
    p.loaded = true;
    p.taken = p.syncs = 0;
    p.last = WriteStep::Write;
    p.first = 0;
    p.count = 0;
    p.error = ENOSPC;
    p.flag.clear();
}

uint64_t WriteStepsTaken() {
    Plan& p = P();
    std::lock_guard<std::mutex> g(p.mutex);
    return p.taken;
}

uint64_t WriteStepsTaken(WriteStep kind) {
    Plan& p = P();
    std::lock_guard<std::mutex> g(p.mutex);
    return kind == WriteStep::Sync ? p.syncs : p.taken - p.syncs;
}

WriteStep LastWriteStep() {
    Plan& p = P();
    std::lock_guard<std::mutex> g(p.mutex);
    return p.last;
}

int WriteStepFault(WriteStep kind) {
    Plan& p = P();
    std::lock_guard<std::mutex> g(p.mutex);
    LoadEnvironment(p);
    const uint64_t step = ++p.taken;
    if (kind == WriteStep::Sync) p.syncs++;
    p.last = kind;
    int err = 0;
    if (p.first && step >= p.first && (p.count == 0 || step - p.first < p.count)) err = p.error;
    if (!err && !p.flag.empty() && access(p.flag.c_str(), F_OK) == 0) err = ENOSPC;
    if (err) errno = err;
    return err;
}

} // namespace kazplat
