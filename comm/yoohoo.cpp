// YooHoo/2U2.
//
// Design notes. We never offer or answer 0x0010: FTS-0006 gives it to a protocol this system cannot
// run, so a peer that took it would wait for something that never comes. A received Hello is read
// into a 130-byte buffer and every text field is copied within its width (the password needs no
// terminator when 8 characters long); names are cut and their control and high bytes become blanks
// before anything logs them. The session password is never logged.
#include "comm/yoohoo.h"

#include "util/address.h"
#include "util/checksum.h"
#include "util/strings.h"
#include "util/version.h"

#include <cstdio>
#include <cstring>

namespace {
void Put16(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint16_t HelloCrc(const uint8_t* p) {
    TCrc16R c;
    c.Update(p, TYoohoo::HelloSize);
    return c.GetCrc();
}
// A text field of the Hello: at most max characters of its width, blanks for control and high bytes.
void TextField(const uint8_t* p, unsigned width, unsigned max, char* out) {
    unsigned n = 0;
    for (; n < width && n < max && p[n]; ++n)
        out[n] = p[n] < 0x20 || p[n] > 0x7F ? ' ' : char(p[n]);
    out[n] = 0;
}
} // namespace

TYoohoo::TYoohoo(TComm& c, TEmsiCallback& cb, TCommInfoLine& i)
    : TLogOwner(c.GetLog()), comm(c), callback(cb), info(i), stepTimer(*this, 1), noiseTimer(*this, 1),
      packetTimer(*this, 1), charTimer(*this, 1) {}

TYoohoo::~TYoohoo() {
    if (state != Idle) SetState(Idle);
}

void TYoohoo::BuildHello(uint8_t* out, TSystemInfo& local, bool answering, uint16_t offered) {
    TKazorinVersion& v = TKazorinVersion::GetKazorinVersion();
    memset(out, 0, HelloSize);
    Put16(out, 0x006F);
    Put16(out + 2, 1);
    Put16(out + 4, v.productCode);
    Put16(out + 6, unsigned(v.versionMajor));
    Put16(out + 8, unsigned(v.versionMinor));
    memcpy(out + 10, local.System.Name, strnlen(local.System.Name, 59));
    memcpy(out + 70, local.System.Sysop, strnlen(local.System.Sysop, 19));
    Put16(out + 90, local.PrimaryAddress.Zone);
    Put16(out + 92, local.PrimaryAddress.Net);
    Put16(out + 94, local.PrimaryAddress.Node);
    Put16(out + 96, local.PrimaryAddress.Point);
    memcpy(out + 98, local.Password, strnlen(local.Password, 8));
    uint16_t ours = 0;
    if (local.Protocols & TSystemInfo::ProtocolZap) ours |= CapZedZap;
    if (local.Protocols & TSystemInfo::ProtocolZmo) ours |= CapZedZip;
    uint16_t caps = ours;
    if (answering) {
        uint16_t common = ours & offered;
        caps = common & CapZedZap ? CapZedZap : common & CapZedZip ? CapZedZip : 0;
    }
    if (!local.NoRequests) caps |= CapFileRequests;
    Put16(out + 114, caps);
}

void TYoohoo::ParseHello(const uint8_t* h, TSystemInfo& remote) {
    TextField(h + 10, 60, 59, remote.System.Name);
    TextField(h + 70, 20, 19, remote.System.Sysop);
    char password[9];
    unsigned n = 0;
    for (; n < 8 && h[98 + n]; ++n)
        password[n] = char(h[98 + n]);
    password[n] = 0;
    char address[40];
    snprintf(address, sizeof address, "%u:%u/%u.%u", Get16(h + 90), Get16(h + 92), Get16(h + 94),
             Get16(h + 96));
    remote.SetAddresses(address, password);
    uint16_t code = Get16(h + 4);
    snprintf(remote.Mailer.ProductCode, sizeof remote.Mailer.ProductCode, code <= 256 ? "%02hX" : "%04hX",
             code);
    snprintf(remote.Mailer.Version, sizeof remote.Mailer.Version, "%hu.%hu", Get16(h + 6), Get16(h + 8));
    uint16_t caps = Get16(h + 114);
    remote.Protocols = 0;
    if (caps & CapZedZap) remote.Protocols |= TSystemInfo::ProtocolZap;
    if (caps & CapZedZip) remote.Protocols |= TSystemInfo::ProtocolZmo;
    if (caps & CapJanus) remote.Protocols |= TSystemInfo::ProtocolJan;
    remote.NoRequests = (caps & CapFileRequests) ? 0 : 1;
}

void TYoohoo::WireHello(const uint8_t* h, uint8_t* out) {
    out[0] = HelloStart;
    memcpy(out + 1, h, HelloSize);
    uint16_t c = HelloCrc(h);
    out[1 + HelloSize] = uint8_t(c >> 8);
    out[2 + HelloSize] = uint8_t(c);
}

const TYoohoo::TRow TYoohoo::kRows[9] = {
    {Idle, 0, false, 0, nullptr, "nothing"},
    {CallerStart, 0, false, 0, nullptr, "nothing"},
    {WaitEnq, 20, true, 4, &TYoohoo::TxWaitEnq, "the synchro again; the fourth: No response to Synchro"},
    {WaitAck, 40, true, 10, &TYoohoo::NoAck, "No ACK to Hello packet"},
    {CalleeStart, 0, false, 0, nullptr, "nothing"},
    {WaitSynchro, 30, true, 0, &TYoohoo::NoSynchro, "No Synchro"},
    {WaitHelloStart, 120, false, 0, &TYoohoo::NoHeader, "Header reading timeout"},
    {Noise, 120, false, 0, &TYoohoo::NoHeader, "Header reading timeout"},
    {ReadHello, 120, false, 10, &TYoohoo::NoHeader, "Header reading timeout; retries: Too many errors"},
};

void TYoohoo::SetState(TState s) {
    if (state == Idle && s != Idle) {
        comm.AttachCallback(this, 200, 200);
    } else if (s == Idle && state != Idle) {
        comm.DetachCallback(this);
        rxPtr = nullptr;
        stepTimer.DisableTimeout();
        noiseTimer.DisableTimeout();
        packetTimer.DisableTimeout();
        charTimer.DisableTimeout();
    }
    bool changed = s != state;
    state = s;
    if (changed && Row(s).onEntry) ArmStep();
}

void TYoohoo::Read(unsigned n) {
    rxPtr = n == 1 ? &rxByte : rx;
    rxLen = n;
    rxFill = 0;
    comm.CommSetRxBuffer(rxPtr, n);
}

unsigned TYoohoo::Feed(const uint8_t* p, unsigned n) {
    unsigned used = 0;
    while (used < n && state != Idle && rxPtr && rxLen) {
        unsigned k = std::min(rxLen - rxFill, n - used);
        memcpy(rxPtr + rxFill, p + used, k);
        rxFill += k;
        used += k;
        if (rxFill >= rxLen) {
            rxFill = 0;
            CommFilledRxBuffer();
        } else {
            CommPartialRxBuffer();
        }
    }
    return used;
}

void TYoohoo::Show(const char* text) {
    info.SetText(text);
}

void TYoohoo::Send(const void* p, unsigned n) {
    TComm::TLockTx tx(comm);
    tx->PutBlock(p, n);
}

void TYoohoo::StartCaller() {
    role = 1;
    SetState(CallerStart);
    comm.PurgeTx();
    logLocal = true;
    tries = 0;
    TxWaitEnq();
}

void TYoohoo::StartCallee(int synchroSeen) {
    role = 0;
    SetState(CalleeStart);
    logLocal = true;
    tries = 0;
    if (synchroSeen) {
        stepTimer.SetTimeoutSec(Row(WaitHelloStart).stepSec);
        InviteHello();
    } else {
        WaitForSynchro();
    }
}

void TYoohoo::TxWaitEnq() {
    if (++tries >= Row(WaitEnq).tries) {
        Fail("No response to Synchro");
        return;
    }
    Show("YOOHOO sending Synchro");
    comm.PurgeRx();
    SendByte(Synchro);
    SetState(WaitEnq);
    Read(1);
    ArmStep();
}

void TYoohoo::SendHello() {
    if (++tries >= Row(WaitAck).tries) {
        Fail("Too many errors");
        return;
    }
    Show("YOOHOO sending Hello packet");
    comm.PurgeRx();
    TSystemInfo& local = callback.GetLocalSystemInfo();
    BuildHello(hello, local, role == 0, remoteCaps);
    uint8_t wire[HelloSize + 3];
    WireHello(hello, wire);
    Send(wire, sizeof wire);
    SetState(WaitAck);
    Read(1);
    ArmStep();
    if (logLocal) {
        LogSystem(local, true);
        logLocal = false;
    }
}

void TYoohoo::WaitForSynchro() {
    Show("YOOHOO waiting for Synchro");
    comm.PurgeTx();
    SetState(WaitSynchro);
    Read(1);
    ArmStep();
}

void TYoohoo::InviteHello() {
    Show("YOOHOO waiting for Hello packet");
    noiseTimer.DisableTimeout();
    comm.PurgeRx();
    SendByte(ENQ);
    SetState(WaitHelloStart);
    Read(1);
}

void TYoohoo::StartReadHello() {
    memset(rx, 0, sizeof rx);
    Show("YOOHOO reading Hello packet");
    noiseTimer.DisableTimeout();
    SetState(ReadHello);
    Read(HelloSize + 2);
    packetTimer.SetTimeoutSec(PacketSec);
    charTimer.SetTimeoutSec(CharSec);
}

void TYoohoo::RetryReceive() {
    if (tries++ >= Row(ReadHello).tries) {
        Fail("Too many errors");
        return;
    }
    Show("YOOHOO receive retry");
    packetTimer.DisableTimeout();
    charTimer.DisableTimeout();
    comm.PurgeRx();
    SendByte(Query);
    noiseTimer.DisableTimeout();
    SetState(WaitHelloStart);
    Read(1);
}

void TYoohoo::GotHello() {
    packetTimer.DisableTimeout();
    charTimer.DisableTimeout();
    uint16_t c = HelloCrc(rx);
    if (c != uint16_t(rx[HelloSize] << 8 | rx[HelloSize + 1])) {
        log.PutLine(*log.errorLevel, "Bad CRC");
        Show("Bad CRC");
        RetryReceive();
        return;
    }
    Show("YOOHOO got Hello packet");
    comm.PurgeRx();
    SendByte(ACK);
    comm.CommStopRxBuffer();
    rxPtr = nullptr;
    memcpy(hello, rx, HelloSize);
    remoteCaps = Get16(hello + 114);
    TSystemInfo& remote = callback.GetRemoteSystemInfo();
    ParseHello(hello, remote);
    LogSystem(remote, false);
    callback.RemoteSystemInfoReceived();
    if (state == Idle) return;
    if (role == 1) {
        Succeed();
        return;
    }
    logLocal = true;
    tries = 0;
    TxWaitEnq();
}

void TYoohoo::LogSystem(TSystemInfo& s, bool local) {
    TAddressString a{TAddressX(s.PrimaryAddress)};
    log.Printf(*log.normalLevel, local ? "Local system: %s, %s, %s" : "Remote system: %s, %s, %s",
               a.GetString(), s.System.Name, s.System.Sysop);
    char code[10], version[40];
    if (local) {
        TKazorinVersion& v = TKazorinVersion::GetKazorinVersion();
        snprintf(code, sizeof code, v.productCode <= 256 ? "%02hX" : "%04hX", uint16_t(v.productCode));
        snprintf(version, sizeof version, "%hu.%hu", uint16_t(v.versionMajor), uint16_t(v.versionMinor));
    } else {
        szcopy(code, s.Mailer.ProductCode, sizeof code);
        szcopy(version, s.Mailer.Version, sizeof version);
    }
    log.Printf(*log.normalLevel, "Mailer %s version %s%s", code, version,
               s.NoRequests ? "" : ", file requests o.k.");
}

void TYoohoo::Byte(uint8_t b) {
    switch (state) {
    case WaitEnq:
        if (b == ENQ) {
            tries = 0;
            SendHello();
        }
        break;
    case WaitAck:
        if (b == ACK) {
            Show("YOOHOO sent!");
            if (role == 1) {
                tries = 0;
                WaitForSynchro();
            } else {
                Succeed();
            }
        } else if (b == ENQ) {
            // A repeated ENQ with more behind it is stale: the bytes behind it (the ACK, say) decide,
            // and a fresh Hello would purge them.
            if (comm.GetBytesInRx() == 0) SendHello();
        } else if (b == Query) {
            Show("YOOHOO got '?'");
            SendHello();
        }
        break;
    case WaitSynchro:
        if (b == Synchro) {
            stepTimer.SetTimeoutSec(Row(WaitHelloStart).stepSec);
            tries = 0;
            InviteHello();
        }
        break;
    case WaitHelloStart:
        if (b == HelloStart) {
            StartReadHello();
        } else if (comm.GetBytesInRx() > 0) {
            if (!noiseTimer.IsArmed()) noiseTimer.SetTimeoutSec(NoiseSec);
            state = Noise;
        } else {
            InviteHello();
        }
        break;
    case Noise:
        if (b == HelloStart)
            StartReadHello();
        else if (comm.GetBytesInRx() == 0)
            InviteHello();
        break;
    default:
        break;
    }
}

void TYoohoo::CommFilledRxBuffer() {
    if (state == ReadHello)
        GotHello();
    else if (state != Idle)
        Byte(rxByte);
}

void TYoohoo::CommPartialRxBuffer() {
    if (state != ReadHello) return;
    packetTimer.SetTimeoutSec(PacketSec);
    charTimer.SetTimeoutSec(CharSec);
}

void TYoohoo::CommCarrierNotify(int on) {
    if (!on) Fail("Carrier lost");
}

void TYoohoo::Fail(const char* reason) {
    if (state == Idle) return;
    char line[100];
    snprintf(line, sizeof line, "YOOHOO failure: %s", reason);
    Show(line);
    log.PutLine(*log.errorLevel, line);
    SetState(Idle);
    callback.EmsiNotifyFailure();
}

void TYoohoo::Succeed() {
    if (state == Idle) return;
    SetState(Idle);
    Show("YOOHOO Successful!");
    log.PutLine(*log.normalLevel, "YOOHOO Successful!");
    callback.EmsiNotifySuccess();
}

void TYoohoo::TimerNotifyTimeout(TTimerClient* client) {
    client->DisableTimeout();
    if (state == Idle) return;
    if (client == &noiseTimer) {
        if (state == Noise) InviteHello();
        return;
    }
    if (client == &charTimer) {
        if (state == ReadHello) RetryReceive();
        return;
    }
    if (client == &packetTimer) {
        if (state == ReadHello) Fail("Timeout reading Hello");
        return;
    }
    if (const auto step = Row(state).onStep) (this->*step)();
}
