// The debug profile "debug.ini": trace switches of the message library and the connector, the
// mail-slot trace settings, and the one copy of the switches that every program sees at once.
#pragma once
#include "prof/profile.h"

#include <cstddef>

struct TDebugOptions {
    // "Msg" switches.
    int16_t MsgRen;
    int16_t MsgRoute;
    int16_t SendingFiles;
    int16_t CommentImp;
    int16_t MailToss;
    // "Comm" switches.
    int16_t CommTxRx;
    int16_t Handshake;
    int16_t ZmHeader;
    int16_t ZmData;
    char MailSlotTrace[100];
    char MailSlotName[80];
    char MailSlotComputer[30];

    // The switches as last read or written by any program (all off before that). It lives in the
    // shared segment, so another program's write shows here without reading the file.
    static TDebugOptions& GetDebugOptions();
};
static_assert(FieldsInOrder({offsetof(TDebugOptions, MsgRen), offsetof(TDebugOptions, MsgRoute),
                             offsetof(TDebugOptions, SendingFiles), offsetof(TDebugOptions, CommentImp),
                             offsetof(TDebugOptions, MailToss), offsetof(TDebugOptions, CommTxRx),
                             offsetof(TDebugOptions, Handshake), offsetof(TDebugOptions, ZmHeader),
                             offsetof(TDebugOptions, ZmData), offsetof(TDebugOptions, MailSlotTrace),
                             offsetof(TDebugOptions, MailSlotName),
                             offsetof(TDebugOptions, MailSlotComputer)}));

class TDebugProfile : public TProfile {
public:
    explicit TDebugProfile(TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "debug.ini"; }
    static const char* Debug() { return "Debug"; }
    static const char* Msg() { return "Msg"; }
    static const char* Comm() { return "Comm"; }
    static const char* MailSlotTrace() { return "MailSlotTrace"; }
    static const char* MailSlotName() { return "MailSlotName"; }
    static const char* MailSlotComputer() { return "MailSlotComputer"; }

    void GetData(TDebugOptions& options);
    void WriteData(TDebugOptions& options);
};
