// The comm driver: the Windows comm calls (OpenComm, ReadComm, WriteComm, GetCommError, FlushComm,
// EscapeCommFunction, EnableCommNotification, the event mask and WM_COMMNOTIFY) over one non-blocking
// fd per port on the process's event loop, with user-space receive and transmit queues of the sizes
// the caller asks for.
//
// A port name is "COMn" (mapped through [Ports] COMn= in kazorin.ini, default /dev/ttyS<n-1>) or a
// device text itself:
//   /dev/...          a serial device (termios raw, CLOCAL, CRTSCTS as the DCB asks; DTR, RTS and CD
//                     through TIOCM*; break) or a pseudo-terminal (raw; carrier = the other side is
//                     there, HUP or EIO = carrier lost); a symbolic link to either is followed
//   tcp:HOST:PORT     a TCP stream (carrier = connected; the port opens at once and the carrier
//                     rises when the connection stands)
//   vmodem:SPEC       a virtual Hayes modem of this process (platform/vmodem.h; SPEC as
//                     ParseVModemSpec reads it); DTR and CD are the modem's
//   fd:N              an open stream fd of the caller, who closes it (socket: carrier = connected;
//                     tty: as above)
// A device text longer than 255 bytes is refused.
//
// Notifications: data read into the receive queue posts CN_RECEIVE (once until the next ReadComm);
// an event of the mask posts CN_EVENT (once until the next GetCommEventMask). The transmit queue
// going empty is the event EV_TXEMPTY. Modem lines of a serial device are sampled whenever the event
// word is read, so a caller that reads it on a timer sees carrier changes. A carrier present at the
// moment the event mask is set counts as a rise, so the caller learns the state it starts in.
#pragma once
#include "platform/dcb.h"
#include "platform/eventloop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

constexpr UINT WM_COMMNOTIFY = 0x0044;
constexpr int CN_RECEIVE = 0x0001;
constexpr int CN_TRANSMIT = 0x0002;
constexpr int CN_EVENT = 0x0004;

constexpr unsigned EV_RXCHAR = 0x0001;
constexpr unsigned EV_RXFLAG = 0x0002;
constexpr unsigned EV_TXEMPTY = 0x0004;
constexpr unsigned EV_CTS = 0x0008;
constexpr unsigned EV_DSR = 0x0010;
constexpr unsigned EV_RLSD = 0x0020;
constexpr unsigned EV_BREAK = 0x0040;
constexpr unsigned EV_ERR = 0x0080;
constexpr unsigned EV_RING = 0x0100;
constexpr unsigned EV_PERR = 0x0200;
constexpr unsigned EV_CTSS = 0x0400;
constexpr unsigned EV_DSRS = 0x0800;
constexpr unsigned EV_RLSDS = 0x1000;

constexpr int SETXOFF = 1;
constexpr int SETXON = 2;
constexpr int SETRTS = 3;
constexpr int CLRRTS = 4;
constexpr int SETDTR = 5;
constexpr int CLRDTR = 6;

constexpr int CE_RXOVER = 0x0001;
constexpr int CE_OVERRUN = 0x0002;
constexpr int CE_RXPARITY = 0x0004;
constexpr int CE_FRAME = 0x0008;
constexpr int CE_BREAK = 0x0010;
constexpr int CE_TXFULL = 0x0100;
constexpr int CE_IOE = 0x0400; // the device failed (EIO other than a hang-up)

constexpr int IE_BADID = -1;
constexpr int IE_OPEN = -2;
constexpr int IE_NOPEN = -3;
constexpr int IE_MEMORY = -4;
constexpr int IE_DEFAULT = -5;
constexpr int IE_HARDWARE = -10;

// Speed codes of the DCB (CBR_*): the system's table of driver codes.
constexpr uint16_t CBR_300 = 0xFF11;
constexpr uint16_t CBR_600 = 0xFF12;
constexpr uint16_t CBR_1200 = 0xFF13;
constexpr uint16_t CBR_2400 = 0xFF14;
constexpr uint16_t CBR_4800 = 0xFF15;
constexpr uint16_t CBR_9600 = 0xFF16;
constexpr uint16_t CBR_19200 = 0xFF18;
constexpr uint16_t CBR_38400 = 0xFF1B;
constexpr uint16_t CBR_57600 = 0xFF1F;
constexpr uint16_t CBR_115200 = 0xFF23;

struct COMSTAT {
    uint8_t status = 0;
    uint16_t cbInQue = 0;
    uint16_t cbOutQue = 0;
};

// A port id (>= 0) or an IE_* code.
int OpenComm(const char* name, unsigned inQueue, unsigned outQueue);
int CloseComm(int cid);
int GetCommState(int cid, DCB* dcb);
int SetCommState(const DCB* dcb);
// Bytes read; a negative count when an error is pending (its absolute value were read).
int ReadComm(int cid, void* buf, int n);
// Bytes taken into the transmit queue; negative (the count taken) when not all fitted.
int WriteComm(int cid, const void* buf, int n);
// The error word since the last call (cleared), and the queue counts.
int GetCommError(int cid, COMSTAT* stat);
// queue 0: transmit, 1: receive.
int FlushComm(int cid, int queue);
long EscapeCommFunction(int cid, int function);
int SetCommBreak(int cid);
int ClearCommBreak(int cid);
// WM_COMMNOTIFY goes to hwnd (null: none) with the port id in wParam and the CN_* bits in lParam.
BOOL EnableCommNotification(int cid, HWND hwnd, int rxThreshold, int txThreshold);
unsigned SetCommEventMask(int cid, unsigned mask);
// The events since the last call; the bits of clear are cleared.
unsigned GetCommEventMask(int cid, unsigned clear);

namespace kazplat {

// The device text a port name stands for (through [Ports] of kazorin.ini for COMn).
std::string ResolveCommName(const char* name);

// The longest device text a port takes.
constexpr size_t kMaxCommDevice = 255;

// A device text read as OpenComm reads it (the one reading of [Ports] values). The kind is set from
// the text's prefix also when the rest does not parse.
struct TCommDevice {
    enum class TKind { Device, Tcp, VModem, Fd };
    TKind kind = TKind::Device;
    std::string path; // Device
    std::string host; // Tcp, without the brackets of an IPv6 address
    int port = 0;     // Tcp
    std::string spec; // VModem: what follows "vmodem:" (ParseVModemSpec)
    int fd = -1;      // Fd
};
// False with the reason in *error for a text OpenComm would refuse before trying the device.
[[nodiscard]] bool ParseCommDevice(const std::string& text, TCommDevice& device, std::string* error);
// A TCP port number, 1 to 65535, in decimal digits only.
[[nodiscard]] bool ParseTcpPort(const std::string& text, int& port);
// The fd under a port (-1 for an unknown id): for tests and diagnostics.
int CommFd(int cid);
// The modem status of a port: bit 0 DTR, 1 RTS, 2 CD, 3 RI, 4 CTS, 5 DSR.
unsigned CommModemStatus(int cid);
// The open port whose device text is that, or -1.
int FindComm(const char* device);
// For a serial device that no port of ours holds open: raises DTR and leaves it raised when the
// device is closed again (hang-up on close off), so a modem keeps its call while another program
// opens the line. False for anything without modem lines (pseudo-terminals, sockets, the virtual
// modem) or a device that cannot be opened.
bool HoldDtrOnDevice(const char* device);
// Tests: raises error bits on a port as a failing device would; sticky, they come back after every
// GetCommError (a device that keeps failing).
void InjectCommError(int cid, int error, bool sticky);

// A modem of this process that a port stands on (the "vmodem:" devices): its terminal-side fd and
// its lines. The virtual modem's side installs the opener.
class TCommModemLine {
public:
    virtual ~TCommModemLine();
    virtual int Fd() const = 0; // stays the modem's
    virtual bool Cd() const = 0;
    virtual bool Ri() const = 0;
    virtual void SetDtr(bool up) = 0;
    virtual void SetLineCallback(std::function<void()> cb) = 0;
    virtual int ListenPort() const = 0; // the TCP port on which it rings, 0 when none
};
// The TCP port on which the modem under a "vmodem:" port rings, 0 when none.
int CommListenPort(int cid);
// Null until installed; on failure null with an IE_* code in *error.
extern std::unique_ptr<TCommModemLine> (*gOpenCommModemLine)(const std::string& spec, int* error);

} // namespace kazplat
