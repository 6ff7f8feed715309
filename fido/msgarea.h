// The message-area facade: TMsgArea selects one configured area, creates the engine of its base's
// format and reaches it only through the engine interface TMsgAreaImp, which keeps the message
// numbers and stamps every engine shares. Also the pass-through engine, the message stamp, the
// last-read record and the scoped open and lock guards.
#pragma once
#include "fido/arealist.h"
#include "fido/message.h"
#include "util/items.h"

#include <cstdint>
#include <memory>
#include <vector>

class TAbortButton;
class TMsgArea;
class TZazFile;

// Positioned transfers for the engines that keep fixed records: exactly n bytes at an offset of an
// open file, short and interrupted transfers retried, the file position left alone; 0 when the
// file ends early or fails.
int ReadFileAt(TZazFile& f, uint64_t offset, void* buf, uint32_t n);
int WriteFileAt(TZazFile& f, uint64_t offset, const void* buf, uint32_t n);

// The message-area module's own trace switches, shared by every area of the program.
struct TMsgAreaSwitches {
    int16_t MsgAreaAll = 0;
    int16_t MsgAreaWrite = 0;
    int16_t MsgAreaLock = 0;
    int16_t TraceSent = 0;
    int16_t MsgStamp = 0;
    int16_t SdmRenumber = 0;
    int16_t SdmAreaSome = 0;
    int16_t SdmAreaAll = 0;
    static TMsgAreaSwitches& Get();
};

// The 16-byte last-read record of every engine.
struct TJamLRead {
    uint32_t UserCrc;
    uint32_t UserId;
    uint32_t LastRead;
    uint32_t HighRead;
    void Initialize() {
        UserCrc = 0xFFFFFFFFu;
        UserId = LastRead = HighRead = 0;
    }
};
static_assert(sizeof(TJamLRead) == 16);

// What identifies one stored message, so that a later pass can tell whether it is still the same.
class TFidoMessageStamp : public TItem {
public:
    TFidoMessageStamp(TMsgArea& area, unsigned long number);

    void SetStamp(TFidoMsg& msg);
    bool operator==(const TFidoMessageStamp& other) const;
    // A stamp whose message could not be read, changed or is gone.
    void Invalidate() { Invalid = 1; }
    int IsValid() const { return GetID() != 0 && !Invalid; }

    TMsgArea* Area;
    unsigned long Number;
    int16_t Read = 0;
    uint32_t DateWritten = 0;
    uint32_t TextLength = 0;
    TAddress From;
    TAddress To;
    uint32_t Attributes = 0;
    uint32_t HeaderCrc = 0;
    uint32_t Reserved = 0;

private:
    int16_t Invalid = 0;
};

// The engine interface. Slots follow the order of the virtual operations below.
class TMsgAreaImp : public TLogOwnerFido {
public:
    explicit TMsgAreaImp(TMsgArea& owner);
    virtual ~TMsgAreaImp();
    TMsgAreaImp(const TMsgAreaImp&) = delete;
    TMsgAreaImp& operator=(const TMsgAreaImp&) = delete;

    virtual int SetFileNames() = 0;
    virtual int OpenFiles() = 0;
    virtual int CloseFiles() = 0;
    virtual int CreateFiles() = 0;
    virtual int RemoveFiles() = 0;
    virtual int LockFiles() = 0;
    virtual int UnlockFiles() = 0;
    virtual void PrintAreaInfo() = 0;
    virtual void PackMessages(TMsgArea& temporary) = 0;
    virtual int RenameFiles(const char* newName) = 0;
    virtual void ScanMsgNumbers() = 0;
    virtual int ReadHeader(TFidoMsg& msg) = 0;
    virtual int ReadText(TFidoMsg& msg) = 0;
    virtual int WriteMessage(TFidoMsg& msg) = 0;
    virtual int SetMessageAttr(unsigned long number, unsigned long bits, int clear) = 0;
    virtual int MarkMessageSent(unsigned long number) = 0;
    virtual int DeleteMessage(unsigned long number) = 0;
    virtual int ReadHeaderExt(TFidoMsg& msg) { return ReadHeader(msg); }
    virtual int ReadLastRead(TJamLRead& record, unsigned long user) = 0;
    virtual int WriteLastRead(const TJamLRead& record) = 0;
    virtual int ReadAllLastRead(TSmartSimpleArray<TJamLRead>&) { return 0; }
    virtual int WriteAllLastRead(TSmartSimpleArray<TJamLRead>& records);
    virtual int ReadOneMessage(TFidoMsg&) { return 0; }
    // Puts the messages an engine holds back into its files; 0 when some written since the last
    // call could not be stored. Engines that write each message at once have nothing to do.
    virtual int FlushFiles() { return 1; }

    void AddMsgNumber(unsigned long number);
    // Reports the numbers first..first+count-1 at once: an engine whose messages follow one another
    // without gaps costs nothing per message until one is asked for.
    void AddMsgRun(unsigned long first, size_t count);
    void RescanStamps();
    void AddPendingStamps();
    int GetStampCount() const { return (int)(RunCount + Numbers.size()); }
    // The number at an index without making its stamp; 0 out of range.
    unsigned long GetNumberAt(int index) const {
        if (index < 0 || (size_t)index >= RunCount + Numbers.size()) return 0;
        return RunCount ? RunFirst + (unsigned long)index : Numbers[(size_t)index];
    }
    int Num2Idx(unsigned long number, int exact) const;
    TFidoMessageStamp* GetMessageStamp(int index);
    TFidoMessageStamp* CheckMessageStamp(int index);
    int ReadMessageStamp(TFidoMessageStamp& stamp);
    // The stamp at an index without reading it; null out of range.
    TFidoMessageStamp* GetStampAt(int index) const;

    int SetBaseFileName(TZazFile& file, const char* ext);
    int RenameBaseFile(TZazFile& file, const char* newName, const char* ext);

    // Packs the owner's area by copying its messages into a fresh base (see pack.cpp).
    void PackByCopying(TMsgArea& temporary);

    TMsgArea& GetOwner() const { return Owner; }

protected:
    TMsgArea& Owner;
    // The program's abort button, pumped only at the steps of the long loops: a pump dispatches
    // timers and commands, so none runs inside a single read, write or lock.
    TAbortButton& Abort;
    // Numbers and stamps are plain vectors: an area may hold more messages than the system's
    // arrays take.
    std::vector<unsigned long> Pending;
    unsigned long PendingRunFirst = 0;
    size_t PendingRunCount = 0;
    // The numbers in index order: while RunCount is set they are RunFirst onwards and Numbers is
    // empty, so a large area without gaps is counted without a list of its numbers.
    unsigned long RunFirst = 0;
    size_t RunCount = 0;
    std::vector<unsigned long> Numbers;
    // The stamp of each index, made when first asked for, in blocks made as they are reached.
    static constexpr size_t StampBlock = 4096;
    mutable std::vector<std::unique_ptr<std::unique_ptr<TFidoMessageStamp>[]>> Stamps;
    std::unique_ptr<TFidoMessageStamp>& StampSlot(size_t index) const;
    void SpillPendingRun();
    void ListNumbers();
    TFidoMsg Scratch;
};

// The engine of areas that store nothing.
class TNoneMsgArea : public TMsgAreaImp {
public:
    using TMsgAreaImp::TMsgAreaImp;
    int SetFileNames() override { return 1; }
    int OpenFiles() override { return 1; }
    int CloseFiles() override { return 1; }
    int CreateFiles() override { return 1; }
    int RemoveFiles() override { return 1; }
    int LockFiles() override { return 1; }
    int UnlockFiles() override { return 1; }
    void PrintAreaInfo() override {}
    void PackMessages(TMsgArea&) override {}
    int RenameFiles(const char*) override { return 1; }
    void ScanMsgNumbers() override {}
    int ReadHeader(TFidoMsg&) override { return 0; }
    int ReadText(TFidoMsg&) override { return 0; }
    int WriteMessage(TFidoMsg&) override { return 0; }
    int SetMessageAttr(unsigned long, unsigned long, int) override { return 0; }
    int MarkMessageSent(unsigned long) override { return 0; }
    int DeleteMessage(unsigned long) override { return 0; }
    int ReadLastRead(TJamLRead&, unsigned long) override { return 0; }
    int WriteLastRead(const TJamLRead&) override { return 0; }
};

class TMsgArea : public TLogOwnerFido, public TZazNoSync {
public:
    // The path of the bag being read (a directory of the area and a file name in it).
    static constexpr unsigned BagFileSize = 256;

    TMsgArea(TMsgAreaList& list, const char* tag);
    ~TMsgArea();
    TMsgArea(const TMsgArea&) = delete;
    TMsgArea& operator=(const TMsgArea&) = delete;

    int SelectArea(const char* tag, int base);
    int SelectArea(const TMsgAreaData& area);
    int SetFormat(int format);

    // quiet: the caller creates the area when it cannot be opened, and says so itself if that fails.
    int Open(int quiet = 0);
    int Close();
    int Create(int quiet);
    int Remove();
    int Lock();
    int Unlock();
    int DoLock();
    int DoUnlock();

    void PrintAreaInfo();
    void PackMessages(TMsgArea& temporary);
    int RenameFiles(const char* newName);

    void ScanMsgNumbers();
    int GetNumMessages();
    int Num2Idx(unsigned long number, int exact);
    unsigned long GetLastMsgNum(int noScan);
    TFidoMessageStamp* GetMessageStamp(int index);
    TFidoMessageStamp* CheckMessageStamp(int index);

    int ReadHeader(TFidoMsg& msg, int index);
    int ReadHeader(TFidoMsg& msg, TFidoMessageStamp* stamp);
    int ReadText(TFidoMsg& msg);
    int ReadMessage(TFidoMsg& msg, int index);
    int ReadMessage(TFidoMsg& msg, TFidoMessageStamp* stamp);
    int ReadHeaderExt(TFidoMsg& msg, int index);
    int WriteMessage(TFidoMsg& msg);
    // Puts the messages held back into the files now: 0 when some of those written since the last
    // flush could not be stored.
    int Flush();
    // With batching on, messages written under the caller's lock may wait in memory until Flush or
    // the unlock; a caller turns it on only when a crash before then loses nothing (the tosser's
    // journal notes each message). Off, a write that returns true has reached the files.
    void SetBatching(bool on) { Batching = on ? 1 : 0; }

    int SetMessageAttr(unsigned long number, unsigned long bits, int clear);
    int MarkMessageSent(unsigned long number);
    int DeleteMessageIdx(int index);
    void NoteMessageSent(TFidoMessageStamp& stamp);

    int ReadLastRead(TJamLRead& record, unsigned long user);
    int WriteLastRead(const TJamLRead& record);
    int ReadOneMessage(TFidoMsg& msg);

    // The selected base: its options, full path and file name field ("aF" or "f2").
    TMsgBaseOptions& GetBase() { return BaseIndex ? AreaData.Base2 : AreaData.Base; }
    const char* GetPath() const { return BaseIndex ? AreaData.Path2 : AreaData.Path; }
    char* GetFileNameField() { return BaseIndex ? AreaData.Area.FileName2 : AreaData.Area.FileName; }
    const char* GetTag() const { return AreaData.Area.tag; }
    TMsgAreaData& GetAreaData() { return AreaData; }
    TMsgAreaList& GetAreaList() const { return List; }
    TMsgAreaImp* GetEngine() const { return Engine.get(); }
    TAbortButton& GetAbortButton() const { return Abort; }
    int GetFormat() const { return Format; }
    TMsgBaseOptions::TFormat GetFormatKind() const { return TMsgBaseOptions::FormatOf(Format); }
    int IsOpen() const { return OpenFlag; }
    int IsLocked() const { return LockedFlag; }
    int GetLockCount() const { return LockCount; }
    unsigned long GetHighest() const { return Highest; }
    void SetHighest(unsigned long n) { Highest = n; }
    void RaiseHighest(unsigned long n) {
        if (n > Highest) Highest = n;
    }

    char BagFileName[BagFileSize] = {};

private:
    int SelectLoaded();
    void CleanText(TFidoMsg& msg);

    TAbortButton& Abort;
    TMsgAreaList& List;
    int16_t Format = 0;
    std::unique_ptr<TMsgAreaImp> Engine;
    int16_t BaseIndex = 0;
    TMsgAreaData AreaData;
    int16_t OpenFlag = 0;
    int16_t LockedFlag = 0;
    int16_t OpenedByLock = 0;
    int16_t LockCount = 0;
    int16_t Stale = 0;
    int16_t Batching = 0;
    unsigned long Highest = 0;
    int CurrentIndex = 0;
};

// Opens the area for its scope when it is closed.
class TMsgAreaOpen {
public:
    explicit TMsgAreaOpen(TMsgArea& area);
    ~TMsgAreaOpen();
    TMsgAreaOpen(const TMsgAreaOpen&) = delete;
    TMsgAreaOpen& operator=(const TMsgAreaOpen&) = delete;

private:
    TMsgArea& Area;
    bool Opened = false;
};

// Opens and locks the area for its scope as far as it is not already.
class TMsgAreaLock {
public:
    explicit TMsgAreaLock(TMsgArea& area);
    ~TMsgAreaLock();
    TMsgAreaLock(const TMsgAreaLock&) = delete;
    TMsgAreaLock& operator=(const TMsgAreaLock&) = delete;

private:
    TMsgArea& Area;
    bool Opened = false;
    bool Locked = false;
};
