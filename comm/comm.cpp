// The connector's port over the platform comm driver: the trace switches, the owner and FOSSIL hold,
// TComm with its buffer locks, and the implementation TCommImp16 with its hidden "Comm" window.
//
// Three sources drive the port while a callback is attached: WM_COMMNOTIFY to the hidden window
// (receive, transmit and event bits), the 100 ms periodic notification of the port's timer, and the
// timer's deferred TimerNotifyNow, which hands the notes (transmit empty, data received, carrier
// changed) to the callback. Received data and transmit-empty reach the callback at once; a carrier
// change one timer tick later. A callback may detach itself, attach another, change the caller's
// receive buffer or purge the port from inside any call: every loop re-checks after each call.
#include "comm/comm.h"

#include "platform/clock.h"
#include "platform/commport.h"
#include "platform/profile.h"
#include "prof/debug.h"
#include "util/file.h"
#include "util/langtrans.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Indexed by TDebugComm::TCommSwitch, so the order must follow that enum; each name is also the
// key read from the "Comm" section. The pointers in every TDebugComm lead into this one table, so
// a reread changes the switches for objects that already exist too.
TLogLevel gCommSwitches[TDebugComm::CommSwitches] = {
    {0, 0, "CommTrace"}, {0, 0, "CommTraceAll"}, {0, 0, "ModemTrace"}, {0, 0, "ModemTraceAll"},
    {0, 0, "ModemTxRx"}, {0, 0, "ZmTrace"},      {0, 0, "ZmTraceAll"}, {0, 0, "ZmTxRx"},
};

// The debug-profile group is kept apart from the table above: making a port rereads that table but
// leaves these as ReadDebugCommSwitches last set them.
TLogLevel gDebugCommTxRx = {0, 0, "DebugCommTxRx"};
TLogLevel gDebugHandshake = {0, 0, "DebugHandshake"};
TLogLevel gTraceZmHeader = {0, 0, "TraceZmHeader"};
TLogLevel gTraceZmData = {0, 0, "TraceZmData"};
TLogLevel gZmBlockSize = {0, 0, "ZmBlockSize"};

// The hidden windows of the ports, by window handle.
TCommImp16* gWindowOwner(HWND hwnd, TCommImp16* set = nullptr, bool clear = false) {
    // One list serves three uses: with a handle alone it looks up, with set it registers, with
    // clear it removes. An existing entry wins over set, and an unknown handle without set gives
    // null, which the window procedure takes as "no port".
    static std::vector<std::pair<HWND, TCommImp16*>> owners;
    for (auto it = owners.begin(); it != owners.end(); ++it) {
        if (it->first != hwnd) continue;
        if (clear) {
            owners.erase(it);
            return nullptr;
        }
        return it->second;
    }
    if (set) owners.emplace_back(hwnd, set);
    return set;
}

// The raw bytes of a trace, as far as one line holds them.
void TraceBytes(TLogWrite& log, const TLogLevel& level, const char* bytes, unsigned n) {
    if (!level.enabled || n == 0) return;
    log.PutLineLen(level, bytes, std::min(n, TLogWrite::LineSize - 1));
}

} // namespace

// ---- TDebugComm

TDebugComm::TDebugComm(TLogWrite& trace)
    : traceLog(trace), systemTrace(TLogWrite::GetKazorinTraceLog()), CommTrace(&gCommSwitches[CommTraceN]),
      CommTraceAll(&gCommSwitches[CommTraceAllN]), ModemTrace(&gCommSwitches[ModemTraceN]),
      ModemTraceAll(&gCommSwitches[ModemTraceAllN]), ModemTxRx(&gCommSwitches[ModemTxRxN]),
      ZmTrace(&gCommSwitches[ZmTraceN]), ZmTraceAll(&gCommSwitches[ZmTraceAllN]),
      ZmTxRx(&gCommSwitches[ZmTxRxN]) {
    ReadCommSwitches();
}

void TDebugComm::ReadCommSwitches() {
    // Every port, modem and transfer object reads the switches when it is made: one read of the
    // file says whether the section has any key at all, instead of one read per switch.
    char keys[64];
    // A null key name asks for the list of key names in the section, so a result of 0 means that
    // the section is absent or empty. The small buffer is enough because a cut list still gives a
    // nonzero length.
    const bool none = GetPrivateProfileString("Comm", nullptr, "", keys, sizeof keys, "kazorin.ini") == 0;
    for (TLogLevel& s : gCommSwitches)
        s.enabled = none ? 0 : int16_t(GetPrivateProfileInt("Comm", s.name, 0, "kazorin.ini"));
}

TLogLevel& TDebugComm::DebugCommTxRx() {
    return gDebugCommTxRx;
}
TLogLevel& TDebugComm::DebugHandshake() {
    return gDebugHandshake;
}
TLogLevel& TDebugComm::TraceZmHeader() {
    return gTraceZmHeader;
}
TLogLevel& TDebugComm::TraceZmData() {
    return gTraceZmData;
}
TLogLevel& TDebugComm::ZmBlockSizeSwitch() {
    return gZmBlockSize;
}

void ReadDebugCommSwitches(TProfileFullPath& path) {
    TDebugProfile profile(path);
    // Cleared first, so that a flag GetData does not fill reads as off.
    TDebugOptions o{};
    profile.GetData(o);
    gDebugCommTxRx.enabled = o.CommTxRx;
    gDebugHandshake.enabled = o.Handshake;
    gTraceZmHeader.enabled = o.ZmHeader;
    gTraceZmData.enabled = o.ZmData;
    gZmBlockSize.enabled = o.ZmHeader;
}

// ---- TFossil

TFossil::TFossil(TLogWrite& l) : TLogOwner(l) {}

TFossil::~TFossil() {
    Deinitialize();
}

// The port number counts from 0, so 0 asks for COM1. An earlier hold is given up first, which
// leaves the object inactive when this attempt fails.
bool TFossil::Initialize(int p, int v) {
    if (active) Deinitialize();
    port = int16_t(p);
    value = v;
    // The driver answers for a port of that number that is open in this process, or for the serial
    // device behind it, whose DTR it then holds.
    std::string name = "COM" + std::to_string(p + 1);
    std::string device = kazplat::ResolveCommName(name.c_str());
    unsigned answer = kazplat::FindComm(device.c_str()) >= 0 ? Signature : 0;
    if (!answer && v == HoldClosedPort && kazplat::HoldDtrOnDevice(device.c_str())) answer = Signature;
    if (answer != Signature) {
        log.Printf(*log.errorLevel, "FOSSIL init error - bad signature: 0x%04x", answer);
        return false;
    }
    active = 1;
    return true;
}

// Only drops the flag: DTR stays as it is, and DtrOn and DtrOff do nothing until the next
// successful Initialize.
void TFossil::Deinitialize() {
    active = 0;
}

namespace {
// Looked up again on each call instead of keeping a handle, so a port closed and reopened in the
// meantime is found under its present handle.
int FossilPort(int port) {
    std::string name = "COM" + std::to_string(port + 1);
    return kazplat::FindComm(kazplat::ResolveCommName(name.c_str()).c_str());
}
} // namespace

void TFossil::DtrOn() {
    if (active) EscapeCommFunction(FossilPort(port), SETDTR);
}

void TFossil::DtrOff() {
    if (active) EscapeCommFunction(FossilPort(port), CLRDTR);
}

// ---- TCommOwner

TCommOwner::TCommOwner(TLogWrite& l)
    : TLogOwner(l), commTraceLog(new TLogFile(nullptr, TLogWrite::Ticks)), fossil(new TFossil(l)) {}

TCommOwner::~TCommOwner() {
    delete fossil;
    delete commTraceLog;
}

// ---- TCommImp

TCommImp::TCommImp(TComm& c, TCommOwner& o, TLogWrite& l, TLogWrite& trace)
    : TLogOwner(l), TDebugComm(trace), comm(c), owner(o), timer(*this, 0.1f), txBuffer(BufferSize, 1000),
      rxBuffer(BufferSize, 1000) {
    txBuffer.SetTextMode(TMemBuffer::Binary);
    rxBuffer.SetTextMode(TMemBuffer::Binary);
}

TCommImp::~TCommImp() = default;

// The handle must be closed on entry; TComm::Open checks that. OpenImp sets the handle that
// OpenCommon then works on, so the order is fixed.
bool TCommImp::Open(const char* name) {
    if (!OpenImp(name)) return false;
    OpenCommon();
    return true;
}

// Takes over a port that is already open in the driver. CloseHandle is its counterpart: it gives
// the handle up without closing the driver's port, while Close would close it.
bool TCommImp::OpenHandle(int h) {
    if (handle >= 0) {
        log.PutLine(*log.errorLevel, "TCommImp::OpenHandle() already opened");
        return false;
    }
    if (!OpenHandleImp(h)) return false;
    OpenCommon();
    return true;
}

// Every open starts from a blank state, so SetCarrierAlwaysOn has to be called after the open, not
// before. Carrier starts at 0: if the line already has one, the first sample sees a change from 0
// to 1 and reports it.
void TCommImp::OpenCommon() {
    carrierAlwaysOn = 0;
    carrier = 0;
    notifyTxEmptying = 0;
    notifyTxEmpty = 0;
    noteTxEmpty = noteRx = noteCarrier = 0;
    txBuffer.Empty();
    rxBuffer.Empty();
    OpenInitImp();
    // After OpenInitImp, because the settings made there leave DTR to the port.
    Escape(SETDTR);
}

// Runs while the handle is still valid, since detaching switches off the driver's notification and
// CloseDeinitImp asks for the driver's queue. A protocol should have detached before this; one
// that has not is reported and then detached, so it gets no further calls.
void TCommImp::CloseDeinit() {
    if (callback) {
        XZazSystem::ErrorMessage("TCommImp::CloseDeinit() M1");
        DetachCallback(callback);
    }
    CloseDeinitImp();
}

// The handle becomes -1 last, because the steps before it need it. A second Close returns at once.
void TCommImp::Close() {
    if (handle < 0) return;
    CloseDeinit();
    CloseImp();
    handle = -1;
}

void TCommImp::CloseHandle() {
    if (handle < 0) return;
    CloseDeinit();
    handle = -1;
}

// Needs an open port. The previous receive buffer is dropped first, so a protocol that wants its
// own must call CommSetRxBuffer after attaching. A different callback still attached is logged and
// displaced.
void TCommImp::AttachCallback(TCommCallback* cb, unsigned rx, unsigned tx) {
    comm.CommStopRxBuffer();
    if (callback && callback != cb) {
        log.PutLine(*log.errorLevel, "TCommImp::AttachCallback() A");
        DetachCallback(callback);
    }
    callback = cb;
    // A chunk of 0 would stop the traffic: ReadFromDriver would always find enough held, and
    // DoTransmit would always find the driver's queue full enough.
    rxChunk = rx ? rx : 1;
    txChunk = tx ? tx : 1;
    EnableNotify();
    Escape(SETDTR);
    // A carrier that went while no protocol listened (between two of them) reaches this one.
    SampleCarrier();
}

// Returns the last known value without asking the driver when the port is closed or the carrier is
// taken as constant.
int TCommImp::SampleCarrier() {
    if (handle < 0 || carrierAlwaysOn) return carrier;
    int16_t now = int16_t(LineCarrierImp() ? 1 : 0);
    if (now != carrier) {
        carrier = now;
        noteCarrier = 1;
        // This is the timer client's method, which defers the call, not the method of the same
        // name in this class. The callback is therefore not entered from inside the caller, which
        // may still be in the middle of AttachCallback.
        timer.TimerNotifyNow();
    }
    return carrier;
}

// Null detaches whichever callback is attached; a pointer to another one is logged and leaves the
// attached callback in place.
void TCommImp::DetachCallback(TCommCallback* cb) {
    if (callback) {
        if (cb && cb != callback) {
            log.PutLine(*log.errorLevel, "TCommImp::DetachCallback() B");
        } else {
            DisableNotify();
            callback = nullptr;
        }
    }
    comm.CommStopRxBuffer();
}

// Arms the threshold at a third of what is pending now, in the buffer and the driver together:
// 3000 bytes give 1000. The minimum is 1 because 0 means not armed; with 2 bytes pending, 2 / 3 is
// 0 and becomes 1.
void TCommImp::NotifyTxEmptying() {
    unsigned long pending = GetBytesToSend();
    notifyTxEmptying = uint32_t(std::max(1ul, pending / 3));
    traceLog.Printf(*CommTrace, "TCommImp::NotifyTxEmptying() nNotifyTxEmptying=%ld", long(notifyTxEmptying));
}

// Each note is cleared before its call, so one raised again inside the callback is kept. The
// carrier comes last, so that data which arrived before a loss is offered first. DeliverReceived
// and PumpTransmit also call this directly, and then any other waiting note goes out with theirs.
void TCommImp::TimerNotifyNow() {
    if (noteTxEmpty) {
        noteTxEmpty = 0;
        traceLog.PutLine(*CommTrace, "TCommImp::TimerNotifyNow() NoteTxEmpty");
        if (callback) callback->CommNotifyTxEmpty();
    }
    if (noteRx) {
        noteRx = 0;
        traceLog.PutLine(*CommTrace, "TCommImp::TimerNotifyNow() NoteRx");
        comm.FillRxBuffer();
    }
    if (noteCarrier) {
        noteCarrier = 0;
        traceLog.PutLine(*CommTrace, "TCommImp::TimerNotifyNow() NoteCarrier");
        if (!carrierAlwaysOn) {
            // The note is a flag, not a count: a carrier that goes 1, 0, 1 before this runs gives
            // one call, with the latest value 1.
            int on = carrier;
            log.PutLine(*log.normalLevel, on ? TLangTrans("Carrier detected") : TLangTrans("Carrier lost"));
            if (callback) callback->CommCarrierNotify(on);
        }
    }
}

// ---- TCommImp16

TCommImp16::TCommImp16(TComm& c, TCommOwner& o, TLogWrite& l, TLogWrite& trace) : TCommImp(c, o, l, trace) {}

// Must happen here and not in the base destructor, where DisableNotify is pure virtual. It also
// removes the window's entry, which would otherwise point to a destroyed object.
TCommImp16::~TCommImp16() {
    DisableNotify();
}

bool TCommImp16::OpenImp(const char* name) {
    std::string device = kazplat::ResolveCommName(name);
    if (device.size() > MaxDeviceName) {
        log.Printf(*log.errorLevel, "Comm port device longer than %u bytes refused: %.60s...", MaxDeviceName,
                   device.c_str());
        return false;
    }
    // Say why a setting the comm driver cannot use is refused: the open alone reports only a code.
    kazplat::TCommDevice parsed;
    std::string why;
    if (!kazplat::ParseCommDevice(device, parsed, &why)) {
        log.Printf(*log.errorLevel, "Comm port %s refused: %s", name, why.c_str());
        return false;
    }
    // A negative result is an error code; the handle member then stays at -1 and the port counts
    // as closed.
    int h = OpenComm(name, rxQueueSize, txQueueSize);
    if (h < 0) return false;
    handle = int16_t(h);
    return true;
}

// Reading the state is only a probe that the driver knows this handle; OpenInitImp reads the
// settings again for use.
bool TCommImp16::OpenHandleImp(int h) {
    DCB probe;
    if (h < 0 || GetCommState(h, &probe) != 0) return false;
    handle = int16_t(h);
    return true;
}

void TCommImp16::CloseImp() {
    CloseComm(handle);
}

void TCommImp16::OpenInitImp() {
    if (GetCommState(handle, &dcb) != 0)
        log.PutLine(*log.errorLevel, "TCommImp::OpenInitImp() !GetCommState");
    dcb.Id = uint8_t(handle);
    // Eight data bits, no parity and one stop bit (value 0). The baud rate is left as the driver
    // reported it until SetSpeed.
    dcb.ByteSize = 8;
    dcb.Parity = 0;
    dcb.StopBits = 0;
    dcb.fBinary = 1;
    dcb.fRtsDisable = 0;
    dcb.fDtrDisable = 1; // the port raises DTR itself
    // Flow control is by RTS/CTS alone. With XON/XOFF the driver would take the bytes 0x11 and
    // 0x13 out of binary data.
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 0;
    dcb.fRtsflow = 1;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    SetCommState(&dcb);
}

// Bytes still in the driver's queue are discarded, not sent, before the port is closed or handed
// back. What is left in txBuffer goes at the next open.
void TCommImp16::CloseDeinitImp() {
    COMSTAT st;
    GetCommError(handle, &st);
    if (st.cbOutQue > 0) {
        log.PutLine(*log.normalLevel, "Comm16: Flushing transmit buffer");
        PurgeTxImp();
    }
}

// The DCB holds the rate in 16 bits, so 115200 does not fit and needs a CBR code; the lower rates
// use their codes as well. An unknown speed is logged and becomes 9600.
uint16_t TCommImp16::SpeedToMask(long speed) {
    switch (speed) {
    case 300:
        return CBR_300;
    case 600:
        return CBR_600;
    case 1200:
        return CBR_1200;
    case 2400:
        return CBR_2400;
    case 4800:
        return CBR_4800;
    case 9600:
        return CBR_9600;
    case 19200:
        return CBR_19200;
    case 38400:
        return CBR_38400;
    case 57600:
        return CBR_57600;
    case 115200:
        return CBR_115200;
    default:
        log.Printf(*log.errorLevel, "TCommImp16::SpeedToMask() unknown speed %ld", speed);
        return CBR_9600;
    }
}

// A value below 0xFF00 is the rate itself, so 9600 comes back as 9600; from 0xFF00 up it is a CBR
// code. An unknown code is logged and counts as 1200, which gives ReceiveThreshold its minimum.
long TCommImp16::MaskToSpeed(uint16_t mask) {
    if (mask < 0xFF00) return mask;
    switch (mask) {
    case CBR_300:
        return 300;
    case CBR_600:
        return 600;
    case CBR_1200:
        return 1200;
    case CBR_2400:
        return 2400;
    case CBR_4800:
        return 4800;
    case CBR_9600:
        return 9600;
    case CBR_19200:
        return 19200;
    case CBR_38400:
        return 38400;
    case CBR_57600:
        return 57600;
    case CBR_115200:
        return 115200;
    default:
        log.Printf(*log.errorLevel, "TCommImp16::MaskToSpeed() unknown mask 0x%04X", mask);
        return 1200;
    }
}

void TCommImp16::SetSpeedImp(long speed) {
    // Read again first, so that only the speed changes and the rest stays as the driver has it.
    GetCommState(handle, &dcb);
    dcb.BaudRate = SpeedToMask(speed);
    SetCommState(&dcb);
}

// GetCommError is the call that reports the queue counts, but it also clears the driver's error
// word, which is dropped here.
unsigned TCommImp16::GetBytesToSendImp() {
    COMSTAT st;
    GetCommError(handle, &st);
    return st.cbOutQue;
}

unsigned TCommImp16::GetBytesInRxImp() {
    COMSTAT st;
    GetCommError(handle, &st);
    return st.cbInQue;
}

int TCommImp16::Escape(int function) {
    return int(EscapeCommFunction(handle, function));
}

int TCommImp16::Break(bool on) {
    return on ? SetCommBreak(handle) : ClearCommBreak(handle);
}

void TCommImp16::PurgeTxImp() {
    // Queue 0 is the transmit queue and queue 1, used below, the receive queue; both calls discard
    // the contents.
    FlushComm(handle, 0);
}

void TCommImp16::PurgeRxImp() {
    FlushComm(handle, 1);
}

// About 200 ms of data at ten line bits per byte, kept between 100 bytes and half the receive
// queue. At 9600 that is 960 bytes per second and a threshold of 192; at 2400 it is 48, raised to
// 100. Smaller amounts are picked up by the timer's periodic pass.
unsigned TCommImp16::ReceiveThreshold() {
    DCB d;
    GetCommState(handle, &d);
    unsigned long cps = (unsigned long)MaskToSpeed(d.BaudRate) / 10;
    unsigned long n = cps * 200 / 1000;
    n = std::min<unsigned long>(n, rxQueueSize / 2);
    return unsigned(std::max<unsigned long>(n, 100));
}

void TCommImp16::EnableNotify() {
    timer.periodicEnabled = 1;
    timer.Reset();
    // The window is kept when notification is enabled again without a DisableNotify in between.
    // Its procedure captures nothing, so it finds the port through gWindowOwner.
    if (!hasWindow) {
        HWND hwnd = kazplat::CreateMessageWindow([](HWND h, UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
            if (msg != WM_COMMNOTIFY) return 0;
            if (TCommImp16* self = gWindowOwner(h)) return self->EvCommNotify(unsigned(lParam));
            return 0;
        });
        window = hwnd;
        gWindowOwner(hwnd, this);
        hasWindow = 1;
    }
    // The threshold comes from the speed at this moment; SetSpeed does not renew it, so a new
    // speed counts from the next attach.
    EnableCommNotification(handle, HWND(window), int(ReceiveThreshold()), -1);
    // Must stay the same mask as in CheckEvents: an event enabled here but not asked for there
    // would go unread.
    SetCommEventMask(handle, 0x1DFC);
}

// The order matters: the driver stops posting, then the owner entry goes, then the window. A
// message still on its way finds no owner and is ignored. Without a window only the timer is
// stopped, so a repeated call does no harm.
void TCommImp16::DisableNotify() {
    if (hasWindow) {
        EnableCommNotification(handle, nullptr, -1, -1);
        gWindowOwner(HWND(window), nullptr, true);
        kazplat::DestroyMessageWindow(HWND(window));
        window = nullptr;
        hasWindow = 0;
    }
    timer.periodicEnabled = 0;
}

long TCommImp16::EvCommNotify(unsigned bits) {
    if (bits & CN_RECEIVE) DeliverReceived();
    // The callback may have detached itself while it took the data; the remaining bits are then
    // left alone.
    if (!callback) return 0;
    if (bits & CN_TRANSMIT) PumpTransmit();
    if (bits & CN_EVENT) CheckEvents();
    return 0;
}

// The periodic pass does everything the window messages do, so a missed or withheld message costs
// at most one timer period. Each step tests the handle again, because a callback in the step
// before may have closed the port.
void TCommImp16::TimerNotification() {
    traceLog.PutLine(*CommTraceAll, "TCommImp16::TimerNotification()");
    CheckEvents();
    ClearCommError();
    DeliverReceived();
    PumpTransmit();
}

void TCommImp16::CheckEvents() {
    if (handle < 0) return;
    // Reading the events also clears them in the driver, so each one has to be handled in this
    // pass.
    unsigned ev = GetCommEventMask(handle, 0x1DFC);
    if (!carrierAlwaysOn && (ev & EV_RLSD)) {
        // EV_RLSD says that the signal changed, EV_RLSDS how it stands now. If it dropped and came
        // back between two reads, the state equals the stored carrier and nothing is noted.
        int16_t now = (ev & EV_RLSDS) ? 1 : 0;
        if (now != carrier) {
            carrier = now;
            noteCarrier = 1;
            timer.TimerNotifyNow();
        }
    }
    if (ev & (EV_ERR | EV_PERR)) ClearCommError();
    if (ev & EV_TXEMPTY) PumpTransmit();
}

int TCommImp16::LineCarrierImp() {
    // A mask of 0 clears no event, so CheckEvents still sees the change bit later. It then finds
    // the carrier already up to date and does not report it twice.
    return (GetCommEventMask(handle, 0) & EV_RLSDS) ? 1 : 0;
}

// One pass that reads and clears the driver's error word. A device that keeps failing (a tty that
// reports an error on every read) would otherwise keep this loop running for its whole second and
// stall the one thread; the next pass comes with the next timer tick anyway.
void TCommImp16::ClearCommError() {
    if (handle < 0) return;
    COMSTAT st;
    int error = GetCommError(handle, &st);
    if (error)
        traceLog.Printf(DebugCommTxRx(), "TCommImp::ClearCommError() error=0x%04X status=0x%04X in=%u out=%u",
                        error, st.status, unsigned(st.cbInQue), unsigned(st.cbOutQue));
}

// Tops rxBuffer up to the receive chunk and leaves the rest in the driver. With a chunk of 1024,
// 1000 bytes held and 500 waiting, it reads 24. Data the callback leaves unread therefore counts
// against the next read.
void TCommImp16::ReadFromDriver() {
    unsigned long held = rxBuffer.GetUnread();
    if (held >= rxChunk) return;
    unsigned waiting = GetBytesInRxImp();
    if (waiting == 0) return;
    unsigned want = std::min<unsigned>(unsigned(rxChunk - held), waiting);
    char buf[4096];
    while (want > 0) {
        unsigned step = std::min<unsigned>(want, sizeof buf);
        int r = ReadComm(handle, buf, int(step));
        // A negative result reports an error, with the number of bytes read as its absolute value;
        // those bytes are kept.
        unsigned got = unsigned(r < 0 ? -r : r);
        got = std::min(got, step);
        if (got == 0) break;
        rxBuffer.PutBlock(buf, got);
        want -= got;
        if (got < step) break;
    }
}

// The loop hands over at most about the amount present at the start, so steady input cannot hold
// it. With a chunk of 1000 and 2500 bytes waiting, a callback that takes all it gets sees 1000,
// 1000 and 500, while n goes from 2500 to 1500 to 500 and the third pass ends it. DeliveryMs
// limits the time as well.
void TCommImp16::DeliverReceived() {
    if (handle < 0) return;
    unsigned long n = GetBytesInRxImp() + rxBuffer.GetUnread();
    if (n == 0) return;
    uint64_t deadline = GetTickCount() + DeliveryMs;
    while (callback) {
        ReadFromDriver();
        unsigned long before = rxBuffer.GetUnread();
        if (before == 0) break;
        noteRx = 1;
        TimerNotifyNow();
        // This covers a closed port too, since closing detaches the callback.
        if (!callback) break;
        unsigned long after = rxBuffer.GetUnread();
        // The callback took nothing, so another pass would offer the same bytes again without end.
        if (after >= before) break;
        unsigned long used = before - after;
        if (used >= n) break;
        n -= used;
        if (GetTickCount() >= deadline) break;
    }
}

void TCommImp16::PumpTransmit() {
    if (handle < 0) return;
    if (notifyTxEmptying && callback && GetBytesToSend() <= notifyTxEmptying) {
        // Disarmed before the call, so that the callback can arm a new threshold from inside it.
        notifyTxEmptying = 0;
        callback->CommNotifyTxEmptying();
    }
    // Looked at after the callback above, which may have written more. Transmit empty is reported
    // only when both txBuffer and the driver's queue are empty, so after the last DoTransmit it
    // takes a later pass.
    if (txBuffer.GetUnread() > 0) {
        DoTransmit();
    } else if (notifyTxEmpty && GetBytesToSendImp() == 0) {
        notifyTxEmpty = 0;
        noteTxEmpty = 1;
        TimerNotifyNow();
    }
}

// Fills the driver's queue only up to the transmit chunk: with a chunk of 1024, 700 bytes queued
// and 5000 in txBuffer, it writes 324. When the driver takes nothing, the bytes stay in txBuffer
// for the next pass.
void TCommImp16::DoTransmit() {
    if (handle < 0) return;
    unsigned long have = txBuffer.GetUnread();
    if (have == 0) return;
    traceLog.PutLine(*CommTraceAll, "TCommImp16::DoTransmit() A");
    unsigned queued = GetBytesToSendImp();
    if (queued >= txChunk) return;
    traceLog.PutLine(*CommTraceAll, "TCommImp16::DoTransmit() B");
    unsigned n = unsigned(std::min<unsigned long>(txChunk - queued, have));
    const char* at = txBuffer.GetPointer(txBuffer.GetReadMark());
    int w = WriteComm(handle, at, int(n));
    if (w < 0) w = -w; // some of it was taken
    if (w <= 0) {
        traceLog.Printf(DebugCommTxRx(), "Comm: %d bytes written (!WriteComm)", w);
        return;
    }
    if (DebugCommTxRx().enabled) {
        traceLog.Printf(DebugCommTxRx(), "Comm: %d bytes written (WriteComm)", w);
        TraceBytes(traceLog, DebugCommTxRx(), at, unsigned(w));
    }
    // Comes after the trace, because the pointer used there leads into this buffer. Only what the
    // driver took is removed.
    txBuffer.SkipTail(unsigned(w));
}

// ---- TComm

TComm::TLockTx::TLockTx(TComm& c) : comm(c), buffer(c.imp ? &c.imp->txBuffer : &c.sink) {
    // Emptied at each lock, so text written to a port without implementation does not pile up and
    // callers need no null test.
    if (!c.imp) c.sink.Empty();
}

// Starts the transmission with one chunk at most; PumpTransmit sends the rest while a callback is
// attached. The transmit chunk is 0 until the first AttachCallback, and DoTransmit then sends
// nothing. On a closed port the bytes stay buffered and the next open drops them.
TComm::TLockTx::~TLockTx() {
    if (comm.imp && comm.imp->handle >= 0) comm.imp->DoTransmit();
}

// Bytes the reader does not skip stay in rxBuffer and are offered again; DeliverReceived judges
// progress by how far the unread count fell.
TComm::TLockRx::TLockRx(TComm& c) : buffer(c.imp ? &c.imp->rxBuffer : &c.sink) {
    if (!c.imp) c.sink.Empty();
}

TComm::TComm(TCommOwner& o, TLogWrite& l, TLogWrite& trace, TPortType type)
    : TLogOwner(l), TDebugComm(trace), owner(o), portType(type) {
    // Any type but PortComm leaves imp null. The methods below test for that and then do nothing
    // or return a neutral value.
    if (type == PortComm) {
        imp = new TCommImp16(*this, o, l, trace);
    } else if (type == PortWinsock) {
        log.PutLine(*log.errorLevel, "'Winsock' port type not supported");
    } else {
        XZazSystem::ErrorMessage("TComm: M1");
    }
}

// Closes the driver's port as well, so a handle taken by OpenHandle that should stay open has to
// be given up with CloseHandle first.
TComm::~TComm() {
    if (IsOpened()) Close();
    delete imp;
}

bool TComm::Open(const char* name) {
    if (!imp) return false;
    if (imp->handle >= 0) {
        XZazSystem::ErrorMessage("TComm::Open M1");
        return false;
    }
    return imp->Open(name);
}

bool TComm::OpenHandle(int h) {
    return imp && imp->OpenHandle(h);
}

void TComm::Close(int) {
    if (imp) imp->Close();
}

void TComm::CloseHandle() {
    if (imp) imp->CloseHandle();
}

bool TComm::IsOpened() const {
    return imp && imp->handle >= 0;
}

int TComm::GetHandle() const {
    return imp ? imp->handle : -1;
}

void TComm::SetSpeed(long speed) {
    if (IsOpened()) imp->SetSpeedImp(speed);
}

// While set, carrier changes are neither sampled nor passed on, and a note already waiting is
// dropped.
void TComm::SetCarrierAlwaysOn(int on) {
    if (imp) imp->carrierAlwaysOn = int16_t(on ? 1 : 0);
}

int TComm::IsCarrier() const {
    return imp ? imp->carrier : 0;
}

int TComm::SampleCarrier() {
    return imp ? imp->SampleCarrier() : 0;
}

int TComm::SetDTR() {
    return IsOpened() ? imp->Escape(SETDTR) : 0;
}
int TComm::ClearDTR() {
    return IsOpened() ? imp->Escape(CLRDTR) : 0;
}
int TComm::SetRTS() {
    return IsOpened() ? imp->Escape(SETRTS) : 0;
}
int TComm::ClearRTS() {
    return IsOpened() ? imp->Escape(CLRRTS) : 0;
}
int TComm::SetXON() {
    return IsOpened() ? imp->Escape(SETXON) : 0;
}
int TComm::SetXOFF() {
    return IsOpened() ? imp->Escape(SETXOFF) : 0;
}
int TComm::SetBreak() {
    return IsOpened() ? imp->Break(true) : 0;
}
int TComm::ClearBreak() {
    return IsOpened() ? imp->Break(false) : 0;
}

// A pending NotifyTxEmpty stays armed, so a purge leads to CommNotifyTxEmpty on the next pass.
void TComm::PurgeTx() {
    if (!imp) return;
    imp->txBuffer.Empty();
    if (imp->handle >= 0) imp->PurgeTxImp();
}

// The driver goes first, then the buffer. Bytes already copied into the caller's receive buffer
// still count; CommResetRxBuffer drops those.
void TComm::PurgeRx() {
    if (!imp) return;
    if (imp->handle >= 0) imp->PurgeRxImp();
    imp->rxBuffer.Empty();
}

unsigned TComm::GetBytesToSend() {
    return IsOpened() ? imp->GetBytesToSend() : 0;
}

unsigned TComm::GetBytesInRx() {
    return IsOpened() ? imp->GetBytesInRx() : 0;
}

bool TComm::WriteFile(const char* path) {
    if (!imp) return false;
    TZazFile file(path);
    if (!file.Open(TZazFile::ReadWrite, TZazFile::DenyNone, 0) &&
        !file.Open(TZazFile::ReadOnly, TZazFile::DenyNone, 0)) {
        // The remote side learns that the file is missing, not where this system keeps its files.
        const char* name = path ? path : "";
        // Keeps what follows the last separator of either kind: "C:\out\list.txt" becomes
        // "list.txt".
        for (const char* p = name; *p; ++p)
            if (*p == '/' || *p == '\\') name = p + 1;
        log.Printf(*log.errorLevel, "%s: %s", TLangTrans("Unable to open file").GetString(),
                   path ? path : "");
        TLockTx lock(*this);
        lock->Printf("\r\n\n%s: %s\r\n\n", TLangTrans("Unable to open file").GetString(), name);
        return false;
    }
    // The lock spans the whole loop, so the file is buffered completely before the first byte goes
    // out. True means buffered, not sent. If PutBlock fails, the part already buffered is still
    // sent when the lock ends.
    TLockTx lock(*this);
    char block[500];
    for (;;) {
        unsigned long n = file.Read(block, sizeof block);
        if (n == 0) break;
        if (!lock->PutBlock(block, n)) return false;
    }
    return true;
}

void TComm::AttachCallback(TCommCallback* cb, unsigned rx, unsigned tx) {
    if (imp) imp->AttachCallback(cb, rx, tx);
}

void TComm::DetachCallback(TCommCallback* cb) {
    if (imp) imp->DetachCallback(cb);
}

bool TComm::IsCallback(TCommCallback* cb) const {
    return imp && cb && imp->callback == cb;
}

TCommCallback* TComm::GetCallback() const {
    return imp ? imp->callback : nullptr;
}

void TComm::NotifyTxEmptying() {
    if (imp) imp->NotifyTxEmptying();
}

void TComm::NotifyTxEmpty() {
    if (imp) imp->NotifyTxEmpty();
}

// The memory stays the caller's and must remain valid until CommStopRxBuffer, which attaching and
// detaching also call. The fill count is 16 bits wide, hence the cap at 65535.
void TComm::CommSetRxBuffer(void* buffer, unsigned length) {
    rxBuffer = static_cast<char*>(buffer);
    rxLength = uint16_t(std::min(length, 65535u));
    rxFill = 0;
    traceLog.Printf(DebugCommTxRx(), "TComm::CommSetRxBuffer() rxLen=%u", unsigned(rxLength));
}

void TComm::CommStopRxBuffer() {
    rxBuffer = nullptr;
    rxFill = 0;
    rxLength = 0;
}

// Copies received data into the caller's buffer and reports each full one. With a length of 100
// and 250 bytes unread there are two CommFilledRxBuffer calls, then 50 bytes and one
// CommPartialRxBuffer; the next call continues at 50. An exact multiple gives no partial call.
void TComm::FillRxBuffer() {
    if (!imp) return;
    TCommCallback* cb = imp->callback;
    if (!rxBuffer) {
        if (cb) cb->CommReceiveNotify();
        return;
    }
    // Tested again each round, because a callback may have set another buffer or stopped this one.
    while (rxBuffer && rxLength > 0) {
        TMemBuffer& in = imp->rxBuffer;
        unsigned long have = in.GetUnread();
        if (have == 0) break;
        unsigned n = unsigned(std::min<unsigned long>(rxLength - rxFill, have));
        memcpy(rxBuffer + rxFill, in.GetPointer(in.GetReadMark()), n);
        in.SkipTail(n);
        rxFill = uint16_t(rxFill + n);
        cb = imp->callback;
        if (rxFill >= rxLength) {
            // Reset before the call, so the next round writes from the start again. The callback
            // has to use or copy the data before it returns.
            rxFill = 0;
            if (DebugCommTxRx().enabled) {
                traceLog.Printf(DebugCommTxRx(), "TComm::FillRxBuffer() %d bytes", int(rxLength));
                TraceBytes(traceLog, DebugCommTxRx(), rxBuffer, rxLength);
            }
            if (cb) cb->CommFilledRxBuffer();
        } else {
            if (cb) cb->CommPartialRxBuffer();
            break;
        }
    }
}
