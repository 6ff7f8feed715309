// One FidoNet system as a mail session sees it (this system's data offered to the remote side, or the
// remote system's data from the handshake): addresses, password, EMSI link and compatibility codes
// and the flags behind them, mailer identification, the summary for the log, and the line-based text
// form that the line program hands to the server and that keeps the data of the last sessions.
#pragma once
#include "util/addrlist.h"
#include "util/log.h"

#include <cstdint>

class TMemBuffer;

// The mailer identification of EMSI. Plain record.
struct TMailerInfo {
    char Name[40];
    char Version[40];
    char ProductCode[10];

    void Clear();
    void WriteText(TMemBuffer& out) const;
    // Clears the record first; nonzero when every line was there.
    int ReadText(TMemBuffer& in);
};

// The system section of the main configuration. Plain record.
struct TSystemOptions {
    char Name[80];
    char Location[80];
    char Sysop[80];
    char MainAddress[30];
    int16_t AlwaysMain;

    void Clear();
    void WriteText(TMemBuffer& out) const;
    int ReadText(TMemBuffer& in);
};

class TSystemInfo : public TLogOwner {
public:
    enum TParity : int16_t { NoParity = 0, EvenParity = 1, OddParity = 2 };
    enum TPickup : int16_t { PickupAll = 0, PickupPrimary = 1, NoPickup = 2 };
    enum : uint32_t {
        ProtocolZaz = 0x01, // this product's own protocol code
        ProtocolDza = 0x02,
        ProtocolZap = 0x04,
        ProtocolZmo = 0x08,
        ProtocolJan = 0x10,
        ProtocolKer = 0x20,
        ProtocolSlk = 0x40,
    };

    int16_t Remote;
    TMailerInfo Mailer;
    TSystemOptions System;
    char MailerSerial[80];
    char Banner[80];
    char Phone[30];
    char Speed[10];
    char Flags[80];
    TAddress PrimaryAddress;
    char Password[30];
    char LinkCodes[50];
    char CompatCodes[50];
    int16_t DataBits;
    int16_t Parity;
    int16_t StopBits;
    int16_t Pickup;
    int16_t HoldAll;        // HAT
    int16_t HoldCompressed; // HXT
    int16_t HoldRequests;   // HRQ
    uint32_t Protocols;
    uint32_t RemoteClock;       // local seconds, 0 when unknown
    int16_t NoRequests;         // NRQ
    int16_t ArcMail;            // ARC
    int16_t OtherMail;          // XMA
    int16_t FileNameConversion; // FNC
    TAddressList Akas;

    TSystemInfo(TLogWrite& log, int remote);
    TSystemInfo(const TSystemInfo&) = delete;
    // Copies identification, system record, serial, primary address, password and AKAs only.
    TSystemInfo& operator=(const TSystemInfo& other);

    void ClearInfo();
    // The first address of the text is the primary one (0:0/0, logged, when that word is no address);
    // all of them, sorted, are the AKAs.
    void SetAddresses(const char* addresses, const char* password);
    // Builds the EMSI code texts from the flags; answering is nonzero on the answering side.
    void SetEmsiStrings(int answering);
    void ParseEmsiStrings();
    void DisplayInfo();
    void WriteText(TMemBuffer& out) const;
    // Nonzero when every line was there.
    int ReadText(TMemBuffer& in);

    // The trace level of the code parsing ("SystInfo"), off at start, shared by all programs.
    static TLogLevel& GetTraceLevel();
};
