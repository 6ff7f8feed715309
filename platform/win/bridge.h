// Inside the layer: the Qt widget that draws a TWindow and forwards its events, and the event
// filter that forwards the events of Qt's own controls to their TWindow.
#pragma once
#include "platform/win/window.h"
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace kazwin {

class TWidgetBridge {
public:
    // Offers a Qt event to the window's handlers; true when a handler took it.
    static bool Deliver(TWindow* wnd, QObject* target, QEvent* e, bool ownWidget);
    static void PaintEvent(TWindow* wnd, QWidget* widget, QEvent* e);
    static void SetErasePending(TWindow* wnd) { wnd->ErasePending = true; }
    static void NoteGeometry(TWindow* wnd);
    static void SizeChanged(TWindow* wnd);
};

// The widget of a plain window.
class KWidget : public QWidget {
public:
    KWidget(TWindow* owner, QWidget* parent);
    TWindow* Owner;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
};

// Forwards the input events of a Qt control (or of an outer frame) to its window.
class KFilter : public QObject {
public:
    KFilter(TWindow* owner, QObject* parent, bool outer) : QObject(parent), Owner(owner), Outer(outer) {}
    TWindow* Owner;
    bool Outer;
    bool eventFilter(QObject* obj, QEvent* e) override;
};

// Windows whose object is to be deleted once the event that closed them is done.
void CondemnWindow(TWindow* wnd);

// Runs the enabler against the receiver's chain; unhandled commands are enabled only when some window
// of the chain has a handler.
void RunEnabler(TWindow* receiver, TCommandEnabler& ce);

// True while a window is drawn into a picture (GrabPng): every paint then erases first.
extern bool gGrabbing;

// The observer of paints (testing.h).
void NotePaint(TWindow* wnd, const TRect& rect, bool erase);

} // namespace kazwin
