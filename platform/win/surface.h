// Window surfaces: the pixels of a window that is drawn outside its paints (through a client
// device context). Such a window keeps an image of what it shows; its paints draw the invalid
// part into the image and every paint copies the image to the screen, so a drawing made between
// paints (an exclusive-or drag rectangle, say) shows at once and stays until drawn over, as it
// would on a screen that keeps its pixels. Windows never drawn that way have no surface.
#pragma once
#include "platform/win/wintypes.h"

class QImage;
class QPaintEvent;
class QWidget;
class TWindow;

namespace kazwin {

// The window's surface, made from what the window shows now on first use; null without a widget.
QImage* EnsureSurface(TWindow* wnd);
bool HasSurface(const TWindow* wnd);
// The client DC drew on the surface: the screen shows it at the next round of the loop.
void SurfaceDrawn(TWindow* wnd);
// A paint of a window with a surface: the invalid part of the event's region is painted into the
// surface, then the region is copied to the widget. False for windows without one.
bool PaintSurfaced(TWindow* wnd, QWidget* widget, QPaintEvent* e, bool erase, const TColor& bkgnd);
// Invalidation and pixel scrolling of a window with a surface; nothing (false) without one.
void SurfaceInvalidate(const TWindow* wnd, const TRect& rect);
bool SurfaceScroll(TWindow* wnd, int dx, int dy, const TRect& area);
void DropSurface(const TWindow* wnd);

} // namespace kazwin
