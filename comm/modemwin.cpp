// The "Modem response" log: its lines for the view, and its control window (a thin view over the log:
// everything it does goes through the log's SendCommand).
#include "comm/modemwin.h"

#include "comm/modem.h"
#include "platform/msgbox.h"
#include "util/langtrans.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

TModemResponseLog::TModemResponseLog() : TLogWrite(NoTime) {}

TModemResponseLog::~TModemResponseLog() {
    if (modem) MessageBox(nullptr, "~TModemResponseLog() X", "modemwin", MB_OK);
}

int TModemResponseLog::PutOneLine(const TLogLevel& level, const char* text, unsigned len) {
    if (!level.enabled) return 0;
    std::string line;
    if (timeMode != NoTime) line = SetTimeString(level, timeMode);
    line.append(text ? text : "", text ? len : 0);
    textSize += line.size();
    lines.push_back(std::move(line));
    while (textSize > ViewTextSize && lines.size() > 1) {
        textSize -= lines.front().size();
        lines.pop_front();
        ++firstLine;
    }
    if (viewChanged) viewChanged();
    return 1;
}

void TModemResponseLog::SendCommand(const char* text) {
    if (!modem) return;
    char command[CommandSize];
    snprintf(command, sizeof command, "%s", text ? text : "");
    char label[CommandSize + 20];
    snprintf(label, sizeof label, TLangTrans("Command: %s"), command);
    modem->ResetScript(label);
    modem->SendScript(command);
}

// ---- TModemResponseData, TModemResponseWindow

TModemResponseData::TModemResponseData(TSmartViewOwner& owner, TModemResponseLog& l)
    : TSmartViewData(owner, 0), log(l) {}

int TModemResponseData::GetLine(long n, TSmartViewLine& line) {
    long i = n - log.GetFirstLine();
    const auto& lines = log.GetViewData();
    if (i < 0 || i >= long(lines.size())) return 0;
    line.text = lines[size_t(i)].c_str();
    line.length = uint16_t(std::min<size_t>(lines[size_t(i)].size(), 65535));
    return 1;
}

TModemResponseWindow::TModemResponseWindow(TZazFrameWindow& frame, TZazTabItemOwner* tab,
                                           TModemResponseLog& l)
    : TZazChildWindowOwner(frame, tab), TSmartViewOwner(static_cast<TZazChildWindowOwner&>(*this)), log(l),
      data(*this, l) {
    log.SetViewChanged([this] { LinesAddedScroll(); });
}

TModemResponseWindow::~TModemResponseWindow() {
    log.SetViewChanged(nullptr);
    CloseWindow(); // while the view's owner part still stands
}

TWindow* TModemResponseWindow::CreateClientWindow() {
    control = new TModemControlWindow(nullptr, log, *this);
    return control;
}

void TModemResponseWindow::NoteSetupWindow() {
    if (TZazChildWindow* child = GetChildWindow()) child->ZazSetIcon(nullptr, TResId(GetWindowId()));
}

// ---- TModemControlWindow

TModemControlWindow::TModemControlWindow(TWindow* parent, TModemResponseLog& l, TSmartViewOwner& viewOwner)
    : TWindow(parent, "modem control layout"), log(l) {
    view = new TSmartView(viewOwner, this);
    command = new TEdit(this, IdCommand, "AT^r", 0, 0, 100, 24, TModemResponseLog::CommandSize);
    send = new TButton(this, IdSend, TLangTrans("OK"), 0, 0, 48, 24, true);
    AddNotify(IdSend, BN_CLICKED, [this] { CmSend(); });
    AddCommand(IdSend, [this] { CmSend(); });
}

TModemControlWindow::~TModemControlWindow() = default;

void TModemControlWindow::SetupWindow() {
    TWindow::SetupWindow();
    TRect r = GetClientRect();
    Layout(r.Width(), r.Height());
}

void TModemControlWindow::EvSize(UINT sizeType, const TSize& size) {
    TWindow::EvSize(sizeType, size);
    Layout(size.cx, size.cy);
}

// The button 3 units in from the right and bottom edges, 24 by 12; the command line from 3 units in
// to 3 units left of the button, level with it; the view above, 3 units clear of the command line.
void TModemControlWindow::Layout(int w, int h) {
    if (!send->IsWindow()) return;
    const int u = Unit;
    int bw = 24 * u, bh = 12 * u;
    int bx = w - 3 * u - bw, by = h - 3 * u - bh;
    send->MoveWindow(bx, by, bw, bh);
    command->MoveWindow(3 * u, by, std::max(0, bx - 3 * u - 3 * u), bh);
    view->MoveWindow(0, 0, w, std::max(0, by - 3 * u));
}

void TModemControlWindow::CmSend() {
    if (!log.GetModem()) return;
    char text[TModemResponseLog::CommandSize] = {};
    command->GetText(text, sizeof text);
    log.SendCommand(text);
    command->SetFocus();
    command->SetSelection(0, -1);
}
