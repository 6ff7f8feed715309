// The stand-alone virtual modem: a program on the terminal side of its pty dials a TCP listener,
// passes every byte value, and hangs up by closing the terminal.
#include "platform/vmodem.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Reads fd until text appears or ms pass; what was read is appended to got.
bool ReadUntil(int fd, std::string& got, const std::string& text, int ms = 10000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (got.find(text) == std::string::npos) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        got.append(buf, size_t(n));
    }
    return true;
}

// Reads n bytes (fewer at the end of data or after ms).
std::string ReadN(int fd, size_t n, int ms = 10000) {
    std::string got;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < n && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t k = read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (k <= 0) break;
        got.append(buf, size_t(k));
    }
    return got;
}

struct VModemProgram : ::testing::Test {
    pid_t pid = -1;
    int out = -1, lst = -1;
    std::string pty;
    int port = 0;

    void SetUp() override {
        lst = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(lst, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        ASSERT_EQ(listen(lst, 2), 0);
        socklen_t n = sizeof sa;
        getsockname(lst, reinterpret_cast<sockaddr*>(&sa), &n);
        port = ntohs(sa.sin_port);
        std::string spec = "ring=50;dial=5551234=127.0.0.1:" + std::to_string(port) + ";dial=666=BUSY";
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        pid = fork();
        if (pid == 0) {
            dup2(p[1], 1);
            alarm(120); // never outlives a stuck test
            execl(KAZ_BIN_DIR "/vmodem", "vmodem", spec.c_str(), nullptr);
            _exit(127);
        }
        close(p[1]);
        out = p[0];
        std::string got;
        ASSERT_TRUE(ReadUntil(out, got, "\nlisten")) << got;
        ASSERT_EQ(got.rfind("pty ", 0), 0u) << got;
        pty = got.substr(4, got.find('\n') - 4);
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st = 0;
            waitpid(pid, &st, 0);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        }
        if (out >= 0) close(out);
        if (lst >= 0) close(lst);
    }
    int OpenTerminal() {
        int fd = open(pty.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) return -1;
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        return fd;
    }
};

} // namespace

TEST_F(VModemProgram, DialCarryAllBytesAndHangUpByClosing) {
    int tty = OpenTerminal();
    ASSERT_GE(tty, 0) << pty;
    std::string got;
    ASSERT_EQ(write(tty, "ATE0\r", 5), 5);
    ASSERT_TRUE(ReadUntil(tty, got, "OK\r\n")) << got;
    got.clear();
    ASSERT_EQ(write(tty, "ATDT666\r", 8), 8);
    ASSERT_TRUE(ReadUntil(tty, got, "BUSY\r\n")) << got;
    got.clear();
    ASSERT_EQ(write(tty, "ATDT555-1234\r", 13), 13);
    // The far end (this test) answers the call.
    int conn = accept(lst, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    ASSERT_TRUE(kazplat::AnswerVModemCall(conn));
    ASSERT_TRUE(ReadUntil(tty, got, "CONNECT 33600/ARQ/V34\r\n")) << got;

    std::string all;
    for (int r = 0; r < 16; ++r)
        for (int i = 0; i < 256; ++i)
            all += char(i);
    ASSERT_EQ(write(tty, all.data(), all.size()), ssize_t(all.size()));
    EXPECT_TRUE(ReadN(conn, all.size()) == all);
    ASSERT_EQ(write(conn, all.data(), all.size()), ssize_t(all.size()));
    EXPECT_TRUE(ReadN(tty, all.size()) == all);

    // Closing the terminal drops DTR: the line goes down.
    close(tty);
    char c;
    pollfd p{conn, POLLIN, 0};
    EXPECT_GT(poll(&p, 1, 10000), 0);
    EXPECT_EQ(read(conn, &c, 1), 0);
    close(conn);

    // Opened again, the modem is in command mode.
    tty = OpenTerminal();
    ASSERT_GE(tty, 0);
    got.clear();
    ASSERT_EQ(write(tty, "AT\r", 3), 3);
    EXPECT_TRUE(ReadUntil(tty, got, "OK\r\n")) << got;
    close(tty);
}
