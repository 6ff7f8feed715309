// The debug profile and the shared copy of the trace switches.
#include "prof/debug.h"

#include "platform/sharedseg.h"

namespace {

const TFlagWord<TDebugOptions> kMsg[] = {
    {"MsgRen", &TDebugOptions::MsgRen},
    {"MsgRoute", &TDebugOptions::MsgRoute},
    {"SendingFiles", &TDebugOptions::SendingFiles},
    {"commentImp", &TDebugOptions::CommentImp},
    {"mailToss", &TDebugOptions::MailToss},
};
const TFlagWord<TDebugOptions> kComm[] = {
    {"CommTxRx", &TDebugOptions::CommTxRx},
    {"Handshake", &TDebugOptions::Handshake},
    {"ZmHeader", &TDebugOptions::ZmHeader},
    {"ZmData", &TDebugOptions::ZmData},
};

void SetShared(const TDebugOptions& o) {
    kazplat::SharedLock lock;
    TDebugOptions::GetDebugOptions() = o;
}

} // namespace

TDebugOptions& TDebugOptions::GetDebugOptions() {
    static TDebugOptions* shared = [] {
        TDebugOptions* p = kazplat::SharedBlock<TDebugOptions>("kazprof.DebugOptions");
        static TDebugOptions own{}; // only when the segment has no room left
        return p ? p : &own;
    }();
    return *shared;
}

TDebugProfile::TDebugProfile(TProfileFullPath& path, const char* name)
    : TProfile(path, name ? name : DefaultProfileName()) {}

void TDebugProfile::GetData(TDebugOptions& o) {
    TLockProfile lock(*this);
    GetFlagList(*this, Debug(), Msg(), o, kMsg);
    GetFlagList(*this, Debug(), Comm(), o, kComm);
    GetText(*this, Debug(), MailSlotTrace(), o.MailSlotTrace);
    GetText(*this, Debug(), MailSlotName(), o.MailSlotName);
    GetText(*this, Debug(), MailSlotComputer(), o.MailSlotComputer);
    SetShared(o);
}

void TDebugProfile::WriteData(TDebugOptions& o) {
    TLockProfile lock(*this);
    SetShared(o);
    WriteString(Debug(), nullptr, nullptr);
    WriteFlagList(*this, Debug(), Msg(), o, kMsg);
    WriteFlagList(*this, Debug(), Comm(), o, kComm);
    WriteString(Debug(), MailSlotTrace(), o.MailSlotTrace);
    WriteString(Debug(), MailSlotName(), o.MailSlotName);
    WriteString(Debug(), MailSlotComputer(), o.MailSlotComputer);
}
