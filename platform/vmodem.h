// A virtual Hayes modem on the event loop, for systems without a modem and for tests.
//
// The terminal side (DTE) is a stream fd: by default one end of a socket pair whose other end the
// client reads and writes (Fd()), or an fd handed over (a pty master in the stand-alone program).
// The client drives DTR with SetDtr and reads CD and RI with Cd() and Ri(); a line-state callback
// tells it when they change. The modem's line is a TCP connection on the loopback address: ATD maps
// the dialled number through a small table to host:port (or to a script of results), and an incoming
// connection on the listening port rings. As with a real line, a dialling modem reports CONNECT only
// once the far modem answers (ATA or S0 rings; a far end that is no modem answers with its first
// bytes), BUSY when the far modem is in a call, and NO ANSWER when S7 seconds pass without an answer.
// What a caller that is no modem sends before the answer is held and delivered after the connect line.
// A modem that dials is off hook: a call that comes in meanwhile waits, and the dial ends BUSY when
// its own connection stands (so two modems that dial each other both get BUSY, or one of them does
// and then rings); a dial while a call rings in is BUSY at once. The waiting call then rings.
//
// Commands: ATZ, AT&F, ATE0/1, ATV0/1, ATQ0/1, ATSn=v, ATSn?, ATXn, ATMn, ATLn, AT&Cn, AT&Dn, ATH0,
// ATA, ATD[T|P]..., ATO, ATI, and "+++" with a guard time of S12 fiftieths of a second either side.
// Results are "\r\n<text>\r\n" (ATV1) or "<code>\r" (ATV0).
//
// A number's entry is a comma-separated script, run one item at a time:
//   host:port           connect to it; "CONNECT <speed><details>" once the connection stands
//   CONNECT[ text]      the text of the connect line for a following host:port ("CONNECT" alone: bare)
//   RINGING[*n]         n "RINGING" lines (default 1), one every ring interval
//   BUSY, NO ANSWER, NO DIAL TONE, NO CARRIER, VOICE   that result, back to command mode
//   SILENCE             no result at all (the dial ends by a key from the terminal or DTR drop)
// A number not in the table gives "NO CARRIER". A script that ends without a result or a connection
// gives "NO ANSWER".
//
// Test knobs: throttling of the line to the connect speed (speed / 10 bytes per second each way),
// corruption or loss of line bytes at a set rate (each direction, seeded), and the carrier dropped
// after N line bytes (both directions counted).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kazplat {

struct TVModemConfig {
    unsigned speed = 33600;                     // the speed in the connect line
    std::string details = "/ARQ/V34";           // what follows the speed in the connect line
    int listenPort = -1;                        // incoming calls on 127.0.0.1: -1 none, 0 any free port
    unsigned ringIntervalMs = 6000;             // RING and RINGING spacing
    std::map<std::string, std::string> numbers; // dialled number -> script (see above)
    bool throttle = false;
    double corruptRate = 0;  // probability per line byte of one flipped bit
    double lossRate = 0;     // probability per line byte of losing it
    int64_t dropAtByte = -1; // carrier lost once this many line bytes passed (-1: never)
    uint32_t seed = 1;
    std::function<void(const std::string&)> trace; // diagnostics, one line each (optional)
};

// For a program or a test that stands in for the far modem on a TCP connection a virtual modem dialled:
// answers the call, as the far modem's ATA would. False when the answer could not be sent.
bool AnswerVModemCall(int fd);

// Parses "key=value;key=value..." into cfg: speed, details, listen, ring, throttle (0/1), corrupt,
// loss, dropat, seed, and dial=NUMBER=SCRIPT (repeatable). False with a reason in *error.
// A dial script must be one the modem can run: each of its items a result, SILENCE, RINGING[*n],
// CONNECT[ text] or a loopback host:port.
bool ParseVModemSpec(const std::string& spec, TVModemConfig& cfg, std::string* error);
// The items of a spec in their order as ParseVModemSpec reads them ("key=value", trimmed, empty ones
// left out).
std::vector<std::string> VModemSpecItems(const std::string& spec);

class TVirtualModem {
public:
    // The modem and its socket pair; IsOpen() false when the pair or the listener could not be made.
    explicit TVirtualModem(TVModemConfig cfg);
    // The modem over a DTE fd given to it (non-blocking, owned from now on); hangupOnHup: the fd's
    // HUP (a pty whose terminal side is closed) counts as DTR down, and DTR comes up again when the
    // other side is back.
    TVirtualModem(TVModemConfig cfg, int dteFd, bool hangupOnHup);
    ~TVirtualModem();
    TVirtualModem(const TVirtualModem&) = delete;
    TVirtualModem& operator=(const TVirtualModem&) = delete;

    bool IsOpen() const;
    int Fd() const;         // the client's end of the socket pair (-1 with a handed-over DTE fd)
    int ListenPort() const; // the TCP port that rings, 0 when none
    void SetDtr(bool up);   // DTR down with &D2 hangs up and returns to command mode
    bool Dtr() const;
    bool Cd() const;     // carrier detect (always on with &C0)
    bool Ri() const;     // ring indicator, on for a moment with each RING
    bool Online() const; // in data mode with a connection
    // Called on the event loop whenever CD or RI changes.
    void SetLineCallback(std::function<void()> cb);
    // Bytes passed through the line each way since the last connection began.
    uint64_t LineBytesIn() const;
    uint64_t LineBytesOut() const;

    struct TImpl;

private:
    std::unique_ptr<TImpl> impl_;
};

} // namespace kazplat
