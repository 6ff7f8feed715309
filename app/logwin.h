// The log window: a log writer whose lines go to a log file and to a scrolled window. The window
// keeps only the newest lines, in a few fixed-size blocks reused oldest first, so its first line
// number grows while the program runs; it follows new lines unless the user has just scrolled.
#pragma once
#include "app/childwin.h"
#include "app/lineview.h"
#include "util/containers.h"
#include "util/log.h"
#include "util/strings.h"

#include <cstdio>
#include <memory>

class TLogFile;
class TSmartTextBlocks;

class TSmartTextBlock : public TSmartChainItem<TSmartTextBlock> {
public:
    TSmartTextBlock(TSmartTextBlocks& store, unsigned blockSize);
    ~TSmartTextBlock() override;

    // Empties the block; its first line becomes the given number.
    void Empty(long firstLine);
    // Appends the line when it fits; false otherwise.
    bool Append(const char* text, unsigned length);
    bool Holds(long n) const { return n >= firstLine && n < firstLine + numLines; }
    bool GetLine(long n, TSmartViewLine& line) const;
    long GetFirstLine() const { return firstLine; }
    unsigned GetNumLines() const { return numLines; }

private:
    TSmartTextBlocks& store;
    long firstLine = 0;
    uint16_t numLines = 0;
    std::unique_ptr<char[]> buffer;
    TStringCat text;
    TSmartArray<const char*> starts{100, 100};
    TSmartSimpleArray<unsigned> lengths{100, 100};
};

class TSmartTextBlocks : public TSmartChainOwner<TSmartTextBlock> {
public:
    static constexpr unsigned long MinSize = 1000;
    static constexpr unsigned long MaxSize = 100000;
    static constexpr unsigned long MaxBlockSize = 10000;

    explicit TSmartTextBlocks(unsigned long size);
    ~TSmartTextBlocks() { DeleteChainItems(); }

    // False when the line could not be kept (longer than a block).
    bool AddLine(const char* text, unsigned length);
    bool GetLine(long n, TSmartViewLine& line);
    long GetFirstLine() const { return firstLine; }
    long GetNumLines() const { return numLines; }
    unsigned long GetTotalSize() const { return totalSize; }
    unsigned GetBlockSize() const { return blockSize; }
    unsigned GetNumBlocks() const { return numBlocks; }

private:
    friend class TSmartTextBlock;
    long firstLine = 0;
    long numLines = 0;
    unsigned long totalSize;
    uint16_t blockSize;
    uint16_t numBlocks;
    TSmartTextBlock* readBlock = nullptr;
    TSmartTextBlock* writeBlock = nullptr;
};

class TSmartLogData : public TSmartViewData {
public:
    // Handed out for a line the store no longer holds.
    static constexpr const char* Placeholder = "-----";

    TSmartLogData(TSmartViewOwner& owner, unsigned long size);
    void AddLine(const TStringCat& line);
    long GetFirstLine() override { return blocks.GetFirstLine(); }
    long GetNumLines() override { return blocks.GetNumLines(); }
    int GetLine(long n, TSmartViewLine& line) override;
    TSmartTextBlocks& GetBlocks() { return blocks; }

private:
    TSmartTextBlocks blocks;
};

class TSmartLog : public TZazChildWindowOwner, public TSmartViewOwner, public TLogWrite {
public:
    static constexpr unsigned WindowLineSize = 500;
    static constexpr int WindowId = 1031;

    TSmartLog(TZazFrameWindow& frame, TZazTabItemOwner* tabOwner, TLogWrite::TTimeMode mode,
              unsigned long size);
    ~TSmartLog() override;

    // Every window line also goes to the stream (standard output for a program running without
    // a display); null stops it.
    void SetEcho(FILE* stream) { echo = stream; }
    int OpenFile(const char* name);
    int CloseFile();
    TLogFile& GetLogFile() { return logFile; }

    void OpenWindow() override;
    const char* GetWindowTitle() override { return "Log"; }
    int GetWindowId() override { return WindowId; }
    TWindow* CreateClientWindow() override;
    void NoteSetupWindow() override;
    void NoteCleanupWindow() override {}

    TTimeMode SetTimeMode(TTimeMode mode) override;
    int PutOneLine(const TLogLevel& level, const char* text, unsigned len) override;

    int LoadCellSize(TCellSize&) override { return 0; }
    int GetNumberOfCells() override { return 2; }
    // The time column: its stamp for every month, mark and digit.
    void GetWidestCellTexts(int cell, std::vector<std::string>& texts) override;
    TSmartViewData& GetViewData() override { return *windowText; }
    TSmartLogData& GetLogData() { return *windowText; }

private:
    std::unique_ptr<TLogFile> ownedLogFile;
    TLogFile& logFile;
    std::unique_ptr<TSmartLogData> windowText;
    FILE* echo = nullptr;
};
