// Early writeback of a file being written, started off the caller's thread. A receiver that syncs
// each file before it acknowledges it keeps that sync short by having the disk write the file as
// it comes; handing a range to the disk takes a few hundred microseconds for each megabyte, time
// the caller's thread would otherwise not spend reading the line.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace kazplat {

class TBackgroundWriteback {
public:
    TBackgroundWriteback() = default;
    TBackgroundWriteback(const TBackgroundWriteback&) = delete;
    TBackgroundWriteback& operator=(const TBackgroundWriteback&) = delete;
    ~TBackgroundWriteback();

    // Asks for the range of fd to be started on its way to the disk. Only a hint: the data is
    // sure only after the caller's own sync. The thread works on its own copy of the descriptor,
    // so the caller may close fd whenever it likes after Finish.
    void Start(int fd, uint64_t from, uint64_t length);
    // Waits until every range asked for has been handed to the disk and lets go of the copy of
    // the descriptor; call it before syncing or closing the file.
    void Finish();

private:
    struct TRange {
        uint64_t from, length;
    };
    void Run();

    std::mutex lock;
    std::condition_variable wake, idle;
    std::deque<TRange> ranges;
    std::thread thread;
    int forFd = -1; // the caller's descriptor the copy was made of
    int copy = -1;  // the thread's own descriptor of the file
    bool busy = false;
    bool stop = false;
};

} // namespace kazplat
