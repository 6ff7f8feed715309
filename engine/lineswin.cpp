// The lines window. Every change goes through line.ini and the rows are read again from it, so the
// window never shows a line the configuration does not hold.
#include "engine/lineswin.h"

#include "app/frame.h"
#include "engine/engine.h"
#include "platform/win/module.h"
#include "prof/line.h"
#include "setup/line.h"
#include "util/ini.h"
#include "util/langtrans.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <cstdio>

namespace {

// An XPM picture: 16 by 16 pixels in three colours, one character per pixel, with '.' transparent.
// The header string must agree with the colour and pixel rows that follow it.
const char* const kLinesIcon[] = {
    "16 16 3 1",        "k c #000000",      "g c #00C000",      ". c None",         "................",
    ".kkkkkkkkkkkkkk.", ".kggggggggggggk.", ".kkkkkkkkkkkkkk.", "................", ".kkkkkkkkkkkkkk.",
    ".kggggggggggggk.", ".kkkkkkkkkkkkkk.", "................", ".kkkkkkkkkkkkkk.", ".kggggggggggggk.",
    ".kkkkkkkkkkkkkk.", "................", "................", "................", "................"};

// Built on the first call and shared by every lines window after that. The static is a plain
// pointer, so no destructor runs for the module at program exit.
TModule& LinesResources() {
    static TModule* module = [] {
        auto* m = new TModule("kazinout-lines");
        m->SetIcon(TSetupLines::ResId, kLinesIcon);
        m->SetMenu(TSetupLines::ResId,
                   TMenuRes{TMenuItemRes("&Setup", {
                                                       {"Add\tInsert", CM_ADDITEM},
                                                       {"Duplicate\tShift + Insert", CM_COPYITEM},
                                                       {"Delete\tDelete", CM_DELETEITEM},
                                                       {"Edit\tSpace / Enter", CM_VIEWITEM},
                                                       {},
                                                       {"Open line\tO", CM_OPENLINE},
                                                   })});
        return m;
    }();
    return *module;
}

} // namespace

int TEngineLineOpener::OpenZazLine(const char* tag) {
    return Engine.OpenZazLine(tag);
}

// ---- rows

TSetupLineItem::TSetupLineItem(TSetupLines& window, const char* tag) : Window(window) {
    // Tag has room for one character and its NUL, so a longer tag is cut to its first character.
    // Null or "" leaves it empty, which AddListBoxItem relies on for a new line.
    if (tag && tag[0]) Tag[0] = tag[0];
}

void TSetupLineItem::GetListBoxItemString(TStringCat& text) {
    text.Cat(Text);
}

void TSetupLineItem::CmSelectedItemCommand(unsigned id) {
    if (id == CM_OPENLINE) Window.OpenLine(Tag);
}

int TSetupLineItem::ZazEvKeyDown(unsigned key, unsigned) {
    if (key != 'O') return 0;
    Window.OpenLine(Tag);
    return 1;
}

void TSetupLineItem::ViewListBoxItem() {
    Window.EditLine(Tag);
}

int TSetupLineItem::AskDeleteItem() {
    char text[40];
    // The translated text serves as the format, so a translation must keep exactly one %s. A text
    // too long for the buffer is cut.
    snprintf(text, sizeof text, TLangTrans("Delete %s ?"), Tag);
    return ConfirmDeleteItem(text);
}

void TSetupLineItem::DeletingListBoxItem() {
    Window.DeleteLine(Tag);
}

// ---- the window

TSetupLines::TSetupLines(TZazFrameWindow& frame, TLineOpener& engine, TLineProfile& lines,
                         TModemProfile& modems)
    : TZazMDIListBox(frame, ResId, 3), Engine(engine), Lines(lines), Modems(modems) {
    module = &LinesResources();
    SetSortOrder(SortByKey);
    AddCommand(CM_OPENLINE, [this] { CmSelectedItemCommand(CM_OPENLINE); });
    AddCommandEnable(CM_OPENLINE, [this](TCommandEnabler& ce) { CeSelectedItemCommand(ce); });
}

// The rows hold a reference to this window and must go before it does. Closing belongs in this
// body too, because virtual calls made from the base destructor no longer reach the overrides of
// this class.
TSetupLines::~TSetupLines() {
    CloseWindow();
    FlushRows();
}

void TSetupLines::FlushRows() {
    // The lock is held until the function returns, so it covers both the destroying and the
    // deleting. Cleanup and the destructor both come through here; a second run simply meets an
    // empty list.
    TLockBoolLock rescan(GetRescanLock(), 1);
    GetListBoxData().DestroyAllItems();
    GetListBoxData().DeleteCondemned();
}

void TSetupLines::NoteSetupWindow() {
    TZazMDIListBox::NoteSetupWindow();
    LoadRows();
}

void TSetupLines::NoteCleanupWindow() {
    FlushRows();
}

// Replaces all the rows, so any row pointer taken from GetRow before this call is dead afterwards.
// The profile stays locked throughout, keeping the tag list and the records read for it in step.
void TSetupLines::LoadRows() {
    TLockProfile lock(Lines);
    TLockBoolLock rescan(GetRescanLock(), 1);
    GetListBoxData().DestroyAllItems();
    GetListBoxData().DeleteCondemned();
    TStringList tags(TagListSize, TagListSize);
    Lines.GetTagList(TLineProfile::Line(), tags);
    for (unsigned i = 0; i < tags.GetCount(); ++i) {
        const char* tag = tags.GetString(i);
        if (!tag || !tag[0]) continue;
        auto* row = new TSetupLineItem(*this, tag);
        // Starts zeroed for each row, so nothing of the previous line's record can carry over.
        TLineOptions line{};
        Lines.GetData(line, row->GetTag());
        // Three columns parted by tabs, the last joining port and phone, as in "A", "Name", "COM1
        // / 555". Text beyond TextSize - 1 characters is cut.
        snprintf(row->GetText(), TSetupLineItem::TextSize, "%s\t%s\t%s / %s", row->GetTag(), line.Name,
                 line.ComPort, line.Phone);
        GetListBoxData().AddListBoxItem(row);
    }
}

int TSetupLines::EditLine(const char* tag) {
    if (!ExecuteLineDialog(GetFrame().GetHandle(), Lines, Lines, Modems, tag)) return 0;
    // The tag may point into a row, as it does when ViewListBoxItem calls, and LoadRows destroys
    // that row. Neither the tag nor the row's members may be used after this call.
    LoadRows();
    return 1;
}

void TSetupLines::AddListBoxItem() {
    // A row of its own for the new line, never shown; the dialog writes under the tag it is given.
    TSetupLineItem row(*this, "");
    // This row lives on the stack outside the list, so the reload after OK does not destroy it and
    // its tag stays valid for the whole call.
    EditLine(row.GetTag());
}

void TSetupLines::CopyListBoxItem(TSmartListBoxItem* item) {
    // The cast gives null for a null item or one of another type, and then nothing happens.
    // Otherwise the dialog opens on the source row's own tag.
    if (auto* row = dynamic_cast<TSetupLineItem*>(item)) EditLine(row->GetTag());
}

void TSetupLines::DeleteLine(const char* tag) {
    TLockProfile lock(Lines);
    char key[20], section[40];
    TProfile::SetTag(TLineProfile::Line(), tag, key, sizeof key, section, sizeof section);
    // A line is stored in two places: its key in the list of lines and a section of its own. A
    // null value removes the key, and a null key removes the whole section. Both go under one
    // profile lock; leaving out the first would keep the tag in the list that LoadRows reads.
    Lines.WriteString(TLineProfile::Line(), key, nullptr);
    Lines.WriteString(section, nullptr, nullptr);
}
