// The light helpers of bench_zmodem: the raw-bytes ends that measure the link's limit, and the
// wrapper that notes the clock at a sender's exit. They use the C library alone (none of our
// libraries, no Qt), so that neither the link's figure nor any transfer pays for loading them.
//
//   --role write|read BYTES   one end of the raw transfer on standard input and output: 64 KB
//                             writes (or reads) until BYTES have gone, then the reader's word "k"
//                             that everything arrived, so that closing drops nothing
//   --stamp FILE CMD...       runs CMD and writes the monotonic clock at its exit and its status
//   --start                   exits at once (the bench times this process's start)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int RunRawEnd(bool write, unsigned long long bytes) {
    static char buf[65536];
    unsigned state = 5;
    for (char& c : buf) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 16);
    }
    unsigned long long done = 0;
    while (done < bytes) {
        size_t n = bytes - done < sizeof buf ? size_t(bytes - done) : sizeof buf;
        ssize_t r = write ? ::write(1, buf, n) : ::read(0, buf, n);
        if (r <= 0) return 1;
        done += (unsigned long long)r;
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
