// The session door: its making, the line options and protocol objects it reads, its toggles and
// its information lines. The line link, the state machine and calls, the handshakes and mail
// session, and the external programs each have a file of their own (session/door*.cpp).
#include "session/door.h"

#include "prof/debug.h"
#include "prof/zaz.h"
#include "session/doorwaits.h"
#include "session/protocols.h"

#include "platform/clock.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <utility>

namespace kazdoor {

namespace {

const char* const StateTexts[StateCount] = {
    "*** StateNone ***",
    "Port closed",
    "Port opened",
    "Temporary closed",
    "*** StateModem ***",
    "*** StateModemInitialize ***",
    "*** StateModemReady ***",
    "*** Deinit ***",
    "*** StateModemDial ***",
    "*** StateModemAnswer ***",
    "*** StateModemConnected ***",
    "Session handshake",
    "Human caller online",
    "Kazorin BBS",
    "External application active",
    "EMSI handshake",
    "Zmodem ail session",
    "Sending files to ANSI caller",
    "FTS-0001 outbound mail session",
    "FTS-0001 inbound mail session",
    "*** StateN ***",
};

} // namespace

std::string DoorTimeText() {
    char buf[40];
    std::time_t t = std::time(nullptr);
    std::strftime(buf, sizeof buf, "%d %b %Y %H:%M:%S", std::localtime(&t));
    return buf;
}

const char* StateText(int s) {
    return s >= 0 && s < StateCount ? StateTexts[s] : "";
}

TTolvernDoor::TTolvernDoor(const char* service, const TDoorLine& line, TDoorPort& port, TLogWrite& log,
                           TDoorSite site)
    : TDdeClient(service, kazlink::Topic, CF_TEXT), line(line), port(port), log(log), site(std::move(site)),
      item(1, line.letter) {
    ArmCallTimer(uint64_t(line.dialPause) * 1000);
    callTimerRun = line.dialPause <= 0;
}

TTolvernDoor::~TTolvernDoor() {
    // Whoever watched the information lines may be gone already.
    setInfoLine = [](int, const std::string&) {};
    CloseLine(0);
}

uint64_t TTolvernDoor::Now() const {
    return kazplat::TickCount();
}

void TTolvernDoor::ArmCallTimer(uint64_t ms) {
    callStarted = Now();
    callTimeout = ms;
    callDeadline = ms ? callStarted + ms : 0;
}

void TTolvernDoor::Trace(const char* format, ...) {
    if (6 > TLogWrite::GetBasicLogLevel()) return;
    va_list args;
    va_start(args, format);
    log.VPrintf(*log.basicLevels[6], format, args);
    va_end(args);
}

// ---- toggles

// Only the one key is written, so the rest of the line's record stays as stored.
void TTolvernDoor::WriteLineKey(const char* key, int value) {
    if (profiles && profiles->line) {
        TProfileTag section;
        const char tag[2] = {line.letter, 0};
        section.Set(TLineProfile::Line(), tag);
        profiles->line->WriteInt(section.Section, key, value);
    }
    site.writeLineKey(key, value);
}

void TTolvernDoor::ToggleAutoAnswer() {
    line.autoAnswer = !line.autoAnswer;
    config.line.LineAutoAnswer = int16_t(line.autoAnswer);
    WriteLineKey("LineAutoAnswer", line.autoAnswer);
}

void TTolvernDoor::ToggleQuickDial() {
    line.quickDial = !line.quickDial;
    config.line.QuickDial = int16_t(line.quickDial);
    WriteLineKey("QuickDial", line.quickDial);
    CheckCanCall();
}

void TTolvernDoor::ToggleHoldAllMail() {
    line.holdAllMail = !line.holdAllMail;
    config.line.HoldAllMail = int16_t(line.holdAllMail);
    WriteLineKey("HoldAllMail", line.holdAllMail);
    CheckCanCall();
}

// ---- the door's own protocol objects and options

void TTolvernDoor::UseProtocols(const TDoorConfig& c, TLogSendFilesBase* sendLog,
                                TLogReceiveFilesBase* receiveLog) {
    config = c;
    if (!protocols) protocols = std::make_unique<TDoorProtocols>(*this, port, log, sendLog, receiveLog);
    protocols->SetConfig(config);
    if (!config.logDir.empty()) emsiDataPath = config.logDir + "/emsidata.x";
    port.OptionsChanged(config);
}

void TTolvernDoor::SetProfiles(const TDoorProfiles& p) {
    profiles = std::make_unique<TDoorProfiles>(p);
    ReadOptions();
}

bool TTolvernDoor::ReadOptions() {
    if (!profiles) return !line.port.empty() && !line.modem.empty();
    TDoorConfig c;
    bool ok = ReadDoorOptions(*profiles, line.letter, behaviour, line, c);
    UseProtocols(c, profiles->sendLog, profiles->receiveLog);
    return ok;
}

bool ReadDoorOptions(const TDoorProfiles& p, char letter, const std::string& behaviour, TDoorLine& line,
                     TDoorConfig& c) {
    c.lineProfile = p.line;
    c.nodes = p.nodes;
    c.akas = p.akas;
    c.nodelist = p.nodelist;
    c.logDir = p.logDir;
    c.tempDir = p.tempDir;
    c.toolsDir = p.toolsDir;
    const TDebugOptions& debug = TDebugOptions::GetDebugOptions();
    c.debugComm = p.debugComm || debug.CommTxRx || debug.Handshake || debug.ZmHeader || debug.ZmData;
    if (p.mailer) p.mailer->GetData(c.system);
    const char tag[2] = {letter, 0};
    if (p.line) {
        p.line->GetData(c.line, tag);
        p.line->GetData(c.behave, behaviour.empty() ? c.line.LineBehave : behaviour.c_str());
        p.line->GetData(c.common);
    }
    if (p.modem && c.line.LineModem[0]) p.modem->GetData(c.modem, c.line.LineModem);
    line.letter = letter;
    line.tag = c.line.Tag[0] ? c.line.Tag : tag;
    line.port = c.line.ComPort;
    line.modem = c.line.LineModem;
    line.autoAnswer = c.line.LineAutoAnswer;
    line.quickDial = c.line.QuickDial;
    line.holdAllMail = c.line.HoldAllMail;
    line.behaveAutoAnswer = c.behave.AutoAnswer;
    line.modemAnswers = c.modem.ModemAnswers;
    line.dialPause = c.behave.Dial.DialPause;
    const TAnswerOptions& a = c.line.Answer;
    line.answerRings = a.AnswerRing > 0 ? a.AnswerRing : 1;
    line.answerTimeout = a.AnswerTimeout > 0 ? a.AnswerTimeout : long(Seconds(TWait::AnswerTimeout));
    line.dialTimeout = a.DialTimeout > 0 ? a.DialTimeout : long(Seconds(TWait::DialTimeout));
    if (p.line) {
        const std::string section = std::string(TLineProfile::Line()) + tag;
        const int limit = p.line->GetInt(section.c_str(), "SessionLimit", 0);
        line.sessionLimit = limit > 0 ? limit : long(Seconds(TWait::SessionLimit) / 60);
    }
    line.initInterval = a.InitDelay;
    line.useFossil = c.line.UseFossil;
    line.fossilId = c.line.FossilId;
    return !line.port.empty() && !line.modem.empty();
}

void TTolvernDoor::LineOptionsChanged() {
    TDoorLine old = line;
    long oldSpeed = config.line.Speed;
    ReadOptions();
    if (!IsModemReady()) return;
    if (old.port != line.port || oldSpeed != config.line.Speed) {
        CloseLine(0);
        OpenLine();
    } else {
        ModemInitialize();
    }
}

bool TTolvernDoor::IsTransferRunning() const {
    return protocols ? protocols->IsTransferRunning() : transferRunning();
}

void TTolvernDoor::DoSkipInboundFile() {
    if (protocols)
        protocols->SkipInboundFile();
    else if (transferRunning())
        skipInboundFile();
}

// ---- information lines

namespace {

std::string TimeText(uint64_t seconds) {
    char buf[32];
    unsigned long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h)
        std::snprintf(buf, sizeof buf, "%02lu:%02lu:%02lu", h, m, s);
    else
        std::snprintf(buf, sizeof buf, "%02lu:%02lu", m, s);
    return buf;
}

} // namespace

void TTolvernDoor::ShowCurrentState() {
    std::string text = GetStateString();
    if (text.size() > 98) text.resize(98);
    setInfoLine(InfoLineState, text);
    setInfoLine(InfoBehaviour, behaviour.empty() ? std::string(config.line.LineBehave) : behaviour);
}

void TTolvernDoor::UpdateStateTimerInfo(bool force) {
    uint64_t now = Now();
    if (!force && now / 1000 == lastInfoSecond) return;
    lastInfoSecond = now / 1000;
    uint64_t elapsed = (now - callStarted) / 1000;
    std::string text = TimeText(elapsed);
    if (callTimeout) {
        uint64_t remaining = callDeadline > now ? (callDeadline - now + 999) / 1000 : 0;
        text += " (" + (remaining ? TimeText(remaining) : std::string("---")) + ")";
    }
    setInfoLine(InfoTime, text);
}

void TTolvernDoor::ClearAllInfoLines() {
    UpdateStateTimerInfo(true);
    setInfoLine(InfoHandshake, "");
}

} // namespace kazdoor
