// Packet headers: recognising the Type 2 family variants, building the Type 2+ header we write, and
// the Type 2000 header.
#include "fido/pktheader.h"

#include "fido/message.h"
#include "util/endian.h"
#include "util/langtrans.h"
#include "util/strings.h"

#include <cstring>

namespace {

uint16_t W(const unsigned char* raw, unsigned off) {
    return GetLe16(raw + off);
}

void PutW(unsigned char* raw, unsigned off, uint16_t v) {
    PutLe16(raw + off, v);
}

void PutAddr(unsigned char* p, const TAddress& a) {
    PutW(p, 0, a.Zone);
    PutW(p, 2, a.Net);
    PutW(p, 4, a.Node);
    PutW(p, 6, a.Point);
}

TAddress GetAddr(const unsigned char* p) {
    return TAddress(W(p, 0), W(p, 2), W(p, 4), W(p, 6));
}

} // namespace

const char* GetTypeString(TPktType type) {
    switch (type) {
    case PktType2:
        return "Type 1";
    case PktType2Plus:
        return "Type 2+";
    case PktType22:
        return "Type 2.2";
    case PktType2000:
        return "Type 2000.100";
    }
    return "Unknown format";
}

void TFidoPacketKey::Set(TPktType type, const TAddress& from, const TAddress& to, const char* password) {
    Type = type;
    From = from;
    To = to;
    SetPassword(password);
}

void TFidoPacketKey::SetPassword(const char* password) {
    szcopy(Password, password ? password : "", sizeof Password);
}

void PutCounted(unsigned char* field, unsigned size, const char* text) {
    memset(field, 0, size);
    const size_t n = text ? strnlen(text, size - 1) : 0;
    field[0] = (unsigned char)n;
    if (n) memcpy(field + 1, text, n);
}

void GetCounted(const unsigned char* field, unsigned size, char* out, unsigned outSize) {
    unsigned n = field[0];
    if (n > size - 1) n = size - 1;
    if (n > outSize - 1) n = outSize - 1;
    memcpy(out, field + 1, n);
    out[n] = 0;
}

void AType2000HeaderV100::Pack(unsigned char* out) const {
    memset(out, 0, Size);
    memcpy(out, Id, 3);
    PutW(out, 3, MainHeaderLen);
    PutW(out, 5, SubHeaderLen);
    PutAddr(out + 7, OrigAddr);
    PutCounted(out + 15, 31, OrigDomain);
    PutAddr(out + 46, DestAddr);
    PutCounted(out + 54, 31, DestDomain);
    PutCounted(out + 85, 9, Password);
    PutCounted(out + 94, 31, ProductName);
    PutW(out, 125, PktVersionMajor);
    PutW(out, 127, PktVersionMinor);
}

void AType2000HeaderV100::Unpack(const unsigned char* in) {
    memcpy(Id, in, 3);
    Id[3] = 0;
    MainHeaderLen = W(in, 3);
    SubHeaderLen = W(in, 5);
    OrigAddr = GetAddr(in + 7);
    GetCounted(in + 15, 31, OrigDomain, sizeof OrigDomain);
    DestAddr = GetAddr(in + 46);
    GetCounted(in + 54, 31, DestDomain, sizeof DestDomain);
    GetCounted(in + 85, 9, Password, sizeof Password);
    GetCounted(in + 94, 31, ProductName, sizeof ProductName);
    PktVersionMajor = W(in, 125);
    PktVersionMinor = W(in, 127);
}

TFidoPacketHeader::TFidoPacketHeader(TLogWrite& log) : TLogOwnerFido(log) {
    Date.SetCurrentTime();
}

bool TFidoPacketHeader::ReadRaw(unsigned long fileTime) {
    HeaderLength = RawSize;
    Version = W(Raw, 18);
    if (Version != 2) {
        Error("Unknown packet format version: 0x%04x", Version);
        return false;
    }
    TAddress& from = Key.From;
    TAddress& to = Key.To;
    if (W(Raw, 16) == 2) {
        Key.Type = PktType22;
        from = TAddress(W(Raw, 34), W(Raw, 20), W(Raw, 0), W(Raw, 4));
        to = TAddress(W(Raw, 36), W(Raw, 22), W(Raw, 2), W(Raw, 6));
    } else if (W(Raw, 44) == 1 && W(Raw, 40) == 0x0100) {
        Key.Type = PktType2Plus;
        from = TAddress(W(Raw, 46), W(Raw, 20), W(Raw, 0), W(Raw, 50));
        to = TAddress(W(Raw, 48), W(Raw, 22), W(Raw, 2), W(Raw, 52));
        // A point that writes net 0xFFFF puts its boss's real net into the auxiliary net.
        if (from.Net == 0xFFFF && W(Raw, 38) != 0) from.Net = W(Raw, 38);
    } else {
        Key.Type = PktType2;
        from = TAddress(W(Raw, 34), W(Raw, 20), W(Raw, 0), 0);
        to = TAddress(W(Raw, 36), W(Raw, 22), W(Raw, 2), 0);
    }
    const bool plain = Key.Type == PktType2;
    ProductData = plain ? 0 : GetLe32(Raw + 54);
    SubVersion = Key.Type == PktType22 ? W(Raw, 16) : 0;
    ProductLow = Raw[24];
    RevisionMajor = Raw[25];
    ProductHigh = Key.Type == PktType2Plus ? Raw[42] : 0;
    RevisionMinor = Key.Type == PktType2Plus ? Raw[43] : 0;
    char password[9];
    MemToStr(password, Raw + 26, 8, sizeof password);
    szstrip(password, 1);
    Key.SetPassword(password);
    if (Key.Type == PktType22)
        Date.SetUnixTime(fileTime);
    else
        Date.SetTime(W(Raw, 4), W(Raw, 6) + 1u, W(Raw, 8), W(Raw, 10), W(Raw, 12), W(Raw, 14));
    return true;
}

void TFidoPacketHeader::BuildRaw(const TFidoPacketKey& key) {
    Key = key;
    memset(Raw, 0, sizeof Raw);
    TZazTime now;
    now.SetCurrentTime();
    PutW(Raw, 0, key.From.Node);
    PutW(Raw, 2, key.To.Node);
    PutW(Raw, 4, now.year);
    PutW(Raw, 6, (uint16_t)(now.month ? now.month - 1 : 0));
    PutW(Raw, 8, now.day);
    PutW(Raw, 10, now.hour);
    PutW(Raw, 12, now.minute);
    PutW(Raw, 14, now.second);
    PutW(Raw, 18, 2);
    PutW(Raw, 20, key.From.Net);
    PutW(Raw, 22, key.To.Net);
    Raw[24] = (unsigned char)(OwnProductCode & 0xFF);
    Raw[25] = (unsigned char)OwnVersionMajor;
    memcpy(Raw + 26, key.Password, strnlen(key.Password, 8));
    PutW(Raw, 34, key.From.Zone);
    PutW(Raw, 36, key.To.Zone);
    PutW(Raw, 38, key.From.Net);
    PutW(Raw, 40, 0x0100);
    Raw[42] = (unsigned char)(OwnProductCode >> 8);
    Raw[43] = (unsigned char)(OwnVersionMinor > 255 ? 255 : OwnVersionMinor);
    PutW(Raw, 44, 1);
    PutW(Raw, 46, key.From.Zone);
    PutW(Raw, 48, key.To.Zone);
    PutW(Raw, 50, key.From.Point);
    PutW(Raw, 52, key.To.Point);
    ReadRaw(0);
}

bool TFidoPacketHeader::Read2000(const unsigned char* bytes, unsigned n) {
    HeaderLength = AType2000HeaderV100::Size;
    if (n < AType2000HeaderV100::Size) {
        Error("Can't read packet header");
        return false;
    }
    Raw2000.Unpack(bytes);
    if (sznicmp(Raw2000.Id, "P2K", 3) != 0) {
        Error("Bad packet header ID");
        return false;
    }
    if (Raw2000.MainHeaderLen != AType2000HeaderV100::Size) {
        Error("Bad packet header size: %hu", Raw2000.MainHeaderLen);
        return false;
    }
    if (Raw2000.SubHeaderLen != AType2000HeaderV100::MessageHeaderSize) {
        Error("Bad packet sub-header size: %hu", Raw2000.SubHeaderLen);
        return false;
    }
    Key.Set(PktType2000, Raw2000.OrigAddr, Raw2000.DestAddr, Raw2000.Password);
    if (Raw2000.PktVersionMajor != 2000) {
        Error("Packet is not Type 2000");
        return false;
    }
    if (Raw2000.PktVersionMinor != 100) {
        Error("Unsupported Packet 2000 minor version: %hu", Raw2000.PktVersionMinor);
        return false;
    }
    return true;
}

void TFidoPacketHeader::Build2000(const TFidoPacketKey& key, const char* origDomain, const char* destDomain) {
    Key = key;
    Key.Type = PktType2000;
    HeaderLength = AType2000HeaderV100::Size;
    Raw2000 = AType2000HeaderV100();
    memcpy(Raw2000.Id, "P2K", 4);
    Raw2000.MainHeaderLen = AType2000HeaderV100::Size;
    Raw2000.SubHeaderLen = AType2000HeaderV100::MessageHeaderSize;
    Raw2000.OrigAddr = key.From;
    Raw2000.DestAddr = key.To;
    szcopy(Raw2000.OrigDomain, origDomain, sizeof Raw2000.OrigDomain);
    szcopy(Raw2000.DestDomain, destDomain, sizeof Raw2000.DestDomain);
    szcopy(Raw2000.Password, key.Password, sizeof Raw2000.Password);
    szcopy(Raw2000.ProductName, GetFidoVersionText(), sizeof Raw2000.ProductName);
    Raw2000.PktVersionMajor = 2000;
    Raw2000.PktVersionMinor = 100;
}

void TFidoPacketHeader::PrintHeader(TLogWrite& out, int detail) const {
    if (Key.Type == PktType2000) {
        out.Printf(*out.normalLevel, "Type %d.%d, %s", Raw2000.PktVersionMajor, Raw2000.PktVersionMinor,
                   ShowControls(Raw2000.ProductName).c_str());
    } else {
        TLangTrans name(GetTypeString(Key.Type));
        out.Printf(*out.normalLevel, "%s, product code %02X, version %u.%u", name.GetString(),
                   (unsigned)(ProductHigh * 256 + ProductLow), RevisionMajor, RevisionMinor);
        if (detail)
            out.Printf(*out.normalLevel, "Product-dependent data 0x%08lX, %s", (unsigned long)ProductData,
                       Key.Password[0] ? "password present" : "no password");
    }
    char date[20];
    Date.GetTimeString(date, 1);
    TAddressString f{TAddressX(Key.From)}, t{TAddressX(Key.To)};
    out.Printf(*out.normalLevel, "%s --> %s, %s", f.GetString(), t.GetString(), date);
}
