// The PCBoard and PowerBBS message base engine: a message file of 128-byte blocks (a base header,
// then per message a header block and its text blocks) with the index files of the format:
// ".ndx" (4-byte block numbers, PCBoard 14.5), ".idx" of 64-byte records (PCBoard 15.x), or ".idx"
// of 128-byte records and ".ndx" both (PowerBBS 5.0). Counts and block numbers are MBF singles.
#pragma once
#include "fido/msgarea.h"
#include "util/file.h"

#include <cstdint>
#include <string>

// The Microsoft Binary Format single of an integer and back (truncating, 0 for a zero exponent,
// clamped to the 32-bit range).
void PutMbf(unsigned char* out, long value);
long GetMbf(const unsigned char* in);

class TPCBoardMsgArea : public TMsgAreaImp {
public:
    static constexpr unsigned BlockSize = 128;
    static constexpr unsigned MaxTextBlocks = 254;
    static constexpr unsigned NdxPadding = 20480;
    // Two-digit years below this are read as 20xx, the others as 19xx.
    static constexpr int YearPivot = 80;

    explicit TPCBoardMsgArea(TMsgArea& owner);
    ~TPCBoardMsgArea() override;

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
    int ReadLastRead(TJamLRead&, unsigned long) override { return 0; }
    int WriteLastRead(const TJamLRead&) override { return 0; }

    long GetHigh() const { return High; }
    long GetLow() const { return Low; }
    long GetActive() const { return Active; }
    // How long LockFiles waits for the bulletin board's lock, in milliseconds (for all areas).
    static unsigned long& LockWait();

private:
    int Format() const { return Owner.GetFormat(); }
    int RecordSize() const { return Format() == 6 ? 4 : Format() == 7 ? 64 : 128; }
    TZazFile& IndexFile() { return Format() == 6 ? Ndx : Idx; }
    int Position(unsigned long number, bool quiet = false);
    int ReadMessageHeader();
    int WriteMessageHeader();
    int WriteIndexRecords();
    int Extend(TZazFile& f, uint64_t size);
    void FillHeader(TFidoMsg& msg, unsigned long number, unsigned blocks);
    void Dump(const unsigned char* rec, bool index);

    TZazFile Msg, Ndx, Idx;
    std::string RtfName;
    unsigned char BaseHeader[BlockSize] = {};
    long High = 0, Low = 0, Active = 0;
    int16_t HeaderChanged = 0;
    unsigned long CurrentNumber = 0;
    long CurrentOffset = 0;
    unsigned char NdxRecord[4] = {};
    unsigned char Idx64[64] = {};
    unsigned char Idx128[128] = {};
    unsigned char Header[BlockSize] = {};
};
