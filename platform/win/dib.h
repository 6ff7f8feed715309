// Device-independent bitmaps read from picture files or built in memory, and icons: extracted from
// files, the system's stock ones, drawn into a device context.
#pragma once
#include "platform/win/dc.h"

class TModule;

class TDib : public TBitmap {
public:
    // Reads a picture file (BMP and the other formats Qt reads). A file that is missing or not a
    // picture gives a dib that is not OK; nothing is thrown.
    explicit TDib(const char* fileName);
    TDib(const TModule& module, TResId id) : TBitmap(module, id) {}
    TDib(int width, int height, const TColor& fill = TColor::White) : TBitmap(width, height, fill) {}
    explicit TDib(const TBitmap& bitmap) : TBitmap(bitmap) {}

    // Replaces the standard colours of a glyph by the current button colours: light grey by the face,
    // black by the text, dark grey by the shadow, white by the highlight (the flags say which).
    enum { MapFace = 1, MapText = 2, MapShadow = 4, MapHighlight = 8 };
    void MapUIColors(unsigned mapColors);
};

// Icons. An extracted icon belongs to the caller (DestroyIcon); stock icons are never destroyed.
struct HICON__;
using HICON = HICON__*;
enum {
    IDI_APPLICATION = 32512,
    IDI_HAND = 32513,
    IDI_QUESTION = 32514,
    IDI_EXCLAMATION = 32515,
    IDI_ASTERISK = 32516
};
// The index-th icon of a file; here a file holds an icon when it is a picture (ICO, PNG, BMP, XPM),
// and then only one. Null when there is none; 1 (as an HICON) asks for the number of icons.
HICON ExtractIcon(TModule* instance, const char* fileName, unsigned index);
// A stock icon (IDI_*) without a module, else the module's icon resource; null when missing.
HICON LoadIcon(TModule* module, TResId id);
bool DestroyIcon(HICON icon);
// The icon's picture (a null image for a null icon).
const QImage& IconImage(HICON icon);
// Draws the icon at its own size with the top left corner at (x, y).
bool DrawIcon(TDC& dc, int x, int y, HICON icon);
