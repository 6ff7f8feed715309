// Window surfaces: images that keep the pixels of windows drawn through client device contexts.
#include "platform/win/surface.h"
#include "platform/win/bridge.h"
#include "platform/win/dc.h"
#include "platform/win/scroller.h"
#include "platform/win/window.h"
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QWidget>
#include <map>

namespace kazwin {
namespace {

// Keeps, for some windows, an image of their pixels and the region of it that is out of date.
// EnsureSurface creates the entry from the window's present look; from then on PaintSurfaced
// repaints only the stale part into the image and copies the image to the widget.
// SurfaceInvalidate and SurfaceScroll keep the stale region in step with the window, and
// DropSurface ends it all. The entries are keyed by window address.
struct TSurface {
    QImage Image;
    QRegion Dirty; // invalidated and not painted yet
};

std::map<const TWindow*, TSurface>& Surfaces() {
    static std::map<const TWindow*, TSurface> surfaces;
    return surfaces;
}

QRect Q(const TRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}

// Keeps the image the widget's size; a new area counts as invalid.
void Fit(TSurface& s, QWidget* w) {
    if (s.Image.size() == w->size()) return;
    // At least one pixel each way, because a QImage of zero size is null and cannot be painted on.
    QImage grown(w->size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    grown.fill(Qt::white);
    {
        QPainter p(&grown);
        p.drawImage(0, 0, s.Image);
    }
    s.Image = grown;
    // The whole image becomes stale, not just the added strip; the old pixels only bridge the time
    // until the next paint.
    s.Dirty = QRegion(0, 0, grown.width(), grown.height());
}

} // namespace

QImage* EnsureSurface(TWindow* wnd) {
    QWidget* w = wnd ? wnd->GetWidget() : nullptr;
    if (!w) return nullptr;
    auto it = Surfaces().find(wnd);
    if (it != Surfaces().end()) {
        Fit(it->second, w);
        return &it->second.Image;
    }
    // What the window shows now: drawn as a grab draws it (erasing first), without its children.
    QImage image(w->size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    image.fill(Qt::white);
    // The old value is put back rather than false, so a call made during a grab leaves the grab's
    // flag set.
    bool was = gGrabbing;
    gGrabbing = true;
    w->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    gGrabbing = was;
    // The entry is added only after the render: until then PaintSurfaced finds none and returns
    // false, so the window paints in the normal way. Dirty starts empty because the image is
    // current.
    TSurface& s = Surfaces()[wnd];
    s.Image = image;
    return &s.Image;
}

bool HasSurface(const TWindow* wnd) {
    return Surfaces().count(wnd) != 0;
}

// Dirty stays untouched, so the paint this asks for copies the drawing to the screen without
// painting over it.
void SurfaceDrawn(TWindow* wnd) {
    if (QWidget* w = wnd ? wnd->GetWidget() : nullptr) w->update();
}

bool PaintSurfaced(TWindow* wnd, QWidget* widget, QPaintEvent* e, bool erase, const TColor& bkgnd) {
    auto it = Surfaces().find(wnd);
    if (it == Surfaces().end()) return false;
    TSurface& s = it->second;
    Fit(s, widget);
    QRegion region = e->region();
    QRegion todo = region & s.Dirty;
    // Cleared before Paint runs, so that anything Paint itself invalidates stays marked for the
    // next event.
    s.Dirty -= region;
    if (!todo.isEmpty()) {
        QRect b = todo.boundingRect();
        TRect rect(b.x(), b.y(), b.x() + b.width(), b.y() + b.height());
        TPaintDC dc(&s.Image, rect);
        // The bounding rectangle can cover pixels that are still valid; the clip keeps drawings
        // there from being erased.
        dc.GetPainter()->setClipRegion(todo);
        if (erase && !(bkgnd == TColor::Transparent)) dc.FillRect(rect, TBrush(bkgnd));
        NotePaint(wnd, rect, erase);
        bool autoOrg = wnd->Scroller && wnd->Scroller->AutoOrg;
        // From here rect is in coordinates of the contents, so the fill and the note, which use
        // client coordinates, come first.
        if (autoOrg) wnd->Scroller->BeginView(dc, rect);
        wnd->Paint(dc, erase, rect);
        if (autoOrg) wnd->Scroller->EndView();
    }
    QPainter p(widget);
    for (const QRect& r : region)
        p.drawImage(r, s.Image, r);
    return true;
}

// Only marks the area; it is repainted when a paint event covers it.
void SurfaceInvalidate(const TWindow* wnd, const TRect& rect) {
    auto it = Surfaces().find(wnd);
    if (it != Surfaces().end()) it->second.Dirty += Q(rect);
}

bool SurfaceScroll(TWindow* wnd, int dx, int dy, const TRect& area) {
    auto it = Surfaces().find(wnd);
    QWidget* w = wnd->GetWidget();
    if (it == Surfaces().end() || !w) return false;
    TSurface& s = it->second;
    Fit(s, w);
    QRect a = Q(area) & s.Image.rect();
    if (a.isEmpty()) return true;
    // Move the pixels inside the area; what they leave is invalid, as is whatever was invalid before
    // at its new place.
    QImage copy = s.Image.copy(a);
    {
        QPainter p(&s.Image);
        p.setClipRect(a);
        p.drawImage(a.topLeft() + QPoint(dx, dy), copy);
    }
    QRegion moved = (s.Dirty & a).translated(dx, dy) & a;
    // Stale parts outside the area stay, those inside move along, and the uncovered strip is
    // added. With an area from 0 to 100 and dx -10, a stale 20 to 30 becomes 10 to 20, and 90 to
    // 100 becomes stale.
    s.Dirty = (s.Dirty - QRegion(a)) + moved + (QRegion(a) - QRegion(a.translated(dx, dy)));
    w->update(a);
    return true;
}

// Must run before the window's address can be reused, or a new window there would inherit the old
// image.
void DropSurface(const TWindow* wnd) {
    Surfaces().erase(wnd);
}

} // namespace kazwin
