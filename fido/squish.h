// The Squish message base: TSquishBase reads and writes the two files of the standard format (the
// .sqd data file of linked frames and the .sqi index), TSquishMsgArea is the message-area engine
// over it, with the last-read file .sql.
#pragma once
#include "fido/msgarea.h"
#include "util/file.h"

#include <cstdint>
#include <string>
#include <vector>

// One Squish base. Positions run 1..NumMsg in index order; each message also has a UMSGID that is
// never handed out twice and survives kills. Everything the base knows is in its two files.
class TSquishBase {
public:
    static constexpr unsigned BaseSize = 256;
    static constexpr unsigned FrameSize = 28;
    static constexpr unsigned XmsgSize = 238;
    static constexpr unsigned IndexSize = 12;
    static constexpr uint32_t FrameId = 0xAFAE4453u;
    static constexpr uint32_t AttrRead = 0x00000004u;
    // The longest control information and text a read takes; beyond that a frame is broken.
    static constexpr uint32_t MaxFrame = 16u * 1024 * 1024;

    struct TIndexRecord {
        uint32_t Offset;
        uint32_t Uid;
        uint32_t Hash;
    };

    // Names the files after a base path without extension; 0 when a name is too long.
    int SetName(const std::string& base);
    int Open();
    // A new empty base; 0 when the files cannot be made.
    int Create();
    void Close();
    int IsOpen() const { return Data.IsOpen() && Index.IsOpen(); }
    // The lock other Squish software takes: byte 0 of the data file. The header and the index are
    // read afresh when it is taken.
    int Lock(unsigned long waitMs);
    int Unlock();
    int IsLocked() const { return Locked; }
    // Reads header and index when not locked (the lock keeps them current).
    int Refresh();

    uint32_t NumMsg() const { return (uint32_t)Records.size(); }
    uint32_t HighWater() const;
    uint32_t NextUid() const;
    // The highest UMSGID in the index; 0 for an empty base.
    uint32_t HighestUid() const;
    uint32_t MsgnToUid(uint32_t n) const { return n >= 1 && n <= NumMsg() ? Records[n - 1].Uid : 0; }
    // The position of a UMSGID: exact, or the nearest one below it; 0 when there is none.
    uint32_t UidToMsgn(uint32_t uid, int exact) const;
    const TIndexRecord* Record(uint32_t n) const {
        return n >= 1 && n <= NumMsg() ? &Records[n - 1] : nullptr;
    }

    // Reads the message header, and when asked the control information and up to maxText bytes of
    // the text (textLength tells the whole length).
    int Read(uint32_t n, unsigned char* xmsg, std::string* ctrl, std::string* text, uint32_t maxText,
             uint32_t* textLength = nullptr);
    int RewriteHeader(uint32_t n, const unsigned char* xmsg);
    // Appends a message; its new UMSGID.
    int Append(const unsigned char* xmsg, const std::string& ctrl, const std::string& text, uint32_t& uid);
    int Kill(uint32_t n);

    // The hash of a receiver's name that the index keeps.
    static uint32_t Hash(const char* name);
    const char* GetDataName() const { return Data.GetName(); }
    const char* GetIndexName() const { return Index.GetName(); }
    TZazFile& GetDataFile() { return Data; }
    TZazFile& GetIndexFile() { return Index; }

private:
    int ReadState();
    int WriteHeader();
    int PutLink(uint32_t frame, unsigned field, uint32_t value);
    uint32_t Get(unsigned offset) const;
    void Put(unsigned offset, uint32_t value);

    TZazFile Data, Index;
    unsigned char Header[BaseSize] = {};
    std::vector<TIndexRecord> Records;
    bool Locked = false;
};

class TSquishMsgArea : public TMsgAreaImp {
public:
    explicit TSquishMsgArea(TMsgArea& owner);
    ~TSquishMsgArea() override;

    int SetFileNames() override;
    int OpenFiles() override;
    int CloseFiles() override;
    int CreateFiles() override;
    int RemoveFiles() override;
    int LockFiles() override;
    int UnlockFiles() override;
    void PrintAreaInfo() override;
    void PackMessages(TMsgArea& temporary) override;
    int RenameFiles(const char* newName) override;
    void ScanMsgNumbers() override;
    int ReadHeader(TFidoMsg& msg) override;
    int ReadText(TFidoMsg&) override { return 1; }
    int WriteMessage(TFidoMsg& msg) override;
    int SetMessageAttr(unsigned long number, unsigned long bits, int clear) override;
    int MarkMessageSent(unsigned long number) override;
    int DeleteMessage(unsigned long number) override;
    int ReadLastRead(TJamLRead& record, unsigned long user) override;
    int WriteLastRead(const TJamLRead& record) override;
    int ReadAllLastRead(TSmartSimpleArray<TJamLRead>& records) override;
    int WriteAllLastRead(TSmartSimpleArray<TJamLRead>& records) override;

    // The area type the base is opened with: 0x02, or 0x82 for echomail.
    int GetAreaType() const { return AreaType; }
    static uint32_t ToSquishAttr(uint32_t fido);
    static uint32_t FromSquishAttr(uint32_t squish);
    // How long LockFiles waits for another program's lock, in milliseconds (for all areas).
    static unsigned long& LockWait();

private:
    int Refresh();
    void BuildHeader(TFidoMsg& msg, unsigned char* xmsg);
    std::string BuildControl(TFidoMsg& msg);

    TSquishBase Base;
    TZazFile LastRead;
    int AreaType = 0x02;
};
