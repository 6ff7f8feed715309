// The *.MSG message base engine: one directory per area, one file per message ("%lu.msg", the
// 190-byte stored header and the NUL-terminated text), and a 2-byte "lastread" shared by all users.
#pragma once
#include "fido/msgarea.h"

#include <map>
#include <string>

class TSdmMsgArea : public TMsgAreaImp {
public:
    // Longest path of a message file the engine takes; a longer one is refused with a line.
    static constexpr unsigned MaxPath = 255;
    // How many numbers a write tries above the highest before it gives up.
    static constexpr unsigned MaxTries = 1000;

    explicit TSdmMsgArea(TMsgArea& owner);
    ~TSdmMsgArea() override;

    int SetFileNames() override;
    int OpenFiles() override { return 1; }
    int CloseFiles() override { return 1; }
    int CreateFiles() override;
    int RemoveFiles() override;
    int LockFiles() override { return 1; }
    int UnlockFiles() override { return 1; }
    void PrintAreaInfo() override;
    void PackMessages(TMsgArea& temporary) override;
    int RenameFiles(const char*) override { return 0; }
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

    // The number of a message file name ("12.msg", "0012.MSG"); 0 for any other name.
    static unsigned long NumberOfName(const char* name);

private:
    // The path of a file in the area directory; empty (with a line) when longer than MaxPath.
    std::string FilePath(const std::string& name);
    std::string MessagePath(unsigned long number);
    int PatchAttribute(unsigned long number, uint16_t word, int clear);

    TAddress MainAddress;
    std::string Dir;
    // Message files whose names are not the plain lower-case form, by number, as the last scan
    // found them.
    std::map<unsigned long, std::string> OtherNames;
    unsigned long LastWritten = 0;
    unsigned long TempSerial = 0;
};
