// The TCP/IP profile "tcpip.ini": the mail server's protocols, ports and connection counts, and what
// the nodelist publishes for the TCP/IP line.
#pragma once
#include "prof/profile.h"

#include <cstddef>

struct TIpCommonOptions {
    int16_t EnableIp;
    int16_t IpRaw;
    char PortsRaw[50];
    int16_t IpBinkp;
    char PortsBinkp[50];
    int16_t IpTelnet;
    char PortsTelnet[50];
    int16_t SocksIn;
    int16_t SocksOut;

    // At least one protocol, default ports, and at most 100 connections in all.
    void Validate();
};
static_assert(FieldsInOrder({offsetof(TIpCommonOptions, EnableIp), offsetof(TIpCommonOptions, IpRaw),
                             offsetof(TIpCommonOptions, PortsRaw), offsetof(TIpCommonOptions, IpBinkp),
                             offsetof(TIpCommonOptions, PortsBinkp), offsetof(TIpCommonOptions, IpTelnet),
                             offsetof(TIpCommonOptions, PortsTelnet), offsetof(TIpCommonOptions, SocksIn),
                             offsetof(TIpCommonOptions, SocksOut)}));

struct TIpLineOptions {
    char SystemName[80];
    char NlFilter[80];
    char LineBehave[20];
    char NlPhone[30];
    int32_t NlSpeed;
    char NlFlags[60];

    // A speed of 0 or less becomes 9600.
    void Validate();
};
static_assert(FieldsInOrder({offsetof(TIpLineOptions, SystemName), offsetof(TIpLineOptions, NlFilter),
                             offsetof(TIpLineOptions, LineBehave), offsetof(TIpLineOptions, NlPhone),
                             offsetof(TIpLineOptions, NlSpeed), offsetof(TIpLineOptions, NlFlags)}));

class TIpProfile : public TSmartProfile {
public:
    TIpProfile(TLogWrite& log, TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "tcpip.ini"; }
    static const char* IpCommon() { return "IpCommon"; }
    static const char* IpLine() { return "IpLine"; }
    static const char* EnableIp() { return "EnableIp"; }
    static const char* IpRaw() { return "IpRaw"; }
    static const char* PortsRaw() { return "PortsRaw"; }
    static const char* IpBinkp() { return "IpBinkp"; }
    static const char* PortsBinkp() { return "PortsBinkp"; }
    static const char* IpTelnet() { return "IpTelnet"; }
    static const char* PortsTelnet() { return "PortsTelnet"; }
    static const char* SocksIn() { return "SocksIn"; }
    static const char* SocksOut() { return "SocksOut"; }
    static const char* SystemName() { return "SystemName"; }
    static const char* NlFilter() { return "NlFilter"; }
    static const char* LineBehave() { return "LineBehave"; }
    static const char* NlPhone() { return "NlPhone"; }
    static const char* NlSpeed() { return "NlSpeed"; }
    static const char* NlFlags() { return "NlFlags"; }

    void GetData(TIpCommonOptions& options);
    void WriteData(TIpCommonOptions& options);
    void GetData(TIpLineOptions& options);
    void WriteData(TIpLineOptions& options);
};
