// The records of files moved in a mail session (a file to send, a file being received, a file
// request), the send list a session works through, the attribute word of outbound queue entries with
// its two texts, and the trace levels of the outbound code.
#pragma once
#include "util/address.h"
#include "util/containers.h"
#include "util/file.h"
#include "util/log.h"

#include <cstdint>

class TStringCat;

// Attribute bits of an outbound queue entry. The top four bits are the flavour.
struct TQueAttr {
    enum : uint32_t {
        Keep = 0x0001,
        Fido = 0x0002,
        Binkley = 0x0004,
        Zaz = 0x0008,
        Online = 0x0010,
        Poll = 0x0080,
        Netmail = 0x0100,
        File = 0x0200,
        Request = 0x0400,
        Xmail = 0x0800,
        Normal = 0x1000,
        Hold = 0x2000,
        Crash = 0x4000,
        Immediate = 0x8000,
        FlavourMask = 0xF000,
    };

    uint32_t Attr = 0;

    constexpr TQueAttr() = default;
    constexpr TQueAttr(uint32_t attr) : Attr(attr) {}
    constexpr operator uint32_t() const { return Attr; }

    // Letters of the set bits in table order; a nonzero mask limits the bits written.
    TStringCat& GetAttrString(TStringCat& out, unsigned long mask) const;
    // Words of the set bits, separated by single blanks.
    TStringCat& GetAttrLongString(TStringCat& out, unsigned long mask) const;
    // The bits whose letter occurs anywhere in the text (F and N each set two bits).
    void ParseAttrString(const char* text);
    // Keeps exactly one flavour: normal, else hold, else crash, else immediate.
    void Validate();
};

// A file to send. Plain record.
struct TSendFile {
    // What the FTS-0001 session asks the door's GetSendFile for.
    enum TKind : uint16_t { NextFile = 0, PickupPacket = 1, MailPacket = 2 };
    static constexpr unsigned PathSize = kPathFieldSize;
    static constexpr unsigned RemoteSize = kPathFieldSize;

    uint16_t Kind;
    TAddress Address;
    TQueAttr Attr;
    char LocalPath[PathSize];
    uint32_t Size; // when the record was made
    uint32_t Time; // modification time, local seconds
    char RemoteName[RemoteSize];

    TSendFile() { Clear(); }
    // Refuses (empty local path) a path longer than its field instead of cutting it.
    TSendFile(const TAddress& address, TQueAttr attr, const char* localPath, const char* remoteName);

    void Clear();
    // Clears the record, then sets address, path, size and time, and the remote name from the path.
    // 0 when the path does not fit (the record stays cleared but for the address).
    int SetLocalName(const TAddress& address, const char* localPath);
    // The file-name part of the name; null, or a name longer than its field, changes nothing (0).
    int SetRemoteName(const char* name);
    // The same local path, ignoring case.
    bool operator==(const TSendFile& f) const;
};

// A file being received. Plain record.
struct TReceiveFile {
    static constexpr unsigned RemoteSize = kPathFieldSize;
    static constexpr unsigned PathSize = kPathFieldSize;

    char RemoteName[RemoteSize];
    uint32_t Size;
    uint32_t Time;
    char LocalName[PathSize];
    uint32_t StartOffset; // bytes already here; 0 for a new file

    TReceiveFile() { Clear(); }
    TReceiveFile(const char* remoteName, unsigned long size, unsigned long time) {
        SetRemoteName(remoteName, size, time);
    }

    void Clear();
    // 0, with an empty remote name, when the name does not fit its field.
    int SetRemoteName(const char* remoteName, unsigned long size, unsigned long time);
    // 0, with an empty local name, when the name does not fit its field.
    int SetLocalName(const char* localName, unsigned long startOffset);
    bool operator==(const TReceiveFile& f) const;
};

// A requested file with its password. Plain record.
struct TRequestFile {
    static constexpr unsigned NameSize = kPathFieldSize;

    char FileName[NameSize];
    char Password[30];

    TRequestFile() { Clear(); }
    void Clear();
    // The password is cut to 29 characters; a file name longer than its field is refused (0, the
    // record cleared).
    int Set(const char* fileName, const char* password);
    bool operator==(const TRequestFile& f) const;
};

// The files of one session: handed out in order, counted back as sent, emptied when all are sent.
class TSendFiles : public TLogOwner {
public:
    // A list holds at most this many files.
    static constexpr int MaxFiles = 501;

    explicit TSendFiles(TLogWrite& log);

    void Flush();
    int AddSendFile(const TSendFile& file);
    // The files of the other list not yet confirmed sent, in order; 0 at the first refused.
    int AddSendFileArray(TSendFiles& other);
    // Every regular file matching the file pattern (DOS wildcards allowed); the number added.
    int AddSendFiles(const TAddress& address, TQueAttr attr, const char* fileNames, const char* remoteName);
    // A blank-separated list of file patterns.
    int AddMultiSendFiles(const TAddress& address, TQueAttr attr, const char* fileNames,
                          const char* remoteName);
    int GetSendFile(TSendFile& file);
    void NotifyFileSent();
    int GetN() const { return Files.GetN() - Sent; }
    int GetToSendN() const { return Files.GetN() - Next; }
    const TSendFile& GetFile(int i) const { return Files[i]; }

private:
    TSmartArray<TSendFile> Files;
    int Next = 0;
    int Sent = 0;
};

// Trace levels 10 to 14 of the outbound code, with the basic trace table nested.
class TDebugOutbound : public TDebugBasic {
public:
    enum { TraceRescan = 10, PackMessage = 11, CreateMessage = 12, KillMessage = 13, MessageSent = 14 };

    TDebugOutbound();
    const TLogLevelTable& GetLogLevelTable() const override;
};
