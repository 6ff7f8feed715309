// The log window: the block store of its newest lines, the lines served to its view, and the log
// writer that feeds the log file and the window.
#include "app/logwin.h"

#include "platform/win/application.h"
#include "util/datetime.h"
#include "util/logfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// ---- blocks ----

TSmartTextBlock::TSmartTextBlock(TSmartTextBlocks& store, unsigned blockSize)
    : TSmartChainItem<TSmartTextBlock>(store), store(store), buffer(new char[blockSize]),
      text(buffer.get(), blockSize) {}

TSmartTextBlock::~TSmartTextBlock() {
    if (store.readBlock == this) store.readBlock = nullptr;
    if (store.writeBlock == this) store.writeBlock = nullptr;
}

void TSmartTextBlock::Empty(long first) {
    if (numLines) {
        store.firstLine += numLines;
        store.numLines -= numLines;
    }
    firstLine = first;
    numLines = 0;
    text.Clear();
    starts.Flush();
    lengths.Flush();
}

bool TSmartTextBlock::Append(const char* line, unsigned length) {
    if (text.GetRoom() < length) return false;
    const char* start = text.GetString() + text.GetLength();
    text.MemCat(line, length);
    starts.Add(start);
    lengths.Add(length);
    ++numLines;
    ++store.numLines;
    return true;
}

bool TSmartTextBlock::GetLine(long n, TSmartViewLine& line) const {
    if (!Holds(n)) return false;
    int i = int(n - firstLine);
    line.text = starts[i];
    line.length = uint16_t(lengths[i]);
    return true;
}

TSmartTextBlocks::TSmartTextBlocks(unsigned long size) : TSmartChainOwner<TSmartTextBlock>(1) {
    totalSize = std::clamp(size, MinSize, MaxSize);
    unsigned n = 3;
    while (totalSize / n > MaxBlockSize)
        ++n;
    numBlocks = uint16_t(n);
    blockSize = uint16_t(totalSize / n);
}

bool TSmartTextBlocks::AddLine(const char* text, unsigned length) {
    if (writeBlock && writeBlock->Append(text, length)) return true;
    TSmartTextBlock* next = nullptr;
    if (writeBlock && GetChainCount() >= numBlocks) {
        for (TSmartTextBlock* b = GetFirstChainItem(); b; b = b->GetNextChainItem())
            if (!next || b->GetFirstLine() < next->GetFirstLine()) next = b;
    } else {
        next = new TSmartTextBlock(*this, blockSize);
    }
    next->Empty(firstLine + numLines);
    writeBlock = next;
    return writeBlock->Append(text, length);
}

bool TSmartTextBlocks::GetLine(long n, TSmartViewLine& line) {
    if (readBlock && readBlock->GetLine(n, line)) return true;
    for (TSmartTextBlock* b = GetFirstChainItem(); b; b = b->GetNextChainItem())
        if (b->Holds(n)) {
            readBlock = b;
            return b->GetLine(n, line);
        }
    return false;
}

// ---- window text ----

TSmartLogData::TSmartLogData(TSmartViewOwner& owner, unsigned long size)
    : TSmartViewData(owner, 0), blocks(size) {}

void TSmartLogData::AddLine(const TStringCat& line) {
    TSmartViewDataLock lock(*this);
    if (blocks.AddLine(line.GetString(), line.GetLength())) GetOwner().LinesAddedScroll();
}

int TSmartLogData::GetLine(long n, TSmartViewLine& line) {
    TSmartViewDataLock lock(*this);
    if (!blocks.GetLine(n, line)) {
        line.text = Placeholder;
        line.length = uint16_t(strlen(Placeholder));
    }
    return 1;
}

// ---- log ----

TSmartLog::TSmartLog(TZazFrameWindow& frame, TZazTabItemOwner* tabOwner, TLogWrite::TTimeMode mode,
                     unsigned long size)
    : TZazChildWindowOwner(frame, tabOwner), TSmartViewOwner(static_cast<TZazChildWindowOwner&>(*this)),
      TLogWrite(mode), ownedLogFile(std::make_unique<TLogFile>(nullptr, mode)), logFile(*ownedLogFile),
      windowText(std::make_unique<TSmartLogData>(*this, size)) {}

TSmartLog::~TSmartLog() {
    CloseWindow();
    logFile.CloseFile();
    windowText.reset();
    ownedLogFile.reset();
}

int TSmartLog::OpenFile(const char* name) {
    return logFile.OpenFile(name);
}

int TSmartLog::CloseFile() {
    return logFile.CloseFile();
}

void TSmartLog::OpenWindow() {
    TZazChildWindowOwner::OpenWindow();
}

TWindow* TSmartLog::CreateClientWindow() {
    return new TSmartView(*this, nullptr, nullptr);
}

void TSmartLog::NoteSetupWindow() {
    // The framework's resources are the application's.
    if (TZazChildWindow* child = GetChildWindow())
        child->ZazSetIcon(child->GetApplication(), TResId(GetWindowId()));
}

void TSmartLog::GetWidestCellTexts(int cell, std::vector<std::string>& texts) {
    if (cell != 0 || GetTimeMode() != WallClock) return;
    // The stamp made by the log writer: mark, " dd Mon hh:mm:ss", then the tab that ends the column.
    for (char mark : {'!', '?', '+', '-', ' '})
        for (const char* month : ZazMonthNames)
            for (char d = '0'; d <= '9'; ++d) {
                char text[32];
                std::snprintf(text, sizeof text, "%c %c%c %s %c%c:%c%c:%c%c", mark, d, d, month, d, d, d, d,
                              d, d);
                texts.push_back(text);
            }
}

TLogWrite::TTimeMode TSmartLog::SetTimeMode(TTimeMode mode) {
    logFile.SetTimeMode(mode);
    return TLogWrite::SetTimeMode(mode);
}

int TSmartLog::PutOneLine(const TLogLevel& level, const char* text, unsigned len) {
    if (!level.enabled) return 0;
    logFile.PutOneLine(level, text, len);
    char buffer[WindowLineSize];
    TStringCat line(buffer, sizeof buffer);
    if (text) {
        line.Cat(SetTimeString(level, timeMode));
        line.CatChar(' ');
        line.MemCat(text, std::min(len, line.GetRoom()));
    }
    if (echo) {
        fwrite(line.GetString(), 1, line.GetLength(), echo);
        fputc('\n', echo);
        fflush(echo);
    }
    TSmartViewDataLock lock(*windowText);
    windowText->AddLine(line);
    return 1;
}
