// The mail bag import engine: a directory into which internet mail arrives as bags, text files of
// RFC 822 messages one after another. It only reads: each ReadOneMessage turns the next message of
// the current bag into a FidoNet message with RFC kludges and names from the name map.
#pragma once
#include "fido/msgarea.h"

#include <string>

class TMapAddressNames;

class TUucpbagArea : public TMsgAreaImp {
public:
    // A bag changed less than this many seconds ago may still be being written: it waits.
    static constexpr long QuietSeconds = 60;
    // The largest bag read; a larger one is set aside whole.
    static constexpr unsigned long MaxBag = 64ul * 1024 * 1024;
    static constexpr unsigned MaxLine = 1000;
    static constexpr unsigned MaxParagraph = 10000;

    explicit TUucpbagArea(TMsgArea& owner);
    ~TUucpbagArea() override;

    int SetFileNames() override { return 1; }
    int OpenFiles() override;
    int CloseFiles() override;
    int CreateFiles() override { return 0; }
    int RemoveFiles() override;
    int LockFiles() override { return 1; }
    int UnlockFiles() override { return 1; }
    void PrintAreaInfo() override {}
    void PackMessages(TMsgArea&) override {}
    int RenameFiles(const char*) override { return 0; }
    void ScanMsgNumbers() override;
    int ReadHeader(TFidoMsg&) override { return 0; }
    int ReadText(TFidoMsg&) override;
    int WriteMessage(TFidoMsg&) override;
    int SetMessageAttr(unsigned long, unsigned long, int) override { return 0; }
    int MarkMessageSent(unsigned long) override { return 1; }
    int DeleteMessage(unsigned long) override { return 1; }
    int ReadLastRead(TJamLRead&, unsigned long) override { return 0; }
    int WriteLastRead(const TJamLRead&) override { return 0; }
    int ReadOneMessage(TFidoMsg& msg) override;

    // The name map the engine uses: the registry's, unless one is set (null: the registry's again).
    static void SetNameMap(TMapAddressNames* map);

    // Name and address of a From or To value.
    static void ParseNameAddress(const char* value, std::string& name, std::string& address);
    // A date of the form "Thu, 1 Jan 04 00:00:00 GMT"; false when it does not parse.
    static bool ParseDate(const char* text, TZazTime& out);

    const std::string& GetBagPath() const { return BagPath; }

private:
    struct TParagraph {
        std::vector<std::string> Lines;
        size_t Start = 0, End = 0; // its bytes in the bag
        bool Empty() const { return Lines.empty(); }
    };
    bool ReadParagraph(TParagraph& p);
    bool IsHeader(const TParagraph& p, bool& multipart) const;
    void TakeHeader(TFidoMsg& msg, const TParagraph& p);
    void TakeBody(TFidoMsg& msg, const TParagraph& p);
    // Keeps bytes of the bag that are not imported in the bag's ".bad" file.
    void SetAside(size_t start, size_t end, const char* why);
    std::string MapName(const std::string& name, const std::string& address);

    std::string BagPath;
    std::string Data;
    size_t Pos = 0;
    bool Open = false;
    TParagraph Pending; // a header paragraph read ahead for the next message
    bool HavePending = false;
    int16_t Multipart = 0;
};
