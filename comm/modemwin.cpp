// The "Modem response" log: its lines for the view and the command of its control window.
#include "comm/modemwin.h"

#include "comm/modem.h"
#include "platform/msgbox.h"
#include "util/langtrans.h"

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
