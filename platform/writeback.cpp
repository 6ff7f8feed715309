// One thread hands the asked ranges to the disk in order, on its own copy of the descriptor, so
// the caller never waits for a range and may close its descriptor after Finish. A failure (no copy,
// no thread) only drops the hint: the caller's own sync still writes everything.
#include "platform/writeback.h"

#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace kazplat {

TBackgroundWriteback::~TBackgroundWriteback() {
    Finish();
    if (thread.joinable()) {
        {
            std::lock_guard<std::mutex> g(lock);
            stop = true;
        }
        wake.notify_one();
        thread.join();
    }
}

void TBackgroundWriteback::Start(int fd, uint64_t from, uint64_t length) {
    if (fd < 0 || length == 0) return;
    if (fd != forFd) {
        Finish();
        copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return; // no hint then; the sync does it all
        forFd = fd;
    }
    {
        std::lock_guard<std::mutex> g(lock);
        ranges.push_back({from, length});
    }
    if (!thread.joinable()) {
        try {
            thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // No thread to be had: the hints are dropped and the sync does it all.
            std::lock_guard<std::mutex> g(lock);
            ranges.clear();
            return;
        }
    }
    wake.notify_one();
}

void TBackgroundWriteback::Finish() {
    if (copy < 0) return;
    {
        std::unique_lock<std::mutex> g(lock);
        idle.wait(g, [this] { return ranges.empty() && !busy; });
    }
    close(copy);
    copy = -1;
    forFd = -1;
}

void TBackgroundWriteback::Run() {
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
        wake.wait(g, [this] { return stop || !ranges.empty(); });
        if (ranges.empty()) return; // stopping with nothing left
        const TRange r = ranges.front();
        ranges.pop_front();
        busy = true;
        const int fd = copy;
        g.unlock();
        sync_file_range(fd, off64_t(r.from), off64_t(r.length), SYNC_FILE_RANGE_WRITE);
        g.lock();
        busy = false;
        if (ranges.empty()) idle.notify_all();
    }
}

} // namespace kazplat
