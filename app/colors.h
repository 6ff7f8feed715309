// The colours, brushes and font that every line view and list window of a program draws with: one
// object per program, refreshed when the system colours change.
#pragma once
#include "platform/win/dc.h"

#include <cstdint>
#include <memory>

struct TKazorinColorOptions {
    static constexpr unsigned FaceSize = 30;
    char faceName[FaceSize];
    int16_t size;

    // The face is cut to 29 characters.
    TKazorinColorOptions(const char* face, int size);
};

class TKazorinColors {
public:
    explicit TKazorinColors(const TKazorinColorOptions& options);
    ~TKazorinColors();
    TKazorinColors(const TKazorinColors&) = delete;
    TKazorinColors& operator=(const TKazorinColors&) = delete;

    void SetOptions(const TKazorinColorOptions& options);
    // The frame forwards the system's colour change here.
    void EvSysColorChange() { CreateBrushes(); }

    void CreateBrushes();
    void CreateFonts();
    void DestroyBrushes();
    void DestroyFonts();
    void DestroyAll();

    TColor GetWindowColor() const { return windowColor; }
    TColor GetWindowTextColor() const { return windowTextColor; }
    TColor GetHighlightColor() const { return highlightColor; }
    TColor GetHighlightTextColor() const { return highlightTextColor; }
    const TKazorinColorOptions& GetOptions() const { return options; }
    int AreBrushesMade() const { return brushesMade; }
    int AreFontsMade() const { return fontsMade; }
    // Valid while the brushes (the font) are made; the stock ones otherwise.
    const TBrush& GetWindowBrush() const;
    const TBrush& GetHighlightBrush() const;
    const TFont& GetFont() const;

private:
    TColor windowColor;
    TColor windowTextColor;
    TColor highlightColor;
    TColor highlightTextColor;
    TKazorinColorOptions options;
    bool brushesMade = false;
    bool fontsMade = false;
    std::unique_ptr<TBrush> windowBrush;
    std::unique_ptr<TBrush> highlightBrush;
    std::unique_ptr<TFont> font;
};

// The program's one instance (face "System", size 8), made on first use.
TKazorinColors* GetKazorinColors();
