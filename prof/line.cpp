// The line profile: lines, behaviours, mail events, handshakes, common handshake settings and EMSI
// system names. Every operation runs under the profile lock, sub-records under a nested one.
#include "prof/line.h"

#include "util/langtrans.h"

namespace {

const TFlagWord<TMailOptions> kMailType[] = {
    {"netOnly", &TMailOptions::NetOnly},       {"crashOnly", &TMailOptions::CrashOnly},
    {"pickMail", &TMailOptions::PickMail},     {"allowPick", &TMailOptions::AllowPick},
    {"acceptFreq", &TMailOptions::AcceptFreq}, {"pickFreq", &TMailOptions::PickFreq},
};

const TFlagWord<TCommonHandshakeOptions> kProtocols[] = {
    {"ZedZip", &TCommonHandshakeOptions::ZedZip},       {"ZedZap", &TCommonHandshakeOptions::ZedZap},
    {"DirectZap", &TCommonHandshakeOptions::DirectZap}, {"FTS0001", &TCommonHandshakeOptions::Fts0001},
    {"YOOHOO", &TCommonHandshakeOptions::YooHoo},       {"EMSI", &TCommonHandshakeOptions::Emsi},
};

const TIntString kHandshakeTypes[] = {{0, "Client application, e.g. Windows based BBS"},
                                      {1, "ANSI terminal caller (human caller)"},
                                      {2, "Modem connect string, e.g. FAX or VOICE"},
                                      {0, nullptr}};
const TIntString kActions[] = {{0, ""},
                               {1, "Start program, wait for program to close"},
                               {6, "Start program, wait for DDE 'closed' command"},
                               {5, "Send files to ANSI caller"},
                               {3, "Disconnect"},
                               {0, nullptr}};
const TIntString kFileProtocols[] = {{0, ""},
                                     {13, "ZedZip (Zmodem with 1K buffer)"},
                                     {12, "ZedZap (Zmodem with up to 8K blocks)"},
                                     {11, "DirectZap (Zmodem with only ZDLE encoded)"},
                                     {0, nullptr}};
const TIntString kFastTypes[] = {{0, "Human callers not allowed"},
                                 {1, "Send 'Hello' greeting file"},
                                 {2, "Start 'Fast handshake' immediately"},
                                 {0, nullptr}};
const TIntString kShowStates[] = {{1, "Normal"},    {4, "Normal not active"},
                                  {2, "Minimized"}, {7, "Minimized not active"},
                                  {3, "Maximized"}, {0, nullptr}};
const TIntString kPortTypes[] = {{0, "No port handle required (close port)"},
                                 {1, "16-bit application (Windows 3.1)"},
                                 {2, "32-bit application (Windows 95 / NT)"},
                                 {0, nullptr}};

// An empty text field reads as the record's own tag.
template <unsigned N> void DefaultToTag(char (&field)[N], const char* tag) {
    if (!*field) szcopy(field, tag, N);
}

} // namespace

// ---- record helpers

const TIntString* TExtProgramOptions::GetShowStateTable() {
    return kShowStates;
}
const TIntString* TExtProgramOptions::GetPortTypeTable() {
    return kPortTypes;
}
void TExtProgramOptions::ValidateShowState() {
    ShowState = ValidateValue(kShowStates, ShowState);
}
void TExtProgramOptions::ValidatePortType() {
    PortType = ValidateValue(kPortTypes, PortType);
}

void GetExtProgram(TProfile& p, const char* s, const TExtProgramKeys& keys, TExtProgramOptions& o) {
    GetPathText(p, s, keys.Program, o.Program); // a cut command would run another program
    o.ShowState = GetInt16(p, s, keys.ShowState);
    o.ValidateShowState();
    o.PortType = GetInt16(p, s, keys.PortType);
    o.ValidatePortType();
}

void WriteExtProgram(TProfile& p, const char* s, const TExtProgramKeys& keys, const TExtProgramOptions& o) {
    p.WriteString(s, keys.Program, o.Program);
    p.WriteInt(s, keys.ShowState, o.ShowState);
    p.WriteInt(s, keys.PortType, o.PortType);
}

const TIntString* THandshakeOptions::GetHandshakeTypeTable() {
    return kHandshakeTypes;
}
const TIntString* THandshakeOptions::GetActionTable() {
    return kActions;
}
const TIntString* THandshakeOptions::GetFileProtocolTable() {
    return kFileProtocols;
}
void THandshakeOptions::ValidateHandshakeType() {
    Type = ValidateValue(kHandshakeTypes, Type);
}
void THandshakeOptions::ValidateAction() {
    Action = ValidateValue(kActions, Action);
}
void THandshakeOptions::ValidateFileProtocol() {
    FileProtocol = ValidateValue(kFileProtocols, FileProtocol);
}
void THandshakeOptions::ValidateOptions() {
    ValidateLineTags(HandshakeLine);
}

void THandshakeOptions::SetData(const char* tag, const char* name, const char* fingerprint, const char* ping,
                                TAction action, const char* program) {
    *this = THandshakeOptions{};
    szcopy(Tag, tag, sizeof Tag);
    szcopy(Name, name, sizeof Name);
    szcopy(Fingerprint, fingerprint, sizeof Fingerprint);
    szcopy(CustomPing, ping, sizeof CustomPing);
    szcopy(ExtProgram.Program, program, sizeof ExtProgram.Program);
    HandshakeEnabled = 1;
    Type = Detect;
    Action = int16_t(action);
}

const char* THandshakeOptions::GetShortString(THandshakeType type) const {
    static const char* const names[] = {"Client", "Ansi", "Connect", "Detect"};
    unsigned t = unsigned(type);
    return t < 4 ? names[t] : "?";
}

const char* THandshakeOptions::GetShortString(TAction action) const {
    static const char* const names[] = {"none",      "ExecuteWait", "Execute", "Disconnect", "4?",
                                        "SendFiles", "6?",          "7?",      "8?",         "9?"};
    unsigned a = unsigned(action);
    return a < 10 ? names[a] : "?";
}

const TIntString* TCommonHandshakeOptions::GetFastTypeTable() {
    return kFastTypes;
}
void TCommonHandshakeOptions::ValidateFastType() {
    FastType = ValidateValue(kFastTypes, FastType);
}

// ---- the profile

TLineProfile::TLineProfile(TLogWrite& log, TProfileFullPath& path, const char* name)
    : TSmartProfile(log, path, name ? name : DefaultProfileName()) {
    CurrentLine.Set(Line(), "@");
    CurrentEvent.Set(Event(), "@");
    CurrentHandshake.Set(Handshake(), "@");
    CurrentBehave.Set(Behave(), "@");
}

void TLineProfile::GetData(TLineOptions& o, const char* tag) {
    TLockProfile lock(*this);
    GetTagName(*this, Line(), CurrentLine, tag, o.Tag, sizeof o.Tag, o.Name, sizeof o.Name);
    const char* s = CurrentLine.Section;
    GetText(*this, s, LineBehave(), o.LineBehave);
    DefaultToTag(o.LineBehave, o.Tag);
    GetText(*this, s, LineModem(), o.LineModem);
    DefaultToTag(o.LineModem, o.Tag);
    GetText(*this, s, Phone(), o.Phone);
    o.ModemSpeed = int32_t(GetLong(s, ModemSpeed()));
    GetText(*this, s, Flags(), o.Flags);
    GetPathText(*this, s, ComPort(), o.ComPort);
    o.Speed = int32_t(GetLong(s, Speed()));
    GetText(*this, s, LineNlFilter(), o.NlFlags);
    ValidateNodelistFilter(o.NlFlags);
    GetText(*this, s, FlagPrefix2(), o.FlagPrefix2);
    ValidateNodelistFilter(o.FlagPrefix2);
    o.UseFossil = GetInt16(*this, s, UseFossil());
    o.FossilId = GetInt16(*this, s, FossilId());
    GetData(o.Answer);
    o.QuickDial = GetInt16(*this, s, QuickDial());
    o.HoldAllMail = GetInt16(*this, s, HoldAllMail());
    o.LineAutoAnswer = GetInt16(*this, s, LineAutoAnswer());
}

void TLineProfile::WriteData(TLineOptions& o) {
    TLockProfile lock(*this);
    if (!WriteTagName(*this, Line(), CurrentLine, o.Tag, sizeof o.Tag, o.Name, GetLog())) return;
    const char* s = CurrentLine.Section;
    WriteString(s, LineBehave(), o.LineBehave);
    WriteString(s, LineModem(), o.LineModem);
    WriteString(s, Phone(), o.Phone);
    WriteLong(s, ModemSpeed(), o.ModemSpeed);
    WriteString(s, Flags(), o.Flags);
    WriteString(s, ComPort(), o.ComPort);
    WriteLong(s, Speed(), o.Speed);
    ValidateNodelistFilter(o.NlFlags);
    WriteString(s, LineNlFilter(), o.NlFlags);
    ValidateNodelistFilter(o.FlagPrefix2);
    WriteString(s, FlagPrefix2(), o.FlagPrefix2);
    WriteInt(s, UseFossil(), o.UseFossil);
    WriteInt(s, FossilId(), o.FossilId);
    WriteData(o.Answer);
    WriteInt(s, QuickDial(), o.QuickDial);
    WriteInt(s, HoldAllMail(), o.HoldAllMail);
    WriteInt(s, LineAutoAnswer(), o.LineAutoAnswer);
}

void TLineProfile::GetData(TAnswerOptions& o) {
    TLockProfile lock(*this);
    const char* s = CurrentLine.Section;
    o.AnswerRing = GetInt16(*this, s, AnswerRing());
    o.AnswerTimeout = GetInt16(*this, s, AnswerTimeout());
    if (!o.AnswerTimeout) o.AnswerTimeout = 60;
    o.DialTimeout = GetInt16(*this, s, DialTimeout());
    if (!o.DialTimeout) o.DialTimeout = 60;
    o.DialRings = GetInt16(*this, s, DialRings());
    o.InitDelay = GetInt16(*this, s, InitDelay());
}

void TLineProfile::WriteData(TAnswerOptions& o) {
    TLockProfile lock(*this);
    const char* s = CurrentLine.Section;
    WriteInt(s, AnswerRing(), o.AnswerRing);
    WriteInt(s, AnswerTimeout(), o.AnswerTimeout);
    WriteInt(s, DialTimeout(), o.DialTimeout);
    WriteInt(s, DialRings(), o.DialRings);
    WriteInt(s, InitDelay(), o.InitDelay);
}

void TLineProfile::GetData(TBehaveOptions& o, const char* tag) {
    TLockProfile lock(*this);
    GetTagName(*this, Behave(), CurrentBehave, tag, o.Tag, sizeof o.Tag, o.Name, sizeof o.Name);
    const char* s = CurrentBehave.Section;
    GetText(*this, s, MainAddress(), o.MainAddress);
    o.UseAka = GetInt16(*this, s, UseAka());
    GetText(*this, s, NodelistFlagsFilter(), o.NlFlags);
    ValidateNodelistFilter(o.NlFlags);
    o.EventRescanOutbound = GetInt16(*this, s, EventRescanOutbound());
    o.AutoAnswer = GetInt16(*this, s, AutoAnswer());
    o.MailOnly = GetInt16(*this, s, MailOnly());
    GetText(*this, s, BehaveHandshakes(), o.BehaveHandshakes);
    ValidateGroups(o.BehaveHandshakes);
    GetData(o.MailType);
    GetData(o.Dial);
}

void TLineProfile::WriteData(TBehaveOptions& o) {
    TLockProfile lock(*this);
    if (!WriteTagName(*this, Behave(), CurrentBehave, o.Tag, sizeof o.Tag, o.Name, GetLog())) return;
    const char* s = CurrentBehave.Section;
    WriteString(s, MainAddress(), o.MainAddress);
    WriteInt(s, UseAka(), o.UseAka);
    ValidateNodelistFilter(o.NlFlags);
    WriteString(s, NodelistFlagsFilter(), o.NlFlags);
    WriteInt(s, EventRescanOutbound(), o.EventRescanOutbound);
    WriteInt(s, AutoAnswer(), o.AutoAnswer);
    WriteInt(s, MailOnly(), o.MailOnly);
    WriteString(s, BehaveHandshakes(), o.BehaveHandshakes);
    WriteData(o.MailType);
    WriteData(o.Dial);
}

void TLineProfile::GetData(TMailOptions& o) {
    TLockProfile lock(*this);
    GetFlagList(*this, CurrentBehave.Section, MailType(), o, kMailType);
}

void TLineProfile::WriteData(TMailOptions& o) {
    TLockProfile lock(*this);
    WriteFlagList(*this, CurrentBehave.Section, MailType(), o, kMailType);
}

void TLineProfile::GetData(TDialOptions& o) {
    TLockProfile lock(*this);
    const char* s = CurrentBehave.Section;
    o.DialPause = GetInt16(*this, s, DialPause());
    o.DialTries = GetInt16(*this, s, DialTries());
    o.DialBusy = GetInt16(*this, s, DialBusy());
    o.DialNoconnect = GetInt16(*this, s, DialNoconnect());
    o.DialFailure = GetInt16(*this, s, DialFailure());
}

void TLineProfile::WriteData(TDialOptions& o) {
    TLockProfile lock(*this);
    const char* s = CurrentBehave.Section;
    WriteInt(s, DialPause(), o.DialPause);
    WriteInt(s, DialTries(), o.DialTries);
    WriteInt(s, DialBusy(), o.DialBusy);
    WriteInt(s, DialNoconnect(), o.DialNoconnect);
    WriteInt(s, DialFailure(), o.DialFailure);
}

void TLineProfile::GetData(TEventOptions& o, const char* tag) {
    TLockProfile lock(*this);
    GetTagName(*this, Event(), CurrentEvent, tag, o.Tag, sizeof o.Tag, o.Name, sizeof o.Name);
    const char* s = CurrentEvent.Section;
    GetText(*this, s, EventBehave(), o.EventBehave);
    DefaultToTag(o.EventBehave, o.Tag);
    o.Enabled = GetInt16(*this, s, Enabled());
    o.Level = GetInt16(*this, s, Level());
    GetText(*this, s, EventLine(), o.EventLine);
    ValidateLineTags(o.EventLine);
    GetText(*this, s, Time(), o.Time);
    o.Dynamic = GetInt16(*this, s, Dynamic());
    GetText(*this, s, MailTo(), o.MailTo);
    GetText(*this, s, Poll(), o.Poll);
    o.RunBeforeEvent = GetInt16(*this, s, RunBeforeEvent());
    o.RunAfterEvent = GetInt16(*this, s, RunAfterEvent());
    GetPathText(*this, s, CommandBeforeEvent(), o.CommandBeforeEvent);
    GetPathText(*this, s, CommandAfterEvent(), o.CommandAfterEvent);
}

void TLineProfile::WriteData(TEventOptions& o) {
    if (o.Level > 10000) o.Level = 10000;
    if (o.Level < 0) o.Level = 0;
    TLockProfile lock(*this);
    if (!WriteTagName(*this, Event(), CurrentEvent, o.Tag, sizeof o.Tag, o.Name, GetLog())) return;
    const char* s = CurrentEvent.Section;
    WriteString(s, EventBehave(), o.EventBehave);
    WriteInt(s, Enabled(), o.Enabled);
    WriteInt(s, Level(), o.Level);
    WriteString(s, EventLine(), o.EventLine);
    WriteString(s, Time(), o.Time);
    WriteInt(s, Dynamic(), o.Dynamic);
    WriteString(s, MailTo(), o.MailTo);
    WriteString(s, Poll(), o.Poll);
    WriteInt(s, RunBeforeEvent(), o.RunBeforeEvent);
    WriteInt(s, RunAfterEvent(), o.RunAfterEvent);
    WriteString(s, CommandBeforeEvent(), o.CommandBeforeEvent);
    WriteString(s, CommandAfterEvent(), o.CommandAfterEvent);
}

void TLineProfile::GetData(THandshakeOptions& o, const char* tag) {
    TLockProfile lock(*this);
    o = THandshakeOptions{};
    GetTagName(*this, Handshake(), CurrentHandshake, tag, o.Tag, sizeof o.Tag, o.Name, sizeof o.Name);
    const char* s = CurrentHandshake.Section;
    o.HandshakeEnabled = GetInt16(*this, s, HandshakeEnabled());
    GetText(*this, s, HandshakeLine(), o.HandshakeLine);
    ValidateLineTags(o.HandshakeLine);
    GetText(*this, s, HandshakeGroup(), o.HandshakeGroup);
    ValidateGroups(o.HandshakeGroup);
    o.Type = GetInt16(*this, s, HandshakeType());
    o.ValidateHandshakeType();
    o.Action = GetInt16(*this, s, Action());
    o.ValidateAction();
    o.FileProtocol = GetInt16(*this, s, FileProtocol());
    o.ValidateFileProtocol();
    GetText(*this, s, Fingerprint(), o.Fingerprint);
    GetText(*this, s, CustomPing(), o.CustomPing);
    GetText(*this, s, LoadingText(), o.LoadingText);
    o.ActionPause = GetInt16(*this, s, ActionPause());
    o.ReopenPause = GetInt16(*this, s, ReopenPause());
    GetData(o.ExtProgram);
    o.ValidateOptions();
}

void TLineProfile::WriteData(THandshakeOptions& o) {
    TLockProfile lock(*this);
    if (!WriteTagName(*this, Handshake(), CurrentHandshake, o.Tag, sizeof o.Tag, o.Name, GetLog())) return;
    const char* s = CurrentHandshake.Section;
    WriteInt(s, HandshakeEnabled(), o.HandshakeEnabled);
    WriteString(s, HandshakeLine(), o.HandshakeLine);
    WriteString(s, HandshakeGroup(), o.HandshakeGroup);
    WriteInt(s, HandshakeType(), o.Type);
    WriteInt(s, Action(), o.Action);
    WriteInt(s, FileProtocol(), o.FileProtocol);
    WriteString(s, Fingerprint(), o.Fingerprint);
    WriteString(s, CustomPing(), o.CustomPing);
    WriteString(s, LoadingText(), o.LoadingText);
    WriteInt(s, ActionPause(), o.ActionPause);
    WriteInt(s, ReopenPause(), o.ReopenPause);
    WriteData(o.ExtProgram);
}

void TLineProfile::GetData(TExtProgramOptions& o) {
    TLockProfile lock(*this);
    GetExtProgram(*this, CurrentHandshake.Section, {Program(), ShowState(), PortType()}, o);
}

void TLineProfile::WriteData(TExtProgramOptions& o) {
    TLockProfile lock(*this);
    WriteExtProgram(*this, CurrentHandshake.Section, {Program(), ShowState(), PortType()}, o);
}

void TLineProfile::GetData(TCommonHandshakeOptions& o) {
    TLockProfile lock(*this);
    const char* s = CommonHandshake();
    GetText(*this, s, TextEscTwice(), o.TextEscTwice);
    GetText(*this, s, TextMailOnly(), o.TextMailOnly);
    o.TimeoutEscTwice = GetInt16(*this, s, TimeoutEscTwice());
    o.TimeoutHuman = GetInt16(*this, s, TimeoutHuman());
    o.FastType = GetInt16(*this, s, FastType());
    o.ValidateFastType();
    GetText(*this, s, FastHandshake(), o.FastHandshake);
    GetFlagList(*this, s, EnabledProtocols(), o, kProtocols);
    if (!o.ZedZip && !o.ZedZap && !o.DirectZap) o.ZedZip = o.ZedZap = o.DirectZap = 1;
    if (!o.Fts0001 && !o.YooHoo && !o.Emsi) o.Emsi = 1;
    if (!*o.TextEscTwice)
        szcopy(o.TextEscTwice, TLangTrans("Press ESC twice (2 x ESC) for BBS..."), sizeof o.TextEscTwice);
    if (!*o.TextMailOnly)
        szcopy(o.TextMailOnly, TLangTrans("Mail only event - please hangup..."), sizeof o.TextMailOnly);
    if (!o.TimeoutEscTwice) o.TimeoutEscTwice = 30;
    if (!o.TimeoutHuman) o.TimeoutHuman = 60;
}

void TLineProfile::WriteData(TCommonHandshakeOptions& o) {
    TLockProfile lock(*this);
    const char* s = CommonHandshake();
    WriteString(s, TextEscTwice(), o.TextEscTwice);
    WriteString(s, TextMailOnly(), o.TextMailOnly);
    WriteInt(s, TimeoutEscTwice(), o.TimeoutEscTwice);
    WriteInt(s, TimeoutHuman(), o.TimeoutHuman);
    WriteInt(s, FastType(), o.FastType);
    WriteString(s, FastHandshake(), o.FastHandshake);
    WriteFlagList(*this, s, EnabledProtocols(), o, kProtocols);
}

void TLineProfile::GetData(TEmsiSystemOptions& o, const char* tag) {
    GetEntry(*this, EmsiSystem(), o, tag);
}

void TLineProfile::WriteData(TEmsiSystemOptions& o) {
    WriteEntry(*this, EmsiSystem(), o, GetLog());
}
