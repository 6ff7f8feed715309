// The file request and file echo profiles.
#include "prof/files.h"

TFilesProfile::TFilesProfile(TProfileFullPath& path, const char* name)
    : TSecretProfile(path, name ? name : DefaultProfileName()) {
    CurrentFileArea.Set(FileArea(), "@");
    CurrentMagicRequest.Set(MagicRequest(), "@");
    CurrentServiceRequest.Set(ServiceRequest(), "@");
}

void TFilesProfile::GetData(TCommonRequestOptions& o) {
    TLockProfile lock(*this);
    o.FullPathEnabled = GetInt16(*this, CommonRequest(), FullPathEnabled());
    GetText(*this, CommonRequest(), FullPathPassword(), o.FullPathPassword);
    GetText(*this, CommonRequest(), FullPathGroup(), o.FullPathGroup);
    ValidateGroups(o.FullPathGroup);
}

void TFilesProfile::WriteData(TCommonRequestOptions& o) {
    TLockProfile lock(*this);
    WriteInt(CommonRequest(), FullPathEnabled(), o.FullPathEnabled);
    WriteString(CommonRequest(), FullPathPassword(), o.FullPathPassword);
    WriteString(CommonRequest(), FullPathGroup(), o.FullPathGroup);
}

void TFilesProfile::GetData(TFileAreaOptions& o, const char* tag) {
    TLockProfile lock(*this);
    GetTagName(*this, FileArea(), CurrentFileArea, tag, o.Tag, sizeof o.Tag, o.Name, sizeof o.Name);
    const char* s = CurrentFileArea.Section;
    o.IsAreaTemplate = GetInt16(*this, s, IsAreaTemplate());
    GetPathText(*this, s, AreaPath(), o.AreaPath);
    GetText(*this, s, AreaPassword(), o.AreaPassword);
    o.AreaEnabled = GetInt16(*this, s, AreaEnabled());
    GetText(*this, s, AreaGroup(), o.AreaGroup);
    ValidateGroups(o.AreaGroup);
    GetText(*this, s, TicIn(), o.TicIn);
    GetText(*this, s, TicOut(), o.TicOut);
    GetText(*this, s, TicInOut(), o.TicInOut);
}

void TFilesProfile::WriteData(TFileAreaOptions& o) {
    TLockProfile lock(*this);
    if (!WriteTagName(*this, FileArea(), CurrentFileArea, o.Tag, sizeof o.Tag, o.Name, GetProfileLog()))
        return;
    const char* s = CurrentFileArea.Section;
    WriteInt(s, IsAreaTemplate(), o.IsAreaTemplate);
    WriteString(s, AreaPath(), o.AreaPath);
    WriteString(s, AreaPassword(), *o.AreaPassword ? o.AreaPassword : nullptr);
    WriteInt(s, AreaEnabled(), o.AreaEnabled);
    WriteString(s, AreaGroup(), o.AreaGroup);
    WriteString(s, TicIn(), o.TicIn);
    WriteString(s, TicOut(), o.TicOut);
    WriteString(s, TicInOut(), o.TicInOut);
}

void TFilesProfile::GetData(TMagicRequestOptions& o, const char* tag) {
    TLockProfile lock(*this);
    GetTagName(*this, MagicRequest(), CurrentMagicRequest, tag, o.Tag, sizeof o.Tag, o.Name, sizeof o.Name);
    const char* s = CurrentMagicRequest.Section;
    GetText(*this, s, MagicFiles(), o.MagicFiles);
    GetText(*this, s, MagicPassword(), o.MagicPassword);
    o.MagicEnabled = GetInt16(*this, s, MagicEnabled());
    GetText(*this, s, MagicGroup(), o.MagicGroup);
    ValidateGroups(o.MagicGroup);
}

void TFilesProfile::WriteData(TMagicRequestOptions& o) {
    TLockProfile lock(*this);
    if (!WriteTagName(*this, MagicRequest(), CurrentMagicRequest, o.Tag, sizeof o.Tag, o.Name,
                      GetProfileLog()))
        return;
    const char* s = CurrentMagicRequest.Section;
    WriteString(s, MagicFiles(), o.MagicFiles);
    WriteString(s, MagicPassword(), *o.MagicPassword ? o.MagicPassword : nullptr);
    WriteInt(s, MagicEnabled(), o.MagicEnabled);
    WriteString(s, MagicGroup(), o.MagicGroup);
}

void TFilesProfile::GetData(TServiceRequestOptions& o, const char* tag) {
    TLockProfile lock(*this);
    GetTagName(*this, ServiceRequest(), CurrentServiceRequest, tag, o.Tag, sizeof o.Tag, o.Name,
               sizeof o.Name);
    const char* s = CurrentServiceRequest.Section;
    GetPathText(*this, s, ServiceProgram(), o.ServiceProgram);
    o.ServiceEnabled = GetInt16(*this, s, ServiceEnabled());
    GetText(*this, s, ServiceGroup(), o.ServiceGroup);
    ValidateGroups(o.ServiceGroup);
    o.ServiceWait = GetInt16(*this, s, ServiceWait());
}

void TFilesProfile::WriteData(TServiceRequestOptions& o) {
    TLockProfile lock(*this);
    if (!WriteTagName(*this, ServiceRequest(), CurrentServiceRequest, o.Tag, sizeof o.Tag, o.Name,
                      GetProfileLog()))
        return;
    const char* s = CurrentServiceRequest.Section;
    WriteString(s, ServiceProgram(), o.ServiceProgram);
    WriteInt(s, ServiceEnabled(), o.ServiceEnabled);
    WriteInt(s, ServiceWait(), o.ServiceWait);
    WriteString(s, ServiceGroup(), o.ServiceGroup);
}

TFileEchoProfile::TFileEchoProfile(TLogWrite& log, TProfileFullPath& path, const char* name)
    : TSmartProfile(log, path, name ? name : DefaultProfileName()) {}

void TFileEchoProfile::GetData(TFileEchoOptions& o, const char* tag) {
    GetTagName(*this, FileEcho(), CurrentFileEcho, tag, o.Tag, sizeof o.Tag, o.Name, sizeof o.Name);
    GetPathText(*this, CurrentFileEcho.Section, InboundFile(), o.InboundFile);
    GetPathText(*this, CurrentFileEcho.Section, HoldPath(), o.HoldPath);
}

void TFileEchoProfile::WriteData(TFileEchoOptions& o) {
    if (!WriteTagName(*this, FileEcho(), CurrentFileEcho, o.Tag, sizeof o.Tag, o.Name, GetLog())) return;
    WriteString(CurrentFileEcho.Section, InboundFile(), o.InboundFile);
    WriteString(CurrentFileEcho.Section, HoldPath(), o.HoldPath);
}
