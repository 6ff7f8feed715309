// vmodem: a virtual modem on a pseudo-terminal. Software that talks to a serial port opens the
// terminal side (printed on standard output, or reached through the --link symlink) and dials through
// it; calls ring in on the listening port. Closing the terminal side drops DTR (hangs up).
#include "platform/vmodem.h"
#include "platform/eventloop.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

int Usage() {
    fprintf(
        stderr,
        "usage: vmodem [-l LINK] [-v] SPEC\n"
        "SPEC is key=value;... with speed, details, listen (port on 127.0.0.1, 0 any), ring (ms),\n"
        "throttle (0/1), corrupt and loss (rate per byte), dropat (bytes), seed, and dial=NUMBER=SCRIPT,\n"
        "e.g. 'listen=0;dial=5551234=127.0.0.1:24554;dial=666=BUSY'. Prints 'pty PATH' and\n"
        "'listen PORT', then runs until SIGTERM or SIGINT. -v traces the modem on standard error.\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string link;
    bool verbose = false;
    int opt;
    while ((opt = getopt(argc, argv, "l:vh")) != -1) {
        switch (opt) {
        case 'l':
            link = optarg;
            break;
        case 'v':
            verbose = true;
            break;
        default:
            return Usage();
        }
    }
    if (optind != argc - 1) return Usage();
    kazplat::TVModemConfig cfg;
    std::string error;
    if (!kazplat::ParseVModemSpec(argv[optind], cfg, &error)) {
        fprintf(stderr, "vmodem: %s\n", error.c_str());
        return 2;
    }
    if (verbose) cfg.trace = [](const std::string& line) { fprintf(stderr, "vmodem: %s\n", line.c_str()); };

    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("vmodem: pseudo-terminal");
        return 1;
    }
    const char* slave = ptsname(master);
    // Raw on the terminal side: every byte value passes, nothing is echoed or translated.
    int s = open(slave, O_RDWR | O_NOCTTY);
    if (s >= 0) {
        termios t{};
        if (tcgetattr(s, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(s, TCSANOW, &t);
        }
        close(s);
    }
    if (!link.empty()) {
        unlink(link.c_str());
        if (symlink(slave, link.c_str()) != 0) {
            perror("vmodem: link");
            return 1;
        }
    }
    kazplat::TVirtualModem modem(cfg, master, true);
    if (!modem.IsOpen()) {
        fprintf(stderr, "vmodem: the modem could not start (listening port taken?)\n");
        return 1;
    }
    printf("pty %s\nlisten %d\n", slave, modem.ListenPort());
    fflush(stdout);
    bool done = false;
    kazplat::WatchSignal(SIGTERM, [&] { done = true; });
    kazplat::WatchSignal(SIGINT, [&] { done = true; });
    signal(SIGPIPE, SIG_IGN);
    kazplat::RunUntil([&] { return done; });
    if (!link.empty()) unlink(link.c_str());
    return 0;
}
