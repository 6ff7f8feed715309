// The program's line colours, brushes and font.
#include "app/colors.h"

#include "platform/win/application.h"

#include <cstring>

TKazorinColorOptions::TKazorinColorOptions(const char* face, int size) : size(int16_t(size)) {
    faceName[0] = 0;
    if (face) {
        size_t n = strnlen(face, FaceSize - 1);
        memcpy(faceName, face, n);
        faceName[n] = 0;
    }
}

TKazorinColors::TKazorinColors(const TKazorinColorOptions& options) : options(options) {
    SetOptions(options);
}

TKazorinColors::~TKazorinColors() {
    DestroyAll();
}

void TKazorinColors::SetOptions(const TKazorinColorOptions& given) {
    // The options may be our own (the constructor passes them in): copy before destroying anything.
    TKazorinColorOptions copy = given;
    DestroyAll();
    options = copy;
    CreateBrushes();
    CreateFonts();
}

void TKazorinColors::CreateBrushes() {
    DestroyBrushes();
    windowColor = TColor(GetSysColor(COLOR_WINDOW));
    windowTextColor = TColor(GetSysColor(COLOR_WINDOWTEXT));
    highlightColor = TColor(GetSysColor(COLOR_HIGHLIGHT));
    highlightTextColor = TColor(GetSysColor(COLOR_HIGHLIGHTTEXT));
    windowBrush = std::make_unique<TBrush>(windowColor);
    highlightBrush = std::make_unique<TBrush>(highlightColor);
    brushesMade = true;
}

void TKazorinColors::CreateFonts() {
    DestroyFonts();
    // The face name and size are kept for the options dialog; the lines use the stock font.
    font = std::make_unique<TFont>(ANSI_VAR_FONT);
    fontsMade = true;
}

void TKazorinColors::DestroyBrushes() {
    if (brushesMade) {
        windowBrush.reset();
        highlightBrush.reset();
    }
    brushesMade = false;
}

void TKazorinColors::DestroyFonts() {
    if (fontsMade) font.reset();
    fontsMade = false;
}

void TKazorinColors::DestroyAll() {
    DestroyBrushes();
    DestroyFonts();
}

const TBrush& TKazorinColors::GetWindowBrush() const {
    static const TBrush stock(WHITE_BRUSH);
    return windowBrush ? *windowBrush : stock;
}

const TBrush& TKazorinColors::GetHighlightBrush() const {
    static const TBrush stock(BLACK_BRUSH);
    return highlightBrush ? *highlightBrush : stock;
}

const TFont& TKazorinColors::GetFont() const {
    static const TFont stock(ANSI_VAR_FONT);
    return font ? *font : stock;
}

TKazorinColors* GetKazorinColors() {
    kazwin::EnsureQt(); // fonts need the Qt application
    static TKazorinColors colors(TKazorinColorOptions("System", 8));
    return &colors;
}
