// The comm port control block as the system's code sees it: the settings of one port (speed, framing,
// flow control, special characters). Plain data; the comm layer fills it from the port it drives.
#pragma once
#include <cstdint>

struct tagDCB {
    uint8_t Id = 0;
    uint16_t BaudRate = 0;
    uint8_t ByteSize = 8;
    uint8_t Parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t StopBits = 0; // 0 one, 1 one and a half, 2 two
    uint16_t RlsTimeout = 0;
    uint16_t CtsTimeout = 0;
    uint16_t DsrTimeout = 0;
    unsigned fBinary : 1 = 1;
    unsigned fRtsDisable : 1 = 0;
    unsigned fParity : 1 = 0;
    unsigned fOutxCtsFlow : 1 = 0;
    unsigned fOutxDsrFlow : 1 = 0;
    unsigned fDummy : 2 = 0;
    unsigned fDtrDisable : 1 = 0;
    unsigned fOutX : 1 = 0;
    unsigned fInX : 1 = 0;
    unsigned fPeChar : 1 = 0;
    unsigned fNull : 1 = 0;
    unsigned fChEvt : 1 = 0;
    unsigned fDtrflow : 1 = 0;
    unsigned fRtsflow : 1 = 0;
    unsigned fDummy2 : 1 = 0;
    char XonChar = 0x11;
    char XoffChar = 0x13;
    uint16_t XonLim = 0;
    uint16_t XoffLim = 0;
    char PeChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    uint16_t TxDelay = 0;
};
using DCB = tagDCB;
