// The information window and its status lines.
#include "app/infowin.h"

#include "platform/clock.h"
#include "platform/win/application.h"
#include "util/datetime.h"
#include "util/langtrans.h"
#include "util/strings.h"

#include <cstring>

namespace {
void CopyCut(char* to, unsigned size, const char* from) {
    size_t n = from ? strnlen(from, size - 1) : 0;
    if (n) memcpy(to, from, n);
    to[n] = 0;
}
} // namespace

TInfoLogLine::TInfoLogLine(TInfoLog& window, const char* title, int insert)
    : window(window), inserted(insert != 0) {
    SetTitle(title);
    ClearText();
    if (inserted) window.InsertLine(this);
}

TInfoLogLine::~TInfoLogLine() {
    if (inserted) window.RemoveLine(this);
}

void TInfoLogLine::SetTitle(const char* t) {
    CopyCut(title, sizeof title, t);
    UpdateThisLine();
}

void TInfoLogLine::SetText(const char* t) {
    CopyCut(text, sizeof text, t);
    UpdateThisLine();
}

void TInfoLogLine::ClearText() {
    SetText(TLangTrans("---"));
}

void TInfoLogLine::UpdateThisLine() {
    lastUpdateTick = GetTickCount();
    lastUpdateTime = TZazTime::GetCurrentUnixTime();
    window.UpdateLine(this);
}

void TInfoLogLine::GetListBoxItemString(TStringCat& line) {
    line.Cat(TLangTrans(title)).CatChar('\t').Cat(text);
}

int TInfoLogLine::CeSelectedItemCommand(unsigned id, TCommandEnabler& ce) {
    if (id != CM_DELETEITEM) return 0;
    ce.Enable(false);
    return 1;
}

TInfoLog::TInfoLog(TZazFrameWindow& frame, TZazTabItemOwner* tabOwner, TLogWrite& log)
    : TLogOwner(log), TZazMDIListBox(frame, TResId(WindowId), 2, tabOwner) {}

void TInfoLog::InsertLine(TInfoLogLine* line) {
    GetListBoxData().AddListBoxItem(line);
}

void TInfoLog::RemoveLine(TInfoLogLine* line) {
    GetListBoxData().DeleteListBoxItem(line);
}

void TInfoLog::UpdateLine(TInfoLogLine* line) {
    UpdateListBoxItem(line);
}

void TInfoLog::NoteSetupWindow() {
    if (TZazChildWindow* child = GetChildWindow())
        child->ZazSetIcon(module ? module : static_cast<TModule*>(child->GetApplication()), TResId(WindowId));
}
