// MODEM7 names.
//
// Design notes. The receiver stores at most the twelve bytes of a name: a thirteenth character, a SUB
// before the eleventh or a name with bytes that cannot stand in a file name is asked for again (the
// readable form never holds a separator, a control character or a blank inside). Every exchange is
// bounded by its retry count and the fatal timer.
#include "comm/modem7.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr uint8_t NAK = 0x15, ACK = 0x06, EOT = 0x04, SUB = 0x1A, BadName = 'u';
} // namespace

TModem7::TModem7(TModem7Callback& cb, TComm& c)
    : TLogOwner(c.GetLog()), callback(cb), comm(c), fatalTimer(*this, 1), stateTimer(*this, 1) {
    memset(name, ' ', NameSize);
}

TModem7::~TModem7() {
    if (state != Idle) Deinit();
}

void TModem7::WireName(const char* path, char out[NameSize]) {
    const char* base = path ? path : "";
    for (const char* p = base; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
    memset(out, ' ', NameSize - 1);
    out[NameSize - 1] = char(SUB);
    const char* dot = strrchr(base, '.');
    size_t stem = dot ? size_t(dot - base) : strlen(base);
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    for (size_t i = 0; i < stem && i < 8; ++i)
        out[i] = upper(base[i]);
    if (dot)
        for (size_t i = 0; dot[1 + i] && i < 3; ++i)
            out[8 + i] = upper(dot[1 + i]);
    if (stem == 0) out[0] = 'X';
}

uint8_t TModem7::Sum(const char* n) {
    uint8_t s = 0;
    for (unsigned i = 0; i < NameSize; ++i)
        s = uint8_t(s + uint8_t(n[i]));
    return s;
}

void TModem7::SetFileName(const char* path) {
    WireName(path, name);
}

void TModem7::GetFileName(char* out) const {
    unsigned n = 0;
    for (unsigned i = 0; i < 8 && name[i] != ' '; ++i)
        out[n++] = name[i];
    out[n++] = '.';
    for (unsigned i = 8; i < 11 && name[i] != ' '; ++i)
        out[n++] = name[i];
    out[n] = 0;
}

void TModem7::Init() {
    if (state != Idle) {
        log.PutLine(*log.errorLevel, "TModem7::Init()");
        return;
    }
    comm.AttachCallback(this, 1, 10);
    comm.CommSetRxBuffer(&rx, 1);
    state = Initialised;
}

void TModem7::Deinit() {
    if (state == Idle) {
        log.PutLine(*log.errorLevel, "TModem7::Deinit()");
        return;
    }
    comm.DetachCallback(this);
    fatalTimer.DisableTimeout();
    stateTimer.DisableTimeout();
    state = Idle;
}

void TModem7::Modem7Completed(int code) {
    if (state == Idle) {
        log.PutLine(*log.errorLevel, "TModem7::Modem7Completed()");
        return;
    }
    Deinit();
    callback.CallbackModem7Completed(code);
}

void TModem7::Send(uint8_t b) {
    TComm::TLockTx tx(comm);
    tx->PutBlock(&b, 1);
}

const TModem7::TRow TModem7::kRows[8] = {
    {Idle, 0, nullptr, "nothing"},
    {Initialised, 0, nullptr, "nothing"},
    {TxWaitNak, 0, nullptr, "nothing: the fatal timer"},
    {TxWaitAck, 2, &TModem7::TxTimeout, "'u', then wait for the next NAK"},
    {TxWaitSum, 2, &TModem7::TxTimeout, "'u', then wait for the next NAK"},
    {RxWaitStart, 5, &TModem7::RxRetry, "NAK again"},
    {RxChars, 2, &TModem7::RxRetry, "NAK again"},
    {RxWaitAck, 2, &TModem7::RxRetry, "NAK again"},
};

void TModem7::SetState(TState s) {
    state = s;
    if (Row(s).seconds)
        stateTimer.SetTimeoutSec(unsigned(Row(s).seconds));
    else
        stateTimer.DisableTimeout();
}

void TModem7::TxTimeout() {
    Send(BadName);
    TxRetry();
}

void TModem7::StartSend(bool waitNak) {
    Init();
    fatalTimer.SetTimeoutSec(FatalSeconds);
    retries = Retries;
    if (waitNak) {
        SetState(TxWaitNak);
    } else {
        SetState(TxWaitNak);
        TxByte(NAK);
    }
}

void TModem7::StartReceive() {
    Init();
    fatalTimer.SetTimeoutSec(FatalSeconds);
    retries = Retries;
    memset(name, ' ', NameSize);
    index = 0;
    Send(NAK);
    SetState(RxWaitStart);
}

void TModem7::TxRetry() {
    if (retries-- > 0) {
        SetState(TxWaitNak);
        return;
    }
    log.PutLine(*log.errorLevel, "Modem7 TX failure (too many tries)");
    Modem7Completed(Failure);
}

void TModem7::RxRetry() {
    if (retries-- > 0) {
        comm.PurgeRx();
        index = 0;
        Send(NAK);
        SetState(RxWaitStart);
        return;
    }
    log.PutLine(*log.errorLevel, "MODEM7 rx failure (too many tries)");
    Modem7Completed(Failure);
}

void TModem7::TxByte(uint8_t b) {
    switch (state) {
    case TxWaitNak:
        if (b != NAK) return;
        Send(ACK);
        index = 0;
        Send(uint8_t(name[index++]));
        SetState(TxWaitAck);
        return;
    case TxWaitAck:
        if (b != ACK) {
            Send(BadName);
            TxRetry();
            return;
        }
        Send(uint8_t(name[index++]));
        SetState(index >= NameSize ? TxWaitSum : TxWaitAck);
        return;
    case TxWaitSum: {
        uint8_t sum = Sum(name);
        if (b == sum) {
            Send(ACK);
            Modem7Completed(NameExchanged);
            return;
        }
        log.Printf(*log.errorLevel, "Modem7: bad checksum (%02x != %02x)", unsigned(b), unsigned(sum));
        Send(BadName);
        TxRetry();
        return;
    }
    default:
        break;
    }
}

namespace {
// A character that may stand in a stored file name.
bool NameChar(uint8_t c) {
    return c > 0x20 && c < 0x7F && c != '/' && c != '\\' && c != ':' && c != '*' && c != '?';
}
} // namespace

void TModem7::RxByte(uint8_t b) {
    switch (state) {
    case RxWaitStart:
        if (b == EOT) {
            Modem7Completed(EndOfBatch);
        } else if (b == ACK) {
            index = 0;
            memset(name, ' ', NameSize);
            SetState(RxChars);
        }
        return;
    case RxChars:
        if (b == EOT) {
            Modem7Completed(EndOfBatch);
        } else if (b == SUB) {
            if (index != NameSize - 1) {
                log.PutLine(*log.errorLevel, "Modem7 retry (unexpected SUB)");
                RxRetry();
                return;
            }
            name[index++] = char(SUB);
            if (name[0] == ' ') {
                log.PutLine(*log.errorLevel, "Modem7 retry (empty file name)");
                RxRetry();
                return;
            }
            Send(Sum(name));
            SetState(RxWaitAck);
        } else if (b == BadName) {
            RxRetry();
        } else if (index >= NameSize - 1) {
            log.PutLine(*log.errorLevel, "Modem7 retry (file name too long)");
            RxRetry();
        } else if (b != ' ' && !NameChar(b)) {
            log.Printf(*log.errorLevel, "Modem7 retry (bad character %02x in file name)", unsigned(b));
            RxRetry();
        } else {
            name[index++] = char(b);
            Send(ACK);
            SetState(RxChars);
        }
        return;
    case RxWaitAck:
        if (b == ACK)
            Modem7Completed(NameExchanged);
        else
            RxRetry();
        return;
    default:
        break;
    }
}

void TModem7::CommFilledRxBuffer() {
    uint8_t b = rx;
    if (state >= TxWaitNak && state <= TxWaitSum) {
        TxByte(b);
    } else if (state >= RxWaitStart && state <= RxWaitAck) {
        RxByte(b);
    } else {
        log.PutLine(*log.errorLevel, "TModem7::CommFilledRxBuffer()() Z");
    }
}

void TModem7::CommCarrierNotify(int on) {
    if (!on && state != Idle) Modem7Completed(CarrierLost);
}

void TModem7::TimerNotifyTimeout(TTimerClient* client) {
    if (client == &fatalTimer) {
        if (state != Initialised && state != Idle) {
            log.PutLine(*log.errorLevel, "Modem7 TX failure (fatal timeout)");
            Modem7Completed(Failure);
        }
        return;
    }
    stateTimer.DisableTimeout();
    if (const auto step = Row(state).onTimeout) (this->*step)();
}
