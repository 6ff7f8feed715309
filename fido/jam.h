// The JAM message base engine: the header (.jhr), text (.jdt), index (.jdx) and last-read (.jlr)
// files of one area, little-endian throughout.
#pragma once
#include "fido/msgarea.h"
#include "util/file.h"
#include "util/kludge.h"

#include <cstdint>
#include <string>
#include <vector>

class TJamMsgArea : public TMsgAreaImp {
public:
    static constexpr unsigned FixedSize = 1024;
    static constexpr unsigned HeaderSize = 76;
    static constexpr unsigned IndexSize = 8;
    static constexpr uint32_t AttrDeleted = 0x80000000u;
    static constexpr uint32_t TypeEcho = 0x01000000u;
    static constexpr uint32_t TypeNet = 0x02000000u;

    explicit TJamMsgArea(TMsgArea& owner);
    ~TJamMsgArea() override;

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
    int ReadText(TFidoMsg& msg) override;
    int WriteMessage(TFidoMsg& msg) override;
    int SetMessageAttr(unsigned long number, unsigned long bits, int clear) override;
    int MarkMessageSent(unsigned long number) override;
    int DeleteMessage(unsigned long number) override;
    int ReadLastRead(TJamLRead& record, unsigned long user) override;
    int WriteLastRead(const TJamLRead& record) override;
    int ReadAllLastRead(TSmartSimpleArray<TJamLRead>& records) override;
    int WriteAllLastRead(TSmartSimpleArray<TJamLRead>& records) override;
    int FlushFiles() override;

    // Bytes of messages a batch holds before it goes out by itself.
    static constexpr size_t MaxWaiting = 4u << 20;

    // How long LockFiles waits for another program's lock, in milliseconds (for all areas).
    static unsigned long& LockWait();

    // The CRC-32 JAM keeps of a name or id: of the text in lower case without outer blanks (at
    // most 199 characters), the register without the final inversion.
    static uint32_t JamCrc(const char* text, unsigned length);

private:
    struct TIndexRecord {
        uint32_t UserCrc;
        uint32_t Offset;
    };

    int ReadFixedHeader();
    int WriteFixedHeader();
    // The index record of a number; 0 when the number is outside the index or has no message.
    int GetIndexRecord(unsigned long number, TIndexRecord& rec);
    int PutIndexRecord(unsigned long number, const TIndexRecord& rec);
    int LoadIndex();
    // Writes what waits: text, then headers, then index records, then the count, so an index
    // record never points at data that is not there. 0 when a write failed: the files are cut back
    // to where they ended before the batch, so none of it is stored.
    int FlushAppends();
    void DropAppends();
    void CheckActiveCount();
    int WriteActiveCount();
    int ReadAt(TZazFile& f, uint64_t offset, void* buf, unsigned long n, unsigned long* got = nullptr);
    int WriteAt(TZazFile& f, uint64_t offset, const void* buf, unsigned long n);
    int OpenLastRead(int create);
    void BuildSubfields(TFidoMsg& msg);
    void TakeSubfields(TFidoMsg& msg);

    TZazFile HdrFile, TxtFile, IdxFile, LrdFile;
    unsigned char Fixed[FixedSize];
    uint32_t IndexCount = 0; // records in the file and waiting
    int16_t Changed = 0;
    unsigned long CurrentNumber = 0;
    uint32_t LastReadPos = 0;
    unsigned char Header[HeaderSize];
    TSubFields Store;

    // While locked: the index as read, the ends of the files, and what waits to be appended.
    std::vector<TIndexRecord> Index;
    bool IndexLoaded = false;
    uint32_t FileIndexCount = 0; // records that are in the file
    uint64_t HdrEnd = 0, TxtEnd = 0;
    uint64_t HdrFileEnd = 0, TxtFileEnd = 0;
    std::string HdrWait, TxtWait, IdxWait;
    uint32_t WaitMessages = 0;
    uint32_t LostBatches = 0; // batches that failed since the last FlushFiles
    std::string Scratch2;
};
