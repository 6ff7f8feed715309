// Packet types, the key of an outgoing packet, the 58-byte header of the Type 2 family (2, 2+ and
// 2.2 read; 2+ written) and the 129-byte Type 2000 header, held in TFidoPacketHeader.
#pragma once
#include "fido/trace.h"
#include "util/address.h"
#include "util/datetime.h"

#include <cstdint>

enum TPktType : uint16_t { PktType2 = 0, PktType2Plus = 1, PktType22 = 2, PktType2000 = 3 };

const char* GetTypeString(TPktType type);

struct TFidoPacketKey {
    TPktType Type = PktType2Plus;
    TAddress From;
    TAddress To;
    char Password[9] = {};

    void Set(TPktType type, const TAddress& from, const TAddress& to, const char* password);
    void SetPassword(const char* password);
    // Same origin and destination; type and password do not count.
    bool operator==(const TFidoPacketKey& k) const { return From == k.From && To == k.To; }
};

// A counted string: a length byte and the characters in a field of its size.
void PutCounted(unsigned char* field, unsigned size, const char* text);
void GetCounted(const unsigned char* field, unsigned size, char* out, unsigned outSize);

// The Type 2000 packet header, field by field.
struct AType2000HeaderV100 {
    static constexpr unsigned Size = 129;
    static constexpr unsigned MessageHeaderSize = 76;

    char Id[4] = {};
    uint16_t MainHeaderLen = 0;
    uint16_t SubHeaderLen = 0;
    TAddress OrigAddr;
    char OrigDomain[31] = {};
    TAddress DestAddr;
    char DestDomain[31] = {};
    char Password[9] = {};
    char ProductName[31] = {};
    uint16_t PktVersionMajor = 0;
    uint16_t PktVersionMinor = 0;

    void Pack(unsigned char* out) const;
    void Unpack(const unsigned char* in);
    // Diagnostic dump: every field under its name, strings with their sizes (the password only by
    // its size).
    void Dump(TLogWrite& log) const;
};

// Diagnostic dump of a Type 2000 message header (its 76 bytes) and its seven strings.
void DumpPkt2000MessageHeader(TLogWrite& log, const unsigned char* raw, const char* const strings[7]);

class TFidoPacketHeader : public TLogOwnerFido {
public:
    static constexpr unsigned RawSize = 58;
    // Identifies this program in written headers.
    static constexpr uint16_t OwnProductCode = 0x00FE;
    static constexpr uint16_t OwnVersionMajor = 0;
    static constexpr uint16_t OwnVersionMinor = 1;

    explicit TFidoPacketHeader(TLogWrite& log);

    TFidoPacketKey Key;
    uint16_t HeaderLength = RawSize;
    unsigned char Raw[RawSize] = {};
    AType2000HeaderV100 Raw2000;
    TZazTime Date;
    uint16_t Version = 0;
    uint16_t SubVersion = 0;
    uint16_t ProductHigh = 0, ProductLow = 0;
    uint16_t RevisionMajor = 0, RevisionMinor = 0;
    uint32_t ProductData = 0;

    // Reads the fields of a Type 2 family header from Raw; fileTime dates a Type 2.2 packet.
    // False for an unknown version (logged).
    bool ReadRaw(unsigned long fileTime);
    // Fills Raw with a Type 2+ header for the key and reads it back.
    void BuildRaw(const TFidoPacketKey& key);
    // The Type 2000 header from its 129 bytes; false (logged) when it is not one we read.
    bool Read2000(const unsigned char* bytes, unsigned n);
    // A Type 2000 header for the key; the domains are the caller's (empty when unknown).
    void Build2000(const TFidoPacketKey& key, const char* origDomain, const char* destDomain);

    void PrintHeader(TLogWrite& log, int detail) const;
};
