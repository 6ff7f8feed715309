// Dibs from files and memory, colour mapping of glyphs, and icons extracted from picture files.
#include "platform/win/dib.h"
#include "platform/win/ansi.h"
#include "platform/win/application.h"
#include "platform/win/module.h"
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QStyle>
#include <map>

// Reads pictures from files or built-in data and turns them into dibs and icons. An icon handle
// points to this record of an image and a flag. LoadIcon keeps its icons in static caches, marked
// as stock and shared by later calls, while one from ExtractIcon belongs to the caller until
// DestroyIcon. The handle value 1 is no pointer but ExtractIcon's answer to a count query, so
// DestroyIcon and IconImage test for it before they dereference.
struct HICON__ {
    QImage Image;
    bool Stock = false;
};

namespace {
constexpr qint64 kMaxPictureBytes = 16 << 20; // a tool-bar picture is small; refuse anything huge

// A null image stands for every failure: no name, no file, too large or not decodable.
QImage ReadPicture(const char* fileName) {
    if (!fileName || !*fileName) return QImage();
    QString name = kazwin::PathToQt(fileName);
    QFile f(name);
    if (!f.exists() || f.size() > kMaxPictureBytes) return QImage();
    QImageReader reader(name);
    // The content decides the format, so a wrong file extension does no harm.
    reader.setDecideFormatFromContent(true);
    QImage img = reader.read();
    if (img.isNull()) return img;
    // MapUIColors needs this: in an image with a palette, setPixel would take an index instead of
    // a colour.
    return img.convertToFormat(QImage::Format_ARGB32);
}
} // namespace

TDib::TDib(const char* fileName) : TBitmap(0, 0) {
    *Image = ReadPicture(fileName);
}

void TDib::MapUIColors(unsigned mapColors) {
    if (!IsOK()) return;
    struct TMap {
        unsigned Flag;
        QRgb From;
        int To;
    };
    const TMap maps[] = {{MapFace, qRgb(192, 192, 192), COLOR_BTNFACE},
                         {MapText, qRgb(0, 0, 0), COLOR_BTNTEXT},
                         {MapShadow, qRgb(128, 128, 128), COLOR_BTNSHADOW},
                         {MapHighlight, qRgb(255, 255, 255), COLOR_BTNHIGHLIGHT}};
    // Collects the replacements first, so each pixel is looked up once by its old colour and a new
    // colour is not mapped again.
    std::map<QRgb, QRgb> to;
    for (const TMap& m : maps) {
        if (!(mapColors & m.Flag)) continue;
        TColor c(GetSysColor(m.To));
        to[m.From] = qRgb(c.Red(), c.Green(), c.Blue());
    }
    if (to.empty()) return;
    QImage& img = *Image;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            QRgb p = img.pixel(x, y);
            if (qAlpha(p) == 0) continue;
            auto it = to.find(p | 0xFF000000u);
            // The lookup ignores alpha and the result keeps it: with a face colour of F0F0F0, the
            // pixel 80C0C0C0 is found as FFC0C0C0 and becomes 80F0F0F0.
            if (it != to.end()) img.setPixel(x, y, (it->second & 0xFFFFFFu) | (p & 0xFF000000u));
        }
}

HICON ExtractIcon(TModule*, const char* fileName, unsigned index) {
    QImage img = ReadPicture(fileName);
    // The index -1 asks for the number of icons: 1 for a readable picture, otherwise 0.
    if (index == unsigned(-1)) return reinterpret_cast<HICON>(uintptr_t(img.isNull() ? 0 : 1));
    if (img.isNull() || index != 0) return nullptr;
    int size = GetSystemMetrics(SM_CXICON);
    // Shrinks but does not enlarge: with a size of 32, a 64 by 32 picture becomes 32 by 16.
    if (img.width() > size || img.height() > size)
        img = img.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return new HICON__{img, false};
}

HICON LoadIcon(TModule* module, TResId id) {
    if (module) {
        const char* const* xpm = module->FindIcon(id);
        if (!xpm) return nullptr;
        static std::map<std::pair<TModule*, std::string>, HICON__*> loaded;
        // The prefix keeps the string id "5" (key "s5") apart from the number 5 (key "5").
        std::string key = id.IsString() ? std::string("s") + id.GetString() : std::to_string(id.GetInt());
        // A reference into the map: a new entry starts as null and is filled on first use.
        HICON__*& icon = loaded[{module, key}];
        if (!icon) icon = new HICON__{QImage(xpm).convertToFormat(QImage::Format_ARGB32), true};
        return icon;
    }
    static std::map<unsigned, HICON__*> stock;
    unsigned n = id.IsString() ? 0 : id.GetInt();
    QStyle::StandardPixmap sp;
    switch (n) {
    case IDI_QUESTION:
        sp = QStyle::SP_MessageBoxQuestion;
        break;
    case IDI_HAND:
        sp = QStyle::SP_MessageBoxCritical;
        break;
    case IDI_EXCLAMATION:
        sp = QStyle::SP_MessageBoxWarning;
        break;
    case IDI_ASTERISK:
        sp = QStyle::SP_MessageBoxInformation;
        break;
    case IDI_APPLICATION:
        sp = QStyle::SP_DesktopIcon;
        break;
    default:
        return nullptr;
    }
    HICON__*& icon = stock[n];
    if (!icon) {
        // Qt must be running before the application's style can be asked for a picture.
        kazwin::EnsureQt();
        int size = GetSystemMetrics(SM_CXICON);
        QImage img = QApplication::style()->standardIcon(sp).pixmap(size, size).toImage();
        if (img.isNull()) { // a style without the picture: a plain question mark
            img = QImage(size, size, QImage::Format_ARGB32);
            img.fill(Qt::transparent);
            QPainter p(&img);
            p.setPen(Qt::blue);
            QFont f = p.font();
            f.setPixelSize(size - 4);
            f.setBold(true);
            p.setFont(f);
            p.drawText(img.rect(), Qt::AlignCenter, "?");
        }
        icon = new HICON__{img.convertToFormat(QImage::Format_ARGB32), true};
    }
    return icon;
}

bool DestroyIcon(HICON icon) {
    if (!icon || reinterpret_cast<uintptr_t>(icon) == 1) return false;
    // Stock icons stay in LoadIcon's caches, so destroying one succeeds without freeing it.
    if (!icon->Stock) delete icon;
    return true;
}

// Null and 1 give a shared empty image. Otherwise the reference holds as long as the icon does.
const QImage& IconImage(HICON icon) {
    static const QImage none;
    return icon && reinterpret_cast<uintptr_t>(icon) != 1 ? icon->Image : none;
}

bool DrawIcon(TDC& dc, int x, int y, HICON icon) {
    const QImage& img = IconImage(icon);
    if (!dc.GetPainter() || img.isNull()) return false;
    dc.GetPainter()->drawImage(QPoint(x, y), img);
    return true;
}
