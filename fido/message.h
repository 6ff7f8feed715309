// The FidoNet message: the stored-message header, the attribute set with its three outside forms,
// the kludge and control-line sets, and the message with its stored, packed and plain-text forms.
#pragma once
#include "fido/trace.h"
#include "util/addrlist.h"
#include "util/datetime.h"
#include "util/kludge.h"
#include "util/membuf.h"

#include <cstdint>
#include <memory>

class TStringCat;
class TFileBuffer;
struct AType2000HeaderV100;

// The program's name and version as it goes into PID, TID, tear, Via lines and packet headers.
const char* GetFidoVersionText();

// The system's own 32-bit attribute encoding.
class TFidoAttr {
public:
    enum : uint32_t {
        Hold = 0x00000001,
        Crash = 0x00000002,
        Immediate = 0x00000004,
        ForcePickup = 0x00000008,
        Private = 0x00000010,
        Direct = 0x00000020,
        Zone = 0x00000040,
        Hub = 0x00000080,
        ReceiptReq = 0x00000100,
        ConfirmReq = 0x00000200,
        IsReceipt = 0x00000800,
        KillSent = 0x00001000,
        ArchiveSent = 0x00002000,
        Exclusive = 0x00004000,
        JamSecond = 0x00008000, // the JAM second word's bit 0x8000
        Local = 0x00010000,
        Transit = 0x00020000,
        Received = 0x00040000,
        Orphan = 0x00080000,
        FileReq = 0x00100000,
        UpdateReq = 0x00200000,
        FileAttach = 0x01000000,
        Xmail = 0x02000000,
        FileKill = 0x04000000,
        FileTruncate = 0x08000000,
        Lock = 0x10000000,
        Sent = 0x20000000,
        Deleted = 0x80000000, // the JAM "deleted" bit
    };
    // What a packed message keeps of its attribute word.
    static constexpr uint32_t PackedMask = 0x03000F12;

    uint32_t Bits = 0;

    TFidoAttr() = default;
    TFidoAttr(uint32_t bits) : Bits(bits) {}
    operator uint32_t() const { return Bits; }

    void SetAttrFTS0001(unsigned short word, int clear);
    unsigned short GetAttrFTS0001() const;
    void SetAttrFTS53(const char* text, int clear);
    TStringCat& GetAttrFTS53(TStringCat& out, int clear) const;
    void SetAttrJAM(unsigned long first, unsigned long second);
    unsigned long GetAttrJAM(unsigned long* second) const;
    TStringCat& GetAsString(TStringCat& out, int clear) const;
};

// The stored-message header: the first 190 bytes are the file layout, then the full addresses and
// the attributes, which never go to a file as such.
class TFidoMsgHeader {
public:
    static constexpr unsigned StoredSize = 190;

    char fromUserName[36];
    char toUserName[36];
    char subject[72];
    char DateTime[20];
    uint16_t timesRead;
    uint16_t destNode;
    uint16_t origNode;
    uint16_t cost;
    uint16_t origNet;
    uint16_t destNet;
    TPackedDosTime dateWritten;
    TPackedDosTime dateArrived;
    uint16_t replyTo;
    uint16_t Attribute;
    uint16_t nextReply;
    TAddress OrigAddr;
    TAddress DestAddr;
    TFidoAttr Attr;

    TFidoMsgHeader() { Flush(); }
    void Flush();
    int IsGood();
    void SetAddresses(const TAddress& orig, const TAddress& dest);
    void SetDateWritten(const TZazTime& t);
    // A date the packed form cannot hold is stored clamped, with a trace line on the log given.
    void CheckDateWritten(TLogWrite* trace = nullptr);
    void SetDateArrived(const TZazTime& t);
    void GetDateWritten(TZazTime& t) const;
    // The date written to the second: the text keeps the odd seconds that the packed date loses;
    // the packed date when the text does not parse.
    void GetDateWrittenExact(TZazTime& t) const;
    void GetDateArrived(TZazTime& t) const;
    unsigned long GetHeaderCrc() const { return 0; }
    void PrintHeader(TLogWrite& log, int detail) const;

    // The 190 bytes of the file layout.
    void Pack(unsigned char* out) const;
    void Unpack(const unsigned char* in);

private:
    // The date text CheckDateWritten parsed last and its packed date: a message read and written
    // again, or the next message of a packet with the same date, is not parsed twice. The date
    // follows from the text alone, so Flush keeps it.
    char CheckedText[19] = {};
    TPackedDosTime CheckedDate;
};

// The kludges and control lines taken out of a message text, over one subfield store.
class TFidoSubFields : public TLogOwnerFido {
public:
    enum {
        IdMsgId = 4,
        IdReply = 5,
        IdPid = 7,
        IdTrace = 8,
        IdKludge = 2000,
        IdSeenBy = 2001,
        IdPath = 2002,
        IdFlags = 2003,
        IdTzutc = 2004
    };

    TFidoSubFields(TLogWrite& log, unsigned size);

    TSubFields Store;
    TKludges HeadFromSet;
    TKludge FromLine;
    TKludges HeadAreaSet;
    TKludge AreaLine;
    TKludges KludgeSet;
    TKludge Flags, Intl, Topt, Fmpt, RfcId, RfcFrom, RfcTo, RfcDate, MsgId, MsgIdBare, Reply, ReplyBare, Pid,
        Tid, Tzutc, Chrs, Charset, SeenByHidden, OtherKludge;
    TKludges AddressSet;
    TKludge AddrFrom, AddrTo;
    TKludges TearSet;
    TKludge Tear, Origin;
    TKludges EndSet;
    TKludge SeenBy, Path, Via;
    int16_t AddressKludgesSet = 0;

    void Flush();
    void ClearAddressKludges();
    void SetAddressKludges(const TAddress& orig, const TAddress& dest);
    void ParseAddressKludges(TAddress& orig, TAddress& dest);
    void SetMsgId(const TAddress& a);
    void SetPid();
    void SetTid();
    void SetTear(const char* text);
    void SetOrigin(const char* text, const TAddress& a);
    void AddVia();
    // Replaces the lines of a kind with one line (none for a null or empty text).
    static void SetLine(TKludge& kind, const char* text);
    // The text of the kind's first line, or "".
    static const char* GetText(const TKludge& kind);
    // Every line of every kind made a single line (MakeSingleLine), said in the log; the number of
    // lines changed.
    unsigned MakeSingleLines();
};

// Drops the CR, LF and ^A bytes of a single-line field in place, so that a value from a counted
// field (a JAM subfield, a header string of a Type 2+ packet) cannot start lines of its own in a
// text whose lines end at CR; the number of bytes dropped.
unsigned MakeSingleLine(char* text);

// The next MSGID serial. It lives in the shared segment under its lock, so two programs writing in
// the same second never hand out the same serial; the first use starts from the time.
unsigned long NextMsgIdSerial();

// The local offset from UTC at a moment (daylight saving included), in the TZUTC form: "-" west of
// UTC, then hours and minutes, "0100" or "-0500".
void GetTzutcText(char* out, unsigned size, time_t at);

class TFidoMsg;

class TImpFidoMsg {
public:
    explicit TImpFidoMsg(TFidoMsg& msg)
        : Msg(msg), SeenByIn(100, 100), PathIn(50, 50), SeenByOut(100, 100), PathOut(50, 50) {}
    TFidoMsg& Msg;
    TAddressList SeenByIn, PathIn, SeenByOut, PathOut;
};

class TFidoMsg : public TLogOwnerFido {
public:
    static constexpr unsigned TextSize = 60000;

    explicit TFidoMsg(TLogWrite& log);
    ~TFidoMsg();
    TFidoMsg(const TFidoMsg&) = delete;
    TFidoMsg& operator=(const TFidoMsg&) = delete;

    unsigned long MsgNum = 0;
    TFidoMsgHeader Header;
    TAddress& Orig;
    TAddress& Dest;
    TFidoAttr& Attr;
    TTextBuffer Text;
    TTextBuffer KludgeLines;
    TFidoSubFields SubFields;
    int16_t Echomail = 0;
    int16_t TearStripped = 1;
    int16_t EndStripped = 1;
    // The last text read ran into the end of the data before its NUL.
    int16_t TextCut = 0;
    std::unique_ptr<TImpFidoMsg> Imp;

    void Flush(unsigned long number);
    bool IsNetmail() const { return !Echomail; }
    bool IsForExport() const;
    void SetAddresses(const TAddress& orig, const TAddress& dest) { Header.SetAddresses(orig, dest); }
    void MakeAddresses(const TAddress& def);
    void CreateMessage(const TAddress& orig, const TAddress& dest, const char* from, const char* to,
                       const char* subject, TFidoAttr attr);

    int ReadMessage(TMemBuffer& src, const TAddress& def);
    int ReadMessageHeader(TMemBuffer& src, const TAddress& def) { return ReadMessage(src, def); }
    int WriteMessage(TMemBuffer& dst);
    int ReadPackedMessage(TMemBuffer& src, const TAddress& def);
    int WritePackedMessage(TMemBuffer& dst, const TAddress& unused);
    int ReadMessageText(TMemBuffer& src);
    int WriteMessageText(TMemBuffer& dst);
    int WriteText(TLongBuffer& buf);
    void PrintHeader(TLogWrite& log, int detail) const;

    // Tear, origin, SEEN-BY, PATH and Via lines.
    void StripEmptyLinesAtEnd();
    void StripTearKludges();
    void AddTearKludges();
    void StripEndKludges();
    void AddEndKludges();
    void ClearSeenList();
    void HideSeenList();
    void AddSeenList(const TAddressList& list);
    void SetSeenPathKludges(const TAddress& own, const TAddress& link);
    // Rebuilds SeenByIn and PathIn from the lines, starting from that zone.
    void ParseSeenPathLists(uint16_t zone);

    // The Type 2000 form.
    int ReadPkt2000Message(TFileBuffer& src, const AType2000HeaderV100& header);
    int WritePkt2000Message(TFileBuffer& dst, const AType2000HeaderV100& header);

    // The body: the unread data of Text.
    const char* GetTextStart() const { return Text.GetPointer(Text.GetReadMark()); }
    unsigned long GetTextLength() const { return Text.GetUnread(); }

private:
    // Reads up to a NUL into Text (without it); 0 when not one byte could be read. TextCut tells
    // whether the data ended before the NUL.
    int ReadTextBytes(TMemBuffer& src);
    // Takes the NUL bytes out of the text; how many there were.
    unsigned long DropTextNuls();
    void AppendCrIfNeeded();
    void BuildLines(TKludge& kind, const TAddressList& list, uint16_t zone, bool sorted);
};

// Appends the addresses of a SEEN-BY or PATH text as TAddressList::ParseList does, with the
// usual 2-D entries read without the full grammar.
void ParseNetNodeList(TAddressList& list, TAddressX& parser, const char* text);

// Reads a NUL-terminated string into a field of size bytes, skipping what does not fit; 0 when the
// data ends before the NUL, 2 when the text was longer than the field (and cut), else 1.
int ReadFieldString(TMemBuffer& src, char* field, unsigned size);
