// The application object and the coupling of Qt to the process's event loop.
#include "platform/win/application.h"
#include "platform/process.h"
#include "platform/win/ansi.h"
#include "platform/win/frame.h"
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {
TApplication* gApp = nullptr;
QSocketNotifier* gNotifier = nullptr;
QTimer* gDeadline = nullptr;
bool gInWaitHook = false;
bool gInPeekHook = false;
bool gServeTop = false; // the pump Serve starts follows a Qt event: its peek hook need not serve Qt again
bool gServing = false;
bool gQuitPending = false;
int gQuitCode = 0;

void Rearm() {
    if (!gDeadline) return;
    int64_t t = kazplat::NextTimeout();
    if (t < 0)
        gDeadline->stop();
    else
        gDeadline->start(int(t > (1 << 30) ? (1 << 30) : t));
}

// Serves the loop from Qt: everything ready now, then the deadline again.
void Serve() {
    if (gInWaitHook || gInPeekHook || gServing) return;
    gServing = true;
    gServeTop = true;
    kazplat::DispatchPending();
    gServeTop = false;
    gServing = false;
    Rearm();
}

QtMessageHandler gQtHandler = nullptr;

// The offscreen platform says "This plugin does not support raise()" (and propagateSizeHints(),
// grabWindow(), ...) for calls that simply mean nothing without a screen: noise on a headless start.
void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && text.startsWith("This plugin does not support ") && !kazwin::HasDisplay())
        return;
    if (gQtHandler)
        gQtHandler(type, context, text);
    else
        fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

void RunIdle() {
    if (TApplication* app = TApplication::GetApplicationObject()) app->IdleAction(0);
}
} // namespace

namespace kazwin {

bool HasDisplay() {
    QString p = QGuiApplication::platformName();
    return p != "offscreen" && p != "minimal";
}

void EnsureQt() {
    if (!QCoreApplication::instance()) {
        const char* qpa = getenv("QT_QPA_PLATFORM");
        if ((!qpa || !*qpa) && !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        gQtHandler = qInstallMessageHandler(FilterQtMessages);
        static int argc = 1;
        static char name[] = "kazorin";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QFont f("DejaVu Sans");
        f.setPixelSize(12);
        QApplication::setFont(f);
        QApplication::setQuitOnLastWindowClosed(false);
        if (HasDisplay()) {
            auto previous = kazplat::SetMessageBoxResponder(nullptr);
            if (previous)
                kazplat::SetMessageBoxResponder(previous); // someone answers already
            else
                InstallMessageBoxes();
        }
    }
    if (!gNotifier) {
        gNotifier = new QSocketNotifier(kazplat::WakeupFd(), QSocketNotifier::Read);
        QObject::connect(gNotifier, &QSocketNotifier::activated, [] { Serve(); });
        gDeadline = new QTimer;
        gDeadline->setSingleShot(true);
        QObject::connect(gDeadline, &QTimer::timeout, [] { Serve(); });
        // Blocking waits of the loop wait in Qt, so windows keep being drawn and answered meanwhile.
        // WM_QUIT, from PostQuitMessage anywhere in the program, ends the message loop.
        kazplat::AddThreadMessageProc([](HWND, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
            if (msg == WM_CLOSE) { // the program is asked to close (SIGTERM): its main window closes as usual
                TApplication* app = TApplication::GetApplicationObject();
                if (app && app->GetMainWindow() && app->GetMainWindow()->IsWindow())
                    app->GetMainWindow()->EvClose();
                else
                    PostQuitMessage(0); // no window to ask: a running message loop ends
                return 0;
            }
            if (msg == WM_QUIT) {
                gQuitPending = true;
                gQuitCode = int(wp);
                if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance()) d->wakeUp();
            }
            return 0;
        });
        kazplat::SetWaitHook([](int64_t timeoutMs) {
            gInWaitHook = true;
            QTimer wake;
            wake.setSingleShot(true);
            if (timeoutMs >= 0) wake.start(int(timeoutMs > (1 << 30) ? (1 << 30) : timeoutMs));
            QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance();
            if (d) d->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            gInWaitHook = false;
        });
        // Pumps that only poll (PeekMessage in a loop) serve the waiting Qt events first; the loop's own
        // messages are left to the pump, as a peek without removal must run none of them.
        kazplat::SetPeekHook([] {
            if (gServeTop) {
                gServeTop = false;
                return;
            }
            QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance();
            if (!d) return;
            gInPeekHook = true;
            QCoreApplication::sendPostedEvents();
            d->processEvents(QEventLoop::AllEvents);
            gInPeekHook = false;
        });
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [] {
            Rearm();
            RunIdle();
        });
        Rearm();
    }
}

bool QuitPending() {
    return gQuitPending;
}

// A real box for a person to answer.
void InstallMessageBoxes() {
    kazplat::SetMessageBoxResponder([](const kazplat::TMessageBoxRequest& r) -> int {
        QMessageBox box;
        box.setWindowTitle(ToQt(r.caption));
        box.setText(ToQt(r.text));
        switch (r.type & MB_ICONMASK) {
        case MB_ICONHAND:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONEXCLAMATION:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONASTERISK:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
        }
        std::map<QAbstractButton*, int> ids;
        for (int id : r.buttons) {
            QAbstractButton* b =
                box.addButton(ToQt(kazplat::MessageBoxButtonName(id)), QMessageBox::AcceptRole);
            ids[b] = id;
            if (id == r.defaultAnswer) box.setDefaultButton(static_cast<QPushButton*>(b));
        }
        if (TWindow* o = TWindow::FromHandle(r.owner))
            if (o->GetWidget()) box.setParent(o->GetWidget()->window(), Qt::Dialog);
        box.exec();
        auto it = ids.find(box.clickedButton());
        return it == ids.end() ? 0 : it->second;
    });
}

void RunModalLoop(const std::function<bool()>& done) {
    EnsureQt();
    while (!done()) {
        Serve();
        if (done()) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    Rearm();
}

} // namespace kazwin

TApplication::TApplication(const char* name) : TModule(name) {
    kazwin::EnsureQt();
    if (!gApp) gApp = this;
}

TApplication::TApplication(const char* name, TModule*& gModule) : TApplication(name) {
    gModule = this;
}

TApplication::~TApplication() {
    if (MainWindow) {
        TFrameWindow* w = MainWindow;
        MainWindow = nullptr;
        delete w;
    }
    if (gApp == this) gApp = nullptr;
}

TApplication* TApplication::GetApplicationObject() {
    return gApp;
}

void TApplication::InitInstance() {
    InitMainWindow();
    if (MainWindow) {
        MainWindow->Create();
        MainWindow->Show(nCmdShow);
        // Another program closes this one with SIGTERM (PostAppMessage WM_CLOSE): the main window is
        // closed the usual way, its CanClose may refuse.
        kazplat::CloseOnTerminate(nullptr);
    }
}

void TApplication::InitMainWindow() {
    if (!MainWindow) SetMainWindow(new TFrameWindow(nullptr, GetName()));
}

int TApplication::Run() {
    InitApplication();
    InitInstance();
    return MessageLoop();
}

int TApplication::MessageLoop() {
    gQuitPending = false;
    kazwin::RunModalLoop([] { return gQuitPending; });
    gQuitPending = false;
    ExitCode = gQuitCode;
    return ExitCode;
}

bool TApplication::PumpWaitingMessages() {
    kazwin::EnsureQt();
    bool any = kazplat::DispatchPending() > 0;
    QCoreApplication::sendPostedEvents();
    if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance())
        any = d->processEvents(QEventLoop::AllEvents) || any;
    Rearm();
    return any;
}

bool TApplication::IdleAction(long idleCount) {
    if (InIdle || !MainWindow || !MainWindow->IsWindow()) return false;
    InIdle = true;
    bool more = MainWindow->IdleAction(idleCount);
    InIdle = false;
    return more;
}

bool TApplication::CanClose() {
    return !MainWindow || MainWindow->CanClose();
}

void TApplication::SetMainWindow(TFrameWindow* window) {
    MainWindow = window;
}

void TApplication::PostQuit(int exitCode) {
    ::PostQuitMessage(exitCode);
}
