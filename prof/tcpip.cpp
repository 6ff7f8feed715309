// The TCP/IP profile: server protocols and ports, connection counts, the TCP/IP line.
#include "prof/tcpip.h"

void TIpCommonOptions::Validate() {
    if (!IpRaw && !IpBinkp && !IpTelnet) IpRaw = IpBinkp = IpTelnet = 1;
    szcopynew(PortsRaw, "60179", sizeof PortsRaw);
    szcopynew(PortsBinkp, "24554", sizeof PortsBinkp);
    szcopynew(PortsTelnet, "23 60177", sizeof PortsTelnet);
    if (SocksIn < 0 || SocksOut < 0) SocksIn = SocksOut = 0;
    if (!SocksIn && !SocksOut) SocksIn = SocksOut = 10;
    if (SocksIn > 100) SocksIn = 100;
    if (SocksOut > 100 - SocksIn) SocksOut = int16_t(100 - SocksIn);
}

void TIpLineOptions::Validate() {
    if (NlSpeed <= 0) NlSpeed = 9600;
}

TIpProfile::TIpProfile(TLogWrite& log, TProfileFullPath& path, const char* name)
    : TSmartProfile(log, path, name ? name : DefaultProfileName()) {}

void TIpProfile::GetData(TIpCommonOptions& o) {
    TLockProfile lock(*this);
    const char* s = IpCommon();
    o.EnableIp = GetInt16(*this, s, EnableIp());
    o.IpRaw = GetInt16(*this, s, IpRaw());
    GetText(*this, s, PortsRaw(), o.PortsRaw);
    o.IpBinkp = GetInt16(*this, s, IpBinkp());
    GetText(*this, s, PortsBinkp(), o.PortsBinkp);
    o.IpTelnet = GetInt16(*this, s, IpTelnet());
    GetText(*this, s, PortsTelnet(), o.PortsTelnet);
    o.SocksIn = GetInt16(*this, s, SocksIn());
    o.SocksOut = GetInt16(*this, s, SocksOut());
    o.Validate();
}

void TIpProfile::WriteData(TIpCommonOptions& o) {
    TLockProfile lock(*this);
    o.Validate();
    const char* s = IpCommon();
    WriteInt(s, EnableIp(), o.EnableIp);
    WriteInt(s, IpRaw(), o.IpRaw);
    WriteString(s, PortsRaw(), o.PortsRaw);
    WriteInt(s, IpBinkp(), o.IpBinkp);
    WriteString(s, PortsBinkp(), o.PortsBinkp);
    WriteInt(s, IpTelnet(), o.IpTelnet);
    WriteString(s, PortsTelnet(), o.PortsTelnet);
    WriteInt(s, SocksIn(), o.SocksIn);
    WriteInt(s, SocksOut(), o.SocksOut);
}

void TIpProfile::GetData(TIpLineOptions& o) {
    TLockProfile lock(*this);
    const char* s = IpLine();
    GetText(*this, s, SystemName(), o.SystemName);
    GetText(*this, s, NlFilter(), o.NlFilter);
    ValidateNodelistFilter(o.NlFilter);
    GetText(*this, s, LineBehave(), o.LineBehave);
    GetText(*this, s, NlPhone(), o.NlPhone);
    o.NlSpeed = int32_t(GetLong(s, NlSpeed()));
    GetText(*this, s, NlFlags(), o.NlFlags);
    o.Validate();
}

void TIpProfile::WriteData(TIpLineOptions& o) {
    TLockProfile lock(*this);
    o.Validate();
    const char* s = IpLine();
    WriteString(s, SystemName(), o.SystemName);
    ValidateNodelistFilter(o.NlFilter);
    WriteString(s, NlFilter(), o.NlFilter);
    WriteString(s, LineBehave(), o.LineBehave);
    WriteString(s, NlPhone(), o.NlPhone);
    WriteLong(s, NlSpeed(), o.NlSpeed);
    WriteString(s, NlFlags(), o.NlFlags);
}
