// The external event profile: scheduled programs and the line they close and reopen.
#include "prof/extevent.h"

#include "util/langtrans.h"

namespace {
const TFlagWord<TExternalEventOptions> kLineFlags[] = {
    {"close1", &TExternalEventOptions::Close1},   {"close2", &TExternalEventOptions::Close2},
    {"close3", &TExternalEventOptions::Close3},   {"reopen1", &TExternalEventOptions::Reopen1},
    {"reopen2", &TExternalEventOptions::Reopen2}, {"reopen3", &TExternalEventOptions::Reopen3},
};
} // namespace

void TExternalEventOptions::ValidateOptions() {
    szstrip(Name, 0);
    if (!*Name) szcopy(Name, TLangTrans("Comment"), sizeof Name);
    KeepOneFlag(&Close1, &Close3);
    KeepOneFlag(&Reopen1, &Reopen3);
}

TExternalEventProfile::TExternalEventProfile(TProfileFullPath& path, const char* name)
    : TProfile(path, name ? name : DefaultProfileName()) {
    CurrentEvent.Set(ExternalEvent(), "@");
}

void TExternalEventProfile::GetData(TExternalEventOptions& o, const char* tag) {
    TLockProfile lock(*this);
    GetTagName(*this, ExternalEvent(), CurrentEvent, tag, o.Tag, sizeof o.Tag, o.Name, sizeof o.Name);
    const char* s = CurrentEvent.Section;
    o.Enabled = GetInt16(*this, s, Enabled());
    GetText(*this, s, Time(), o.Time);
    GetPathText(*this, s, Program(), o.Program);
    o.RunMinimized = GetInt16(*this, s, RunMinimized());
    o.ShutdownOnTimeout = GetInt16(*this, s, ShutdownOnTimeout());
    o.AddButton = GetInt16(*this, s, AddButton());
    GetPathText(*this, s, DibFile(), o.DibFile);
    GetText(*this, s, Line(), o.Line);
    GetFlagList(*this, s, LineFlags(), o, kLineFlags);
    o.ReopenPause = GetInt16(*this, s, ReopenPause());
    o.ValidateOptions();
}

void TExternalEventProfile::WriteData(TExternalEventOptions& o) {
    TLockProfile lock(*this);
    o.ValidateOptions();
    if (!WriteTagName(*this, ExternalEvent(), CurrentEvent, o.Tag, sizeof o.Tag, o.Name, GetProfileLog()))
        return;
    const char* s = CurrentEvent.Section;
    WriteInt(s, Enabled(), o.Enabled);
    WriteString(s, Time(), o.Time);
    WriteString(s, Program(), o.Program);
    WriteInt(s, RunMinimized(), o.RunMinimized);
    WriteInt(s, ShutdownOnTimeout(), o.ShutdownOnTimeout);
    WriteInt(s, AddButton(), o.AddButton);
    WriteString(s, DibFile(), o.DibFile);
    WriteString(s, Line(), o.Line);
    WriteFlagList(*this, s, LineFlags(), o, kLineFlags);
    WriteInt(s, ReopenPause(), o.ReopenPause);
}
