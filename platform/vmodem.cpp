// The virtual modem: a command interpreter on the terminal side, a TCP line behind it, and the knobs
// that make the line slow, noisy or short-lived for tests.
//
// Design notes. Everything runs on the event loop: fd watches for the terminal, the line and the
// listener, one-shot timers for scripts, rings, the escape guard time and the carrier wait, and a
// 10 ms tick while throttling. Both directions keep a bounded queue; a full queue stops reading its
// source, so a slow reader slows the writer instead of growing memory. Bytes that reach a listening
// modem before it answers are held (bounded) and delivered after the connect line, so a caller that
// speaks first loses nothing.
//
// The line's answer. A TCP connection stands long before the far modem answers, so the two modems
// agree on marks sent as TCP urgent bytes (MSG_OOB), which stay out of the byte stream: the dialling
// modem sends 'V' once its connection stands (a modem calls); the answering modem sends 'A' when it
// answers (ATA or S0 rings) a caller that sent 'V', at once or when the 'V' comes after the answer,
// and 'B' just before it closes a call it refuses because it is busy. A caller that is no modem gets
// no mark at all (some programs take an urgent byte for a broken line). The dialling modem waits: 'A'
// gives CONNECT; 'B' gives BUSY; ordinary data first also counts as the answer (a far end that is no
// modem and speaks first, or a far modem whose terminal spoke before the 'V' came); the connection
// closed first gives NO CARRIER, and S7 seconds from the dial without an answer give NO ANSWER.
// AnswerVModemCall sends the mark for a program or a test that stands in for the far modem.
#include "platform/vmodem.h"

#include "platform/clock.h"
#include "platform/commport.h"
#include "platform/eventloop.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace kazplat {

namespace {

constexpr size_t kQueueMax = 256 * 1024; // per direction; reading stops above it
constexpr size_t kHeldMax = 16 * 1024;   // bytes of a caller held until we answer
constexpr size_t kCommandMax = 255;      // command line; longer gives ERROR
constexpr unsigned kThrottleTickMs = 10;
constexpr char kAnswerMark = 'A'; // urgent bytes of the answering modem (see the design note)
constexpr char kBusyMark = 'B';
constexpr char kCallerMark = 'V'; // the dialling modem's

enum TResult { rOk, rConnect, rRing, rNoCarrier, rError, rNoDialTone, rBusy, rNoAnswer, rRinging, rVoice };

const char* ResultText(TResult r) {
    switch (r) {
    case rOk:
        return "OK";
    case rConnect:
        return "CONNECT";
    case rRing:
        return "RING";
    case rNoCarrier:
        return "NO CARRIER";
    case rError:
        return "ERROR";
    case rNoDialTone:
        return "NO DIAL TONE";
    case rBusy:
        return "BUSY";
    case rNoAnswer:
        return "NO ANSWER";
    case rRinging:
        return "RINGING";
    case rVoice:
        return "VOICE";
    }
    return "ERROR";
}

int ResultCode(TResult r) {
    static const int codes[] = {0, 1, 2, 3, 4, 6, 7, 8, 11, 12};
    return codes[r];
}

void SetNonBlocking(int fd) {
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// "host:port" on the loopback network; false for anything else.
bool ParseLoopback(const std::string& item, sockaddr_in& sa) {
    size_t colon = item.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = item.substr(0, colon);
    int p = 0;
    if (!ParseTcpPort(item.substr(colon + 1), p)) return false;
    if (host == "localhost") host = "127.0.0.1";
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(p));
    if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) return false;
    return (ntohl(sa.sin_addr.s_addr) >> 24) == 127;
}

// The non-empty items of a list, each trimmed.
std::vector<std::string> SplitTrimmed(const std::string& s, char separator) {
    std::vector<std::string> items;
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t end = s.find(separator, pos);
        if (end == std::string::npos) end = s.size();
        std::string item = Trim(s.substr(pos, end - pos));
        if (!item.empty()) items.push_back(item);
        pos = end + 1;
    }
    return items;
}

// A dial script's item that ends the dial with a result (up: the item in upper case).
bool FinalItem(const std::string& up, TResult& r) {
    static const struct {
        const char* text;
        TResult r;
    } finals[] = {{"BUSY", rBusy},
                  {"NO ANSWER", rNoAnswer},
                  {"NO DIAL TONE", rNoDialTone},
                  {"NO DIALTONE", rNoDialTone},
                  {"NO CARRIER", rNoCarrier},
                  {"VOICE", rVoice},
                  {"ERROR", rError}};
    for (auto& f : finals)
        if (up == f.text) {
            r = f.r;
            return true;
        }
    return false;
}

// Whether the modem runs a script's item, as Step reads it.
bool ScriptItemRuns(const std::string& item) {
    std::string up = Upper(item);
    TResult r;
    sockaddr_in sa;
    return FinalItem(up, r) || up == "SILENCE" || up.rfind("RINGING", 0) == 0 ||
           up.rfind("CONNECT", 0) == 0 || ParseLoopback(item, sa);
}

// The number as the table keys it: digits, '*', '#' and letters only.
std::string CleanNumber(const std::string& s) {
    std::string out;
    for (char c : s)
        if ((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'Z') ||
            (c >= 'a' && c <= 'z'))
            out += c;
    return out;
}

} // namespace

std::vector<std::string> VModemSpecItems(const std::string& spec) {
    return SplitTrimmed(spec, ';');
}

bool ParseVModemSpec(const std::string& spec, TVModemConfig& cfg, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    for (const std::string& item : VModemSpecItems(spec)) {
        size_t eq = item.find('=');
        if (eq == std::string::npos) return fail("no value in '" + item + "'");
        std::string key = Trim(item.substr(0, eq)), value = Trim(item.substr(eq + 1));
        char* stop = nullptr;
        auto number = [&](double lo, double hi, double& out) {
            errno = 0;
            out = strtod(value.c_str(), &stop);
            return !value.empty() && *stop == 0 && errno == 0 && out >= lo && out <= hi;
        };
        double v = 0;
        if (key == "speed") {
            if (!number(0, 1e9, v)) return fail("bad speed '" + value + "'");
            cfg.speed = unsigned(v);
        } else if (key == "details") {
            cfg.details = value;
        } else if (key == "listen") {
            if (!number(-1, 65535, v)) return fail("bad listen port '" + value + "'");
            cfg.listenPort = int(v);
        } else if (key == "ring") {
            if (!number(1, 600000, v)) return fail("bad ring interval '" + value + "'");
            cfg.ringIntervalMs = unsigned(v);
        } else if (key == "throttle") {
            if (!number(0, 1, v)) return fail("bad throttle '" + value + "'");
            cfg.throttle = v != 0;
        } else if (key == "corrupt" || key == "loss") {
            if (!number(0, 1, v)) return fail("bad rate '" + value + "'");
            (key == "corrupt" ? cfg.corruptRate : cfg.lossRate) = v;
        } else if (key == "dropat") {
            if (!number(-1, 9e15, v)) return fail("bad byte count '" + value + "'");
            cfg.dropAtByte = int64_t(v);
        } else if (key == "seed") {
            if (!number(0, 4294967295.0, v)) return fail("bad seed '" + value + "'");
            cfg.seed = uint32_t(v);
        } else if (key == "dial") {
            size_t e2 = value.find('=');
            if (e2 == std::string::npos || e2 == 0) return fail("dial needs NUMBER=SCRIPT");
            std::string num = CleanNumber(value.substr(0, e2));
            if (num.empty()) return fail("dial needs a number");
            std::string script = Trim(value.substr(e2 + 1));
            // A script the modem could not run would answer every dial with ERROR.
            if (SplitTrimmed(script, ',').empty()) return fail("dial " + num + " has no HOST:PORT");
            for (const std::string& step : SplitTrimmed(script, ','))
                if (!ScriptItemRuns(step))
                    return fail("dial " + num + ": '" + step +
                                "' is neither a loopback HOST:PORT nor a result");
            cfg.numbers[num] = script;
        } else {
            return fail("unknown key '" + key + "'");
        }
    }
    return true;
}

struct TVirtualModem::TImpl {
    enum TState { sCommand, sDialing, sOnline, sOnlineCommand };

    TVModemConfig cfg;
    int dteFd = -1, clientFd = -1, listenFd = -1, lineFd = -1, pendingFd = -1;
    int dteWatch = 0, lineWatch = 0, listenWatch = 0, pendingWatch = 0;
    bool hangupOnHup = false;
    bool dteHup = false;
    bool ok = false;
    TState state = sCommand;
    bool connecting = false; // a dial's connect() in progress
    bool ringing = false;    // a dial's connection stands; the far modem has not answered yet
    bool modemCalls = false; // the caller ringing or answered here sent its mark
    bool markOwed = false;   // answered before the caller's mark came: the answer mark follows it
    std::string toDte, toLine, held;
    std::string cmd;
    bool sawA = false, inCommand = false;
    std::string lastCommand;
    uint8_t s[256] = {};
    bool echo = true, verbose = true, quiet = false;
    int ampC = 1, ampD = 2, xLevel = 4;
    bool dtr = true, cd = false, ri = false;
    std::function<void()> lineCb;
    uint64_t bytesIn = 0, bytesOut = 0;
    bool dropped = false;
    // Dial script.
    std::vector<std::string> script;
    size_t scriptPos = 0;
    int ringingLeft = 0;
    std::string connectText; // empty: the configured one
    bool bareConnect = false;
    UINT_PTR scriptTimer = 0, ringTimer = 0, riTimer = 0, guardTimer = 0, throttleTimer = 0, carrierTimer = 0,
             hupTimer = 0;
    int ringCount = 0;
    // Escape detection.
    uint64_t lastDteTick = 0;
    int plusCount = 0;
    // Throttle budgets (bytes).
    double budgetIn = 0, budgetOut = 0;
    std::mt19937 rng;
    std::uniform_real_distribution<double> uni{0.0, 1.0};
    std::shared_ptr<int> alive = std::make_shared<int>(0); // posted callbacks check it

    explicit TImpl(TVModemConfig c) : cfg(std::move(c)), rng(cfg.seed) { Defaults(); }

    ~TImpl() {
        for (UINT_PTR* t :
             {&scriptTimer, &ringTimer, &riTimer, &guardTimer, &throttleTimer, &carrierTimer, &hupTimer})
            Kill(*t);
        CloseLine();
        ClosePending();
        if (listenWatch) UnwatchFd(listenWatch);
        if (dteWatch) UnwatchFd(dteWatch);
        if (listenFd >= 0) close(listenFd);
        if (dteFd >= 0) close(dteFd);
        if (clientFd >= 0) close(clientFd);
    }

    void Trace(const std::string& line) {
        if (cfg.trace) cfg.trace(line);
    }

    void Defaults() {
        memset(s, 0, sizeof s);
        s[2] = '+';
        s[3] = '\r';
        s[4] = '\n';
        s[5] = 8;
        s[7] = 50;
        s[12] = 50;
        echo = true;
        verbose = true;
        quiet = false;
        ampC = 1;
        ampD = 2;
        xLevel = 4;
    }

    static void Kill(UINT_PTR& t) {
        if (t) ::KillTimer(nullptr, t);
        t = 0;
    }
    // A timer that runs once.
    void After(UINT_PTR& t, unsigned ms, std::function<void()> fn) {
        Kill(t);
        UINT_PTR* slot = &t;
        t = kazplat::SetTimer(nullptr, 0, std::max(1u, ms), [this, slot, fn](HWND, UINT_PTR, uint64_t) {
            Kill(*slot);
            fn();
        });
    }

    bool Start() {
        if (cfg.listenPort >= 0) {
            listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (listenFd < 0) return false;
            int one = 1;
            setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sa.sin_port = htons(uint16_t(cfg.listenPort));
            if (bind(listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listenFd, 4) != 0)
                return false;
            WatchListen();
        }
        dteWatch = WatchFd(dteFd, POLLIN, [this](int, short ev) { OnDte(ev); });
        UpdateWatches();
        ok = dteWatch != 0;
        return ok;
    }

    int ListenPort() const {
        if (listenFd < 0) return 0;
        sockaddr_in sa{};
        socklen_t n = sizeof sa;
        if (getsockname(listenFd, reinterpret_cast<sockaddr*>(&sa), &n) != 0) return 0;
        return ntohs(sa.sin_port);
    }

    // ----- line state --------------------------------------------------------------------------

    void SetLines(bool newCd, bool newRi) {
        if (ampC == 0) newCd = true;
        if (newCd == cd && newRi == ri) return;
        cd = newCd;
        ri = newRi;
        if (lineCb) lineCb();
    }
    void CarrierChanged() { SetLines(lineFd >= 0 && (state == sOnline || state == sOnlineCommand), ri); }

    // ----- results -------------------------------------------------------------------------------

    void Send(const std::string& text) {
        toDte += text;
        UpdateWatches();
    }
    void Result(TResult r, const std::string& text = std::string()) {
        Trace(std::string("result ") + (text.empty() ? ResultText(r) : text.c_str()));
        if (quiet) return;
        if (verbose) {
            Send("\r\n" + (text.empty() ? std::string(ResultText(r)) : text) + "\r\n");
        } else {
            Send(std::to_string(ResultCode(r)) + "\r");
        }
    }
    std::string ConnectLine() const {
        if (bareConnect) return "CONNECT";
        if (!connectText.empty()) return connectText;
        return "CONNECT " + std::to_string(cfg.speed) + cfg.details;
    }

    // ----- watches -------------------------------------------------------------------------------

    bool Throttled() const { return cfg.throttle && cfg.speed > 0; }

    void UpdateWatches() {
        if (dteWatch) {
            short ev = 0;
            bool readDte =
                state != sOnline || (toLine.size() < kQueueMax && (!Throttled() || budgetOut >= 1));
            if (dteHup) readDte = false;
            if (readDte) ev |= POLLIN;
            if (!toDte.empty() && !dteHup) ev |= POLLOUT;
            ChangeFdEvents(dteWatch, ev);
        }
        if (lineWatch) {
            short ev = 0;
            if (connecting) {
                ev = POLLOUT;
            } else if (ringing) {
                ev = POLLIN | POLLPRI;
            } else {
                bool online = state == sOnline || state == sOnlineCommand;
                size_t limit = online ? kQueueMax : 1; // before answering, read only to notice a hangup
                if (toDte.size() < limit && (!Throttled() || budgetIn >= 1)) ev |= POLLIN;
                if (!toLine.empty()) ev |= POLLOUT;
                if (markOwed) ev |= POLLPRI;
            }
            ChangeFdEvents(lineWatch, ev);
        }
        if (Throttled() && (state == sOnline || state == sOnlineCommand) && !throttleTimer) {
            throttleTimer = kazplat::SetTimer(nullptr, 0, kThrottleTickMs, [this](HWND, UINT_PTR, uint64_t) {
                double perTick = cfg.speed / 10.0 * kThrottleTickMs / 1000.0;
                double cap = std::max(perTick * 10, 1.0);
                budgetIn = std::min(budgetIn + perTick, cap);
                budgetOut = std::min(budgetOut + perTick, cap);
                UpdateWatches();
            });
        } else if (throttleTimer && !(state == sOnline || state == sOnlineCommand)) {
            Kill(throttleTimer);
        }
    }

    // ----- the terminal side ---------------------------------------------------------------------

    void OnDte(short ev) {
        if (ev & POLLOUT) FlushDte();
        if (ev & POLLIN) {
            char buf[16384];
            size_t want = sizeof buf;
            if (state == sOnline && Throttled()) want = std::min(want, size_t(std::max(budgetOut, 0.0)));
            if (state == sOnline) want = std::min(want, kQueueMax - std::min(kQueueMax, toLine.size()));
            if (want > 0) {
                ssize_t n = read(dteFd, buf, want);
                if (n > 0) {
                    if (state == sOnline && Throttled()) budgetOut -= double(n);
                    FromDte(buf, size_t(n));
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    ev |= POLLHUP;
                } else if (n == 0) {
                    ev |= POLLHUP;
                }
            }
        }
        if ((ev & (POLLHUP | POLLERR)) && !hangupOnHup && !dteHup) {
            // The client closed its end for good: DTR down, nothing more to read.
            dteHup = true;
            UnwatchFd(dteWatch);
            dteWatch = 0;
            SetDtrImpl(false);
        }
        if ((ev & (POLLHUP | POLLERR)) && hangupOnHup && !dteHup) {
            // The terminal side closed: DTR goes down until somebody opens it again.
            dteHup = true;
            toDte.clear();
            // A hung-up fd stays ready: stop watching it until the other side is back.
            UnwatchFd(dteWatch);
            dteWatch = 0;
            SetDtrImpl(false);
            After(hupTimer, 200, [this] { CheckDteBack(); });
        }
        UpdateWatches();
    }

    void CheckDteBack() {
        pollfd p{dteFd, POLLIN, 0};
        if (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) {
            dteHup = false;
            dteWatch = WatchFd(dteFd, POLLIN, [this](int, short ev) { OnDte(ev); });
            SetDtrImpl(true);
            UpdateWatches();
            return;
        }
        After(hupTimer, 200, [this] { CheckDteBack(); });
    }

    void FlushDte() {
        while (!toDte.empty()) {
            ssize_t n = write(dteFd, toDte.data(), toDte.size());
            if (n <= 0) break;
            toDte.erase(0, size_t(n));
        }
        if (toDte.empty() && lineFd < 0 && (state == sOnline)) {
            // Everything before the carrier loss is delivered; now the result.
            LeaveOnline();
        }
    }

    void FromDte(const char* p, size_t n) {
        if (state == sOnline) {
            if (lineFd < 0) return; // the carrier is gone; the result is on its way
            Escape(p, n);
            Line(p, n, toLine, bytesOut);
            return;
        }
        if (state == sDialing) {
            // An answer that came with the key wins: the key is the first data of the call.
            if (short waiting = ringing ? AnswerWaiting() : 0) {
                OnLine(waiting);
                if (state == sOnline) return FromDte(p, n);
            }
            if (state != sDialing) return;
            // Any key ends a dial in progress.
            Trace("dial aborted by the terminal");
            EndDial();
            Result(rNoCarrier);
            return;
        }
        if (echo) Send(std::string(p, n));
        for (size_t i = 0; i < n; ++i)
            CommandByte(p[i]);
    }

    void Escape(const char* p, size_t n) {
        uint64_t now = TickCount();
        uint64_t guard = uint64_t(s[12]) * 20;
        for (size_t i = 0; i < n; ++i) {
            if (uint8_t(p[i]) == s[2] && s[2] < 128 &&
                (plusCount > 0 ? plusCount < 3 : now - lastDteTick >= guard || lastDteTick == 0)) {
                ++plusCount;
            } else {
                plusCount = 0;
            }
            lastDteTick = now;
        }
        Kill(guardTimer);
        if (plusCount == 3) {
            After(guardTimer, unsigned(std::max<uint64_t>(guard, 1)), [this] {
                plusCount = 0;
                if (state != sOnline) return;
                state = sOnlineCommand;
                Trace("escape to command mode");
                Result(rOk);
                UpdateWatches();
            });
        }
    }

    void CommandByte(char c) {
        uint8_t u = uint8_t(c);
        if (!inCommand) {
            if (c == 'A' || c == 'a') {
                sawA = true;
            } else if (sawA && (c == 'T' || c == 't')) {
                inCommand = true;
                cmd.clear();
                sawA = false;
            } else if (sawA && c == '/') {
                sawA = false;
                Execute(lastCommand);
            } else {
                sawA = false;
            }
            return;
        }
        if (u == s[3]) {
            inCommand = false;
            lastCommand = cmd;
            if (cmd.size() > kCommandMax) {
                Result(rError);
            } else {
                Execute(cmd);
            }
            cmd.clear();
            return;
        }
        if (u == s[5]) {
            if (!cmd.empty()) cmd.pop_back();
            return;
        }
        if (u == s[4] || u < 32) return;
        if (cmd.size() <= kCommandMax) cmd += c;
    }

    // Reads a number at p (advancing it); def when there is none.
    static long Num(const std::string& c, size_t& p, long def) {
        if (p >= c.size() || c[p] < '0' || c[p] > '9') return def;
        long v = 0;
        while (p < c.size() && c[p] >= '0' && c[p] <= '9' && v < 100000)
            v = v * 10 + (c[p++] - '0');
        return v;
    }

    void Execute(const std::string& line) {
        Trace("command AT" + line);
        std::string c = line;
        size_t p = 0;
        while (p < c.size()) {
            char k = char(toupper(uint8_t(c[p++])));
            switch (k) {
            case ' ':
                break;
            case 'Z':
                Num(c, p, 0);
                Hangup();
                Defaults();
                CarrierChanged();
                break;
            case 'E':
                echo = Num(c, p, 0) != 0;
                break;
            case 'V':
                verbose = Num(c, p, 0) != 0;
                break;
            case 'Q':
                quiet = Num(c, p, 0) != 0;
                break;
            case 'X':
                xLevel = int(Num(c, p, 0));
                break;
            case 'M':
            case 'L':
            case 'B':
            case 'N':
            case 'W':
                Num(c, p, 0);
                break;
            case '&': {
                if (p >= c.size()) return Result(rError);
                char a = char(toupper(uint8_t(c[p++])));
                long v = Num(c, p, 0);
                if (a == 'F') {
                    Defaults();
                } else if (a == 'C') {
                    ampC = int(v);
                    cd = !cd; // force a fresh report
                    CarrierChanged();
                } else if (a == 'D') {
                    ampD = int(v);
                } else if (a == 'K' || a == 'Q' || a == 'S' || a == 'W' || a == 'V' || a == 'R') {
                } else {
                    return Result(rError);
                }
                break;
            }
            case 'S': {
                long reg = Num(c, p, -1);
                if (reg < 0 || reg > 255 || p >= c.size()) return Result(rError);
                if (c[p] == '=') {
                    ++p;
                    long v = Num(c, p, 0);
                    if (v > 255) return Result(rError);
                    s[reg] = uint8_t(v);
                } else if (c[p] == '?') {
                    ++p;
                    char b[16];
                    snprintf(b, sizeof b, "%03u", s[reg]);
                    Send(verbose ? std::string("\r\n") + b + "\r\n" : std::string(b) + "\r\n");
                } else {
                    return Result(rError);
                }
                break;
            }
            case 'I':
                Num(c, p, 0);
                Send("\r\nKazorin virtual modem\r\n");
                break;
            case 'H':
                if (Num(c, p, 0) != 0) return Result(rError);
                Hangup();
                break;
            case 'O':
                Num(c, p, 0);
                if (state == sOnlineCommand && lineFd >= 0) {
                    state = sOnline;
                    Result(rConnect, ConnectLine());
                    UpdateWatches();
                } else {
                    Result(rNoCarrier);
                }
                return;
            case 'A':
                Answer();
                return;
            case 'D':
                Dial(c.substr(p));
                return;
            default:
                return Result(rError);
            }
        }
        Result(rOk);
    }

    // ----- calls -----------------------------------------------------------------------------------

    void CloseLine() {
        if (lineWatch) UnwatchFd(lineWatch);
        lineWatch = 0;
        if (lineFd >= 0) close(lineFd);
        lineFd = -1;
        connecting = false;
        ringing = false;
        markOwed = false;
        toLine.clear();
        Kill(throttleTimer);
        Kill(carrierTimer);
    }
    void ClosePending() {
        if (pendingWatch) UnwatchFd(pendingWatch);
        pendingWatch = 0;
        if (pendingFd >= 0) close(pendingFd);
        pendingFd = -1;
        held.clear();
        Kill(ringTimer);
        ringCount = 0;
        s[1] = 0;
    }

    void Hangup() {
        bool had = lineFd >= 0;
        EndDial();
        CloseLine();
        ClosePending();
        Kill(guardTimer);
        state = sCommand;
        if (had) Trace("hung up");
        CarrierChanged();
        UpdateWatches();
    }

    void SetDtrImpl(bool up) {
        if (dtr == up) return;
        dtr = up;
        Trace(up ? "DTR up" : "DTR down");
        if (!up && ampD == 2 && (lineFd >= 0 || state == sDialing)) {
            bool wasDialing = state == sDialing;
            Hangup();
            if (!wasDialing) Result(rNoCarrier);
        } else if (!up && ampD == 1 && state == sOnline) {
            state = sOnlineCommand;
            Result(rOk);
        }
    }

    void WatchListen() {
        if (listenFd >= 0 && !listenWatch)
            listenWatch = WatchFd(listenFd, POLLIN, [this](int, short) { OnAccept(); });
    }

    // A call that rings in while this modem dials is glare: it waits unanswered, and the dial ends
    // BUSY when its own connection stands (IncomingWaiting), as the other modem's does.
    bool IncomingWaiting() const {
        if (pendingFd >= 0) return true;
        if (listenFd < 0) return false;
        pollfd p{listenFd, POLLIN, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
    }

    void OnAccept() {
        if (state == sDialing) {
            if (listenWatch) UnwatchFd(listenWatch);
            listenWatch = 0;
            return;
        }
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        char peek;
        if (recv(fd, &peek, 1, MSG_PEEK) == 0) {
            Trace("caller gone before the ring");
            close(fd);
            return;
        }
        if (pendingFd >= 0 || lineFd >= 0 || state != sCommand || !dtr) {
            Trace("incoming call refused: busy");
            send(fd, &kBusyMark, 1, MSG_OOB | MSG_NOSIGNAL);
            close(fd);
            return;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        pendingFd = fd;
        held.clear();
        ringCount = 0;
        Trace("incoming call");
        modemCalls = markOwed = false;
        pendingWatch = WatchFd(fd, POLLIN | POLLPRI, [this](int, short ev) { OnPending(ev); });
        Ring();
    }

    // The caller's mark, when an urgent byte is there: true when it is a modem's.
    bool CallerMark(int fd) {
        char mark = 0;
        return recv(fd, &mark, 1, MSG_OOB) == 1 && mark == kCallerMark;
    }

    void OnPending(short ev) {
        if ((ev & POLLPRI) && CallerMark(pendingFd)) modemCalls = true;
        char buf[4096];
        ssize_t n = read(pendingFd, buf, sizeof buf);
        if (n > 0) {
            size_t room = kHeldMax - std::min(kHeldMax, held.size());
            held.append(buf, std::min(room, size_t(n)));
            return;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        Trace("caller hung up before the answer");
        ClosePending();
    }

    void Ring() {
        ++ringCount;
        s[1] = uint8_t(std::min(ringCount, 255));
        Result(rRing);
        SetLines(cd, true);
        After(riTimer, std::min(1000u, cfg.ringIntervalMs / 2), [this] { SetLines(cd, false); });
        if (s[0] > 0 && ringCount >= s[0]) {
            Answer();
            return;
        }
        After(ringTimer, cfg.ringIntervalMs, [this] {
            if (pendingFd >= 0) Ring();
        });
    }

    void Answer() {
        if (pendingFd < 0) {
            Result(rNoCarrier);
            return;
        }
        Kill(ringTimer);
        if (pendingWatch) UnwatchFd(pendingWatch);
        pendingWatch = 0;
        lineFd = pendingFd;
        pendingFd = -1;
        if (modemCalls) {
            if (send(lineFd, &kAnswerMark, 1, MSG_OOB | MSG_NOSIGNAL) != 1) Trace("answer mark not sent");
        } else {
            markOwed = true;
        }
        std::string early = std::move(held);
        held.clear();
        s[1] = 0;
        bareConnect = false;
        connectText.clear();
        GoOnline();
        if (!early.empty()) Line(early.data(), early.size(), toDte, bytesIn);
        UpdateWatches();
    }

    void GoOnline() {
        state = sOnline;
        bytesIn = bytesOut = 0;
        dropped = false;
        plusCount = 0;
        lastDteTick = TickCount();
        budgetIn = budgetOut = 0;
        Kill(carrierTimer);
        if (!lineWatch) lineWatch = WatchFd(lineFd, POLLIN, [this](int, short ev) { OnLine(ev); });
        Trace("connected");
        Result(rConnect, ConnectLine());
        CarrierChanged();
        UpdateWatches();
    }

    void Dial(const std::string& rest) {
        std::string r = rest;
        size_t p = 0;
        while (p < r.size() &&
               (r[p] == ' ' || toupper(uint8_t(r[p])) == 'T' || toupper(uint8_t(r[p])) == 'P'))
            ++p;
        std::string number = CleanNumber(r.substr(p));
        if (lineFd >= 0) {
            Result(rError);
            return;
        }
        if (pendingFd >= 0) {
            Trace("glare: a call rings in");
            Result(rBusy);
            return;
        }
        if (!dtr) {
            Result(rNoDialTone);
            return;
        }
        Trace("dialing " + number);
        auto it = cfg.numbers.find(number);
        if (it == cfg.numbers.end()) {
            Result(rNoCarrier);
            return;
        }
        script = SplitTrimmed(it->second, ',');
        scriptPos = 0;
        ringingLeft = 0;
        connectText.clear();
        bareConnect = false;
        state = sDialing;
        UpdateWatches();
        // The dial itself takes a moment, as with a real line.
        After(scriptTimer, 100, [this] { Step(); });
    }

    void EndDial() {
        Kill(scriptTimer);
        if (connecting || ringing) CloseLine();
        script.clear();
        if (state == sDialing) state = sCommand;
        WatchListen();
    }

    void Step() {
        if (state != sDialing) return;
        if (ringingLeft > 0) {
            --ringingLeft;
            Result(rRinging);
            After(scriptTimer, cfg.ringIntervalMs, [this] { Step(); });
            return;
        }
        if (scriptPos >= script.size()) {
            EndDial();
            Result(rNoAnswer);
            return;
        }
        std::string item = script[scriptPos++];
        std::string up = Upper(item);
        if (TResult r; FinalItem(up, r)) {
            EndDial();
            Result(r);
            return;
        }
        if (up == "SILENCE") {
            Kill(scriptTimer); // nothing more: the terminal or DTR ends it
            return;
        }
        if (up.rfind("RINGING", 0) == 0) {
            int n = 1;
            size_t star = up.find('*');
            if (star != std::string::npos) n = std::clamp(atoi(up.c_str() + star + 1), 0, 1000);
            ringingLeft = n;
            return Step();
        }
        if (up.rfind("CONNECT", 0) == 0) {
            if (up == "CONNECT") {
                bareConnect = true;
            } else {
                connectText = item;
            }
            return Step();
        }
        sockaddr_in sa;
        if (!ParseLoopback(item, sa)) {
            Trace("bad script item '" + item + "'");
            EndDial();
            Result(rError);
            return;
        }
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            EndDial();
            Result(rNoCarrier);
            return;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        if (rc != 0 && errno != EINPROGRESS) {
            close(fd);
            EndDial();
            Result(rNoCarrier);
            return;
        }
        lineFd = fd;
        connecting = true;
        lineWatch = WatchFd(fd, POLLOUT, [this](int, short ev) { OnLine(ev); });
        // Wait for carrier: S7 seconds, for the connection and the far modem's answer.
        After(carrierTimer, unsigned(std::max<int>(s[7], 1)) * 1000, [this] {
            if (!connecting && !ringing) return;
            bool noAnswer = ringing;
            if (noAnswer) Trace("no answer");
            EndDial();
            Result(noAnswer ? rNoAnswer : rNoCarrier);
            UpdateWatches();
        });
        UpdateWatches();
    }

    // ----- the line --------------------------------------------------------------------------------

    // Moves n line bytes into dest through the knobs, counting them.
    void Line(const char* p, size_t n, std::string& dest, uint64_t& counter) {
        if (dropped) return;
        size_t take = n;
        if (cfg.dropAtByte >= 0) {
            uint64_t passed = bytesIn + bytesOut;
            uint64_t left = uint64_t(cfg.dropAtByte) > passed ? uint64_t(cfg.dropAtByte) - passed : 0;
            if (take > left) take = size_t(left);
        }
        if (cfg.corruptRate <= 0 && cfg.lossRate <= 0) {
            dest.append(p, take);
        } else {
            for (size_t i = 0; i < take; ++i) {
                if (cfg.lossRate > 0 && uni(rng) < cfg.lossRate) continue;
                char c = p[i];
                if (cfg.corruptRate > 0 && uni(rng) < cfg.corruptRate) c = char(c ^ (1 << (rng() % 8)));
                dest += c;
            }
        }
        counter += take;
        if (take < n || (cfg.dropAtByte >= 0 && bytesIn + bytesOut >= uint64_t(cfg.dropAtByte))) {
            dropped = true;
            Trace("carrier dropped at byte " + std::to_string(bytesIn + bytesOut));
            std::weak_ptr<int> token = alive;
            PostCallback([this, token] {
                if (token.lock()) CarrierLost();
            });
        }
    }

    void OnLine(short ev) {
        if (connecting && IncomingWaiting()) {
            Trace("glare: a call rings in while dialling");
            EndDial();
            Result(rBusy);
            UpdateWatches();
            return;
        }
        if (connecting) {
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(lineFd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0 || (ev & (POLLERR | POLLHUP))) {
                EndDial();
                Result(rNoCarrier);
                UpdateWatches();
                return;
            }
            if (!(ev & POLLOUT)) return;
            connecting = false;
            ringing = true;
            Kill(scriptTimer);
            script.clear();
            send(lineFd, &kCallerMark, 1, MSG_OOB | MSG_NOSIGNAL);
            Trace("line up, waiting for the answer");
            UpdateWatches();
            return;
        }
        if (ringing) return AwaitAnswer(ev);
        if ((ev & POLLPRI) && markOwed && CallerMark(lineFd)) {
            markOwed = false;
            send(lineFd, &kAnswerMark, 1, MSG_OOB | MSG_NOSIGNAL);
        }
        if (ev & POLLOUT) {
            while (!toLine.empty()) {
                ssize_t n = send(lineFd, toLine.data(), toLine.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                toLine.erase(0, size_t(n));
            }
        }
        if (ev & (POLLIN | POLLHUP | POLLERR)) {
            char buf[16384];
            size_t want = sizeof buf;
            if (Throttled()) want = std::min(want, size_t(std::max(budgetIn, 0.0)));
            want = std::min(want, kQueueMax - std::min(kQueueMax, toDte.size()));
            if (want == 0 && !(ev & (POLLHUP | POLLERR))) {
                UpdateWatches();
                return;
            }
            ssize_t n = want ? recv(lineFd, buf, want, 0) : 0;
            if (n > 0) {
                if (Throttled()) budgetIn -= double(n);
                if (state == sOnline) {
                    Line(buf, size_t(n), toDte, bytesIn);
                } else {
                    // In command mode with the call up: the remote's bytes are not ours to show.
                    bytesIn += uint64_t(n);
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                CarrierLost();
                return;
            }
        }
        UpdateWatches();
    }

    // What the line holds for a dial waiting for its answer: POLLPRI, POLLIN, or 0.
    short AnswerWaiting() const {
        pollfd p{lineFd, POLLIN | POLLPRI, 0};
        if (lineFd < 0 || poll(&p, 1, 0) <= 0) return 0;
        return short(p.revents);
    }

    void AwaitAnswer(short ev) {
        char mark = 0;
        bool marked = (ev & POLLPRI) && recv(lineFd, &mark, 1, MSG_OOB) == 1;
        if (!marked && (ev & (POLLIN | POLLHUP | POLLERR))) {
            char c;
            ssize_t n = recv(lineFd, &c, 1, MSG_PEEK);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            if (n > 0) {
                Trace("the far end speaks first");
                return Answered();
            }
            // Closed: a refusal's mark may have come with the end.
            marked = recv(lineFd, &mark, 1, MSG_OOB) == 1;
            if (!marked) {
                Trace("the far end hung up before answering");
                EndDial();
                Result(rNoCarrier);
                UpdateWatches();
                return;
            }
        }
        if (!marked) return;
        if (mark == kAnswerMark) return Answered();
        Trace(mark == kBusyMark ? "the far modem is busy" : "unknown mark from the far modem");
        EndDial();
        Result(mark == kBusyMark ? rBusy : rNoCarrier);
        UpdateWatches();
    }

    void Answered() {
        ringing = false;
        Kill(carrierTimer);
        WatchListen();
        GoOnline();
    }

    void CarrierLost() {
        if (lineFd < 0) return;
        Trace("carrier lost");
        CloseLine();
        CarrierChanged();
        if (state == sOnline && !toDte.empty()) {
            UpdateWatches(); // the result follows the bytes still queued (FlushDte)
            return;
        }
        LeaveOnline();
    }

    void LeaveOnline() {
        state = sCommand;
        CarrierChanged();
        Result(rNoCarrier);
        UpdateWatches();
    }
};

bool AnswerVModemCall(int fd) {
    return send(fd, &kAnswerMark, 1, MSG_OOB | MSG_NOSIGNAL) == 1;
}

TVirtualModem::TVirtualModem(TVModemConfig cfg) : impl_(std::make_unique<TImpl>(std::move(cfg))) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) return;
    impl_->dteFd = sv[0];
    impl_->clientFd = sv[1];
    impl_->Start();
}

TVirtualModem::TVirtualModem(TVModemConfig cfg, int dteFd, bool hangupOnHup)
    : impl_(std::make_unique<TImpl>(std::move(cfg))) {
    if (dteFd < 0) return;
    SetNonBlocking(dteFd);
    impl_->dteFd = dteFd;
    impl_->hangupOnHup = hangupOnHup;
    impl_->Start();
}

TVirtualModem::~TVirtualModem() = default;

bool TVirtualModem::IsOpen() const {
    return impl_->ok;
}
int TVirtualModem::Fd() const {
    return impl_->clientFd;
}
int TVirtualModem::ListenPort() const {
    return impl_->ListenPort();
}
void TVirtualModem::SetDtr(bool up) {
    impl_->SetDtrImpl(up);
    impl_->UpdateWatches();
}
bool TVirtualModem::Dtr() const {
    return impl_->dtr;
}
bool TVirtualModem::Cd() const {
    return impl_->cd;
}
bool TVirtualModem::Ri() const {
    return impl_->ri;
}
bool TVirtualModem::Online() const {
    return impl_->state == TImpl::sOnline;
}
void TVirtualModem::SetLineCallback(std::function<void()> cb) {
    impl_->lineCb = std::move(cb);
}
uint64_t TVirtualModem::LineBytesIn() const {
    return impl_->bytesIn;
}
uint64_t TVirtualModem::LineBytesOut() const {
    return impl_->bytesOut;
}

} // namespace kazplat
