// The light helpers of bench_zmodem: the raw-bytes ends that measure the link's limit, and the
// wrapper that notes the clock at a sender's exit. They use the C library alone (none of our
// libraries, no Qt), so that neither the link's figure nor any transfer pays for loading them.
//
//   --role write|read BYTES   one end of the raw transfer on standard input and output: 64 KB
//                             writes (or reads, each piece taken as it lands) until BYTES have
//                             gone, then the reader's word "k" that everything arrived, so that
//                             closing drops nothing
//   --stamp FILE CMD...       runs CMD and writes the monotonic clock at its exit and its status
//   --start                   exits at once (the bench times this process's start)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A tty hands a reader at most 4 KB at a time and refills after each read on a kernel worker; a
// reader that asks again before the refill has landed sleeps until it has, and the wake-up costs
// more than the wait. So after a full piece the reader watches an edge-triggered epoll of its
// input until the next piece lands (up to 200 µs), as our port does. Without that this end moved
// 10-15% fewer bytes a second, and the link's limit stood below what sz and rz reached over it.
void AwaitNextPiece(int ep) {
    timespec from, now;
    clock_gettime(CLOCK_MONOTONIC, &from);
    epoll_event ev;
    do {
        if (epoll_wait(ep, &ev, 1, 0) > 0) return;
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((now.tv_sec - from.tv_sec) * 1000000000L + (now.tv_nsec - from.tv_nsec) < 200000);
}

int RunRawEnd(bool write, unsigned long long bytes) {
    static char buf[65536];
    unsigned state = 5;
    for (char& c : buf) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 16);
    }
    int ep = -1;
    if (!write) {
        ep = epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLET;
        if (ep >= 0 && epoll_ctl(ep, EPOLL_CTL_ADD, 0, &ev) != 0) {
            close(ep);
            ep = -1;
        }
    }
    unsigned long long done = 0;
    while (done < bytes) {
        size_t n = bytes - done < sizeof buf ? size_t(bytes - done) : sizeof buf;
        if (ep >= 0) {
            // Drops the edge of the piece about to be read, so the watch after it sees the next.
            epoll_event ev;
            (void)epoll_wait(ep, &ev, 1, 0);
        }
        ssize_t r = write ? ::write(1, buf, n) : ::read(0, buf, n);
        if (r <= 0) return 1;
        done += (unsigned long long)r;
        if (ep >= 0 && r >= 4000) AwaitNextPiece(ep);
    }
    if (write) {
        char c;
        return ::read(0, &c, 1) == 1 && c == 'k' ? 0 : 1;
    }
    return ::write(1, "k", 1) == 1 ? 0 : 1;
}

int RunStamped(const char* file, char** argv) {
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return 126;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    int code = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    FILE* f = fopen(file, "w");
    if (!f) return 126;
    fprintf(f, "%lld.%09ld %d\n", (long long)t.tv_sec, t.tv_nsec, code);
    return fclose(f) == 0 ? code : 126;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--start") == 0) return 0;
    if (argc >= 4 && strcmp(argv[1], "--stamp") == 0) return RunStamped(argv[2], argv + 3);
    if (argc == 4 && strcmp(argv[1], "--role") == 0) {
        bool write = strcmp(argv[2], "write") == 0;
        if (!write && strcmp(argv[2], "read") != 0) return 2;
        return RunRawEnd(write, strtoull(argv[3], nullptr, 10));
    }
    fprintf(stderr, "usage: %s --role write|read BYTES | --stamp FILE CMD... | --start\n", argv[0]);
    return 2;
}
