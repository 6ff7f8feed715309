// Typed edit controls of the option dialogs.
#include "app/edits.h"
#include "app/field.h"
#include "platform/win/dialog.h"
#include "util/addrlist.h"
#include "util/eventtime.h"
#include "util/langtrans.h"
#include "util/strings.h"
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// The leading decimal number of at most maxChars characters, held within lo..hi.
long long LeadingNumber(const std::string& text, size_t maxChars, long long lo, long long hi) {
    // The cut comes before the conversion: with maxChars 9, "1234567890" is read as 123456789 and
    // then held to hi. Text without a leading number gives 0, and strtoll saturates on overflow,
    // so the range checks cover that case too.
    std::string t = text.substr(0, maxChars);
    errno = 0;
    long long v = strtoll(t.c_str(), nullptr, 10);
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}
} // namespace

TZazEdit::TZazEdit(TWindow* parent, int resourceId, UINT textLen, TModule* module)
    : TEdit(parent, resourceId, textLen, module) {}

std::string TZazEdit::Normalised(const char* text) {
    // The scratch buffer is ten bytes larger than the field, or 100 bytes when no limit is set.
    // The virtual DoUpdateText decides the form, so a subclass normally overrides only that.
    unsigned size = (TextLimit ? TextLimit : 90) + 10;
    TStringCat cat(size);
    cat.Cat(text ? text : "");
    DoUpdateText(cat);
    return cat.GetString();
}

void TZazEdit::DoUpdateText(TStringCat&) {}

UINT TZazEdit::Transfer(void* buffer, TTransferDirection direction) {
    // A size request is answered before the buffer is looked at, so it needs no record.
    if (direction == tdSizeData) return TextLimit;
    if (!buffer) return TextLimit;
    if (direction == tdSetData) {
        if (TextLimit == 0) {
            SetText("TextLen == 0");
            return 0;
        }
        // The field itself is normalised: loading a record mends it.
        StoreField(buffer, TextLimit, Normalised(FieldText(buffer, TextLimit).c_str()));
        // Shows the field itself rather than the normalised string, so the user sees what was
        // really stored after any cut to the field's size.
        SetText(static_cast<char*>(buffer));
    } else {
        // Enter can close a dialog without the edit ever losing the focus, so the text is
        // normalised here once more before it is read.
        UpdateText();
        std::string text(size_t(TextLimit) + 1, '\0');
        GetText(text.data(), int(text.size()));
        StoreField(buffer, TextLimit, text.c_str());
    }
    return TextLimit;
}

void TZazEdit::UpdateText() {
    std::string now(size_t(GetTextLen()) + 1, '\0');
    GetText(now.data(), int(now.size()));
    // Drops the terminator counted in the buffer's length; otherwise now would never equal want
    // and the text would be rewritten every time.
    now.resize(strlen(now.c_str()));
    std::string want = Normalised(now.c_str());
    // Setting a text disturbs the caret and the selection, so an already normal text is left
    // alone.
    if (want != now) SetText(want.c_str());
}

void TZazEdit::EvKillFocus(HWND getFocus) {
    UpdateText();
    TEdit::EvKillFocus(getFocus);
}

void TZazEdit::SetInt(int value) {
    SetText(std::to_string(value).c_str());
}
void TZazEdit::SetLong(long value) {
    SetText(std::to_string(value).c_str());
}

int TZazEdit::GetInt() const {
    char text[16];
    GetText(text, sizeof text);
    // "40000" gives 32767, "-5x" gives -5 and an empty text gives 0, so the result always fits the
    // 16-bit field that TZazEditInt stores.
    return int(LeadingNumber(text, 9, INT16_MIN, INT16_MAX));
}

long TZazEdit::GetLong() const {
    char text[32];
    GetText(text, sizeof text);
    return long(LeadingNumber(text, 19, INT32_MIN, INT32_MAX));
}

// ---- paths

TZazEditPath::TZazEditPath(TWindow* parent, int resourceId, UINT textLen, const char* browseTitle,
                           TModule* module)
    : TZazEdit(parent, resourceId, textLen, module), BrowseTitle(browseTitle ? browseTitle : "") {}

void TZazEditPath::CmEditPath() {
    char filter[64];
    snprintf(filter, sizeof filter, "%s (*.*)|*.*|", TLangTrans("All files").GetString());
    char text[256];
    GetText(text, sizeof text);
    std::string dir = text;
    // Keeps everything up to and including the last separator, of either kind: "C:\logs\a.txt"
    // starts the browser in "C:\logs\". A bare file name gives an empty start folder.
    size_t cut = dir.find_last_of("/\\");
    dir = cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
    char initial[256];
    szcopy(initial, dir.c_str(), sizeof initial);
    char defExt[] = "*";
    TOpenSaveDialog::TData data(OFN_PATHMUSTEXIST | OFN_HIDEREADONLY, filter, nullptr, initial, defExt, 256);
    TLangTrans title(BrowseTitle.c_str());
    // Cancelling leaves the edit's text as it was.
    if (TFileOpenDialog(Parent, data, 0, title.GetString()).Execute() != IDOK) return;
    SetText(data.FileName);
    SetSelection(0, -1);
}

// ---- numbers

UINT TZazEditInt::Transfer(void* buffer, TTransferDirection direction) {
    if (buffer && direction == tdSetData) {
        int16_t v;
        // memcpy moves the value because a record field need not be aligned for its type. With a
        // null buffer the method only reports the size.
        memcpy(&v, buffer, 2);
        SetInt(v);
    } else if (buffer && direction == tdGetData) {
        int16_t v = int16_t(GetInt());
        memcpy(buffer, &v, 2);
    }
    return 2;
}

UINT TZazEditLong::Transfer(void* buffer, TTransferDirection direction) {
    if (buffer && direction == tdSetData) {
        int32_t v;
        memcpy(&v, buffer, 4);
        SetLong(v);
    } else if (buffer && direction == tdGetData) {
        // GetLong has already held the number within 32 bits, so this narrowing loses nothing
        // where long is wider.
        int32_t v = int32_t(GetLong());
        memcpy(buffer, &v, 4);
    }
    return 4;
}

// ---- addresses

TZazEditAddress::TZazEditAddress(TWindow* parent, int resourceId, UINT textLen, TModule* module)
    : TZazEdit(parent, resourceId, textLen, module), Last(GetMainKazorinAddress()) {}

void TZazEditAddress::ParseGetAddress(char* text, unsigned size) {
    // The work is done in a buffer of full address size, and the caller's size matters only when
    // the result is copied back. Last therefore keeps the whole address even if the text is cut.
    char full[TAddressString::Size + 8];
    std::unique_ptr<TAddressX> work = MakeAddress();
    szcopy(full, text, sizeof full);
    work->ParseAddress(full);
    // Completion uses the previous Last and must come before printing. The result then becomes the
    // new Last, so each address entered serves as the default for the next.
    work->SetDefault(Last);
    work->GetAddress(full);
    szcopy(text, full, size);
    // Going through TAddress keeps only the plain address and drops whatever the kind made by
    // MakeAddress adds to it.
    Last = TAddress(*work);
}

void TZazEditAddressTo::ParseGetAddress(char* text, unsigned size) {
    std::unique_ptr<TAddressX> work = MakeAddress();
    char full[TAddressString::Size + 8];
    szcopy(full, text, sizeof full);
    work->ParseAddress(full);
    work->SetDefault(Last);
    // The target is printed first because its text, not the parsed object, is what the next step
    // reads back as a plain address.
    work->GetAddress(full);
    szcopy(text, full, size);
    // The last address is the plain one the printed text reads as ("Direct" keeps none of its own).
    TAddressX plain;
    plain.ParseAddress(full);
    // Last still holds the previous address here, so parts that the printed text does not supply
    // are carried over from it.
    plain.SetDefault(Last);
    Last = TAddress(plain);
}

std::unique_ptr<TAddressX> TZazEditAddressTo::MakeAddress() const {
    return std::make_unique<TAddressTo>();
}
std::unique_ptr<TAddressX> TZazEditAddressWild::MakeAddress() const {
    return std::make_unique<TAddressWild>();
}

UINT TZazEditAddress::Transfer(void* buffer, TTransferDirection direction) {
    if (buffer && direction == tdSetData && TextLimit > 0) {
        // Loading parses in a buffer of full address size instead of the one in Normalised, which
        // depends on the field's size. It also moves Last to the record's address, so what the
        // user types next is completed from that. Reading back goes through the base and reaches
        // the same parser by way of DoUpdateText.
        std::string t = FieldText(buffer, TextLimit);
        char text[TAddressString::Size + 8];
        szcopy(text, t.c_str(), sizeof text);
        ParseGetAddress(text, sizeof text);
        StoreField(buffer, TextLimit, text);
        SetText(static_cast<char*>(buffer));
        return TextLimit;
    }
    return TZazEdit::Transfer(buffer, direction);
}

void TZazEditAddress::DoUpdateText(TStringCat& text) {
    // ParseGetAddress rewrites its argument in place, so it gets a local copy and the result
    // replaces the text afterwards.
    char t[TAddressString::Size + 8];
    szcopy(t, text.GetString(), sizeof t);
    ParseGetAddress(t, sizeof t);
    text.Clear();
    text.Cat(t);
}

TZazEditAddressList::TZazEditAddressList(TWindow* parent, int resourceId, UINT textLen, TModule* module)
    : TZazEdit(parent, resourceId, textLen, module) {}

void TZazEditAddressList::DoUpdateText(TStringCat& text) {
    TAddressList list(50, 50);
    // Each update starts again from the main address; unlike TZazEditAddress, nothing is carried
    // over from the text entered before.
    TAddressX parser(GetMainKazorinAddress());
    list.ParseList(parser, text.GetString());
    list.SortList(1);
    // A fresh object prints the list, so the short form does not depend on the address at which
    // the parser stopped.
    TAddressX printer;
    list.GetShortList(text, printer);
}

// ---- groups, line tags, filters

namespace {
// The normalised text goes to the field within its size, after the edit shows it.
UINT StoreShown(TZazEdit& edit, void* buffer, unsigned fieldSize) {
    // Updating the edit first means that the user sees the same text that goes into the record.
    edit.UpdateText();
    char text[256];
    edit.GetText(text, sizeof text);
    StoreField(buffer, fieldSize, text);
    return fieldSize;
}
} // namespace

TZazEditZazGroups::TZazEditZazGroups(TWindow* parent, int resourceId, TModule* module)
    : TZazEdit(parent, resourceId, TZazGroups::Size, module) {}

UINT TZazEditZazGroups::Transfer(void* buffer, TTransferDirection direction) {
    // The stored text is shown as it stands; it is normalised when the edit loses the focus or the
    // record is read back.
    if (buffer && direction == tdSetData)
        SetText(FieldText(buffer, TZazGroups::Size).c_str());
    else if (buffer && direction == tdGetData)
        StoreShown(*this, buffer, TZazGroups::Size);
    return TZazGroups::Size;
}

void TZazEditZazGroups::DoUpdateText(TStringCat& text) {
    // Parsing and printing again is the whole normalisation: only what TZazGroups understood
    // returns to the edit.
    TZazGroups g(text.GetString());
    text.Clear();
    text.Cat(g.GetGroups());
}

TZazEditLineTags::TZazEditLineTags(TWindow* parent, int resourceId, TModule* module)
    : TZazEdit(parent, resourceId, TZazLineTags::Size, module) {}

UINT TZazEditLineTags::Transfer(void* buffer, TTransferDirection direction) {
    if (buffer && direction == tdSetData)
        SetText(FieldText(buffer, TZazLineTags::Size).c_str());
    else if (buffer && direction == tdGetData)
        StoreShown(*this, buffer, TZazLineTags::Size);
    return TZazLineTags::Size;
}

void TZazEditLineTags::DoUpdateText(TStringCat& text) {
    TZazLineTags t(text.GetString());
    text.Clear();
    text.Cat(t.GetTags());
}

TZazEditNlFilter::TZazEditNlFilter(TWindow* parent, int resourceId, TModule* module)
    : TZazEdit(parent, resourceId, TNodelistFlagsFilter::Size, module) {}

UINT TZazEditNlFilter::Transfer(void* buffer, TTransferDirection direction) {
    if (buffer && direction == tdSetData) {
        SetText(FieldText(buffer, TNodelistFlagsFilter::Size).c_str());
    } else if (buffer && direction == tdGetData) {
        // The filter object normalises the text on its way to the record, while the edit keeps
        // showing what was typed. The buffer has the field's size, so longer text is cut before it
        // is parsed.
        char text[TNodelistFlagsFilter::Size];
        GetText(text, sizeof text);
        TNodelistFlagsFilter f(text);
        StoreField(buffer, TNodelistFlagsFilter::Size, f.GetFilter());
    }
    return TNodelistFlagsFilter::Size;
}

void TZazEditNlFilter::DoUpdateText(TStringCat& text) {
    TNodelistFlagsFilter f(text.GetString());
    text.Clear();
    text.Cat(f.GetFilter());
}

// ---- hours

TZazEditHour::TZazEditHour(TWindow* parent, int resourceId, unsigned hourLimit, TModule* module)
    : TZazEdit(parent, resourceId, 30, module), Limit(hourLimit) {}

// The limit of 30 given to the base concerns the edit's text only. The record holds 16-bit
// minutes, so 510 stands for half past eight, and the size reported is always 2.
UINT TZazEditHour::Transfer(void* buffer, TTransferDirection direction) {
    if (buffer && direction == tdSetData) {
        uint16_t minutes;
        memcpy(&minutes, buffer, 2);
        char text[16];
        SetText(THourOptions(minutes).GetHourLong(text, 1));
    } else if (buffer && direction == tdGetData) {
        char text[30];
        GetText(text, sizeof text);
        // Parsed here under the same Limit as in DoUpdateText, so the stored value is right even
        // if the text was never normalised on the screen.
        uint16_t minutes = THourOptions().ParseHour(text, Limit).Minutes;
        memcpy(buffer, &minutes, 2);
    }
    return 2;
}

void TZazEditHour::DoUpdateText(TStringCat& text) {
    char t[16];
    THourOptions h;
    h.ParseHour(text.GetString(), Limit);
    text.Clear();
    text.Cat(h.GetHourLong(t, 1));
}

void TZazEditHourList::DoUpdateText(TStringCat& text) {
    // ParseString takes a writable pointer, so it works on a copy and text stays free to receive
    // the printed list.
    std::string copy = text.GetString();
    THourOptionsArray hours(30);
    hours.ParseString(copy.data());
    hours.GetString(1, text, 0);
}
