// The AreaFix processor: the request's password and switches, its command lines, links, rescans,
// lists and node settings, and the reply.
#include "tosser/areafix.h"

#include "app/abort.h"
#include "platform/codepage.h"
#include "prof/compress.h"
#include "tosser/tosser.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <strings.h>

namespace {

constexpr const char* Blanks = " \t";

bool NoCaseLess(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// Strips only spaces and tabs. The early return covers text that is empty or all blanks, where the
// positions below would be npos and not usable for substr.
std::string Strip(const std::string& s) {
    const size_t a = s.find_first_not_of(Blanks);
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(Blanks);
    return s.substr(a, b - a + 1);
}

// The first word and the rest of a text, both stripped.
void SplitWord(const std::string& text, std::string& word, std::string& rest) {
    // The stripped copy is taken before either output is written, so a caller may pass the same
    // string as text and rest, as the switch loop in CheckSubject does. With no blank in the text,
    // end is npos and the whole of it becomes the word.
    const std::string s = Strip(text);
    const size_t end = s.find_first_of(Blanks);
    word = s.substr(0, end);
    rest = end == std::string::npos ? "" : Strip(s.substr(end));
}

// Control characters would end up in nodes.ini and in the reply as they stand: they go.
std::string WithoutControls(const std::string& s) {
    std::string out;
    // The unsigned type matters: as signed values, national characters from 0x80 up would be
    // negative and fail the 0x20 test. Tabs stay because SplitWord treats them as blanks.
    for (unsigned char c : s)
        if (c == '\t' || (c >= 0x20 && c != 0x7f)) out += (char)c;
    return out;
}

const char* YesNo(int v) {
    return v ? "Yes" : "No";
}

} // namespace

// ---- helpers

bool GroupsIncluded(const char* groups, const char* in) {
    // True when each non-blank letter of the first list also occurs in the second, ignoring case.
    // "AB" is included in "ABC", "AD" is not. A '*' in the second list includes everything, and an
    // empty or null first list is included in anything, so an area without groups is available to
    // every node. Swapping the arguments changes the meaning.
    char a[30], b[30];
    szcopy(a, groups ? groups : "", sizeof a);
    szcopy(b, in ? in : "", sizeof b);
    if (strchr(b, '*')) return true;
    for (const char* p = a; *p; p++) {
        if (*p == ' ' || *p == '\t') continue;
        bool found = false;
        for (const char* q = b; *q && !found; q++)
            found = toupper((unsigned char)*q) == toupper((unsigned char)*p);
        if (!found) return false;
    }
    return true;
}

// A null pattern becomes an empty one, which matches nothing but an empty tag. Wild is worked out
// once here: Match then picks plain comparison or WildMatch by it, and the link and unlink
// commands use it to choose between one named area and a walk over the list.
TAreaPattern::TAreaPattern(const char* pattern) {
    szcopy(Pattern, pattern ? pattern : "", sizeof Pattern);
    Wild = strpbrk(Pattern, "*?") != nullptr;
}

namespace {
bool WildMatch(const char* p, const char* t) {
    // Iterative with one back-track point: linear enough for tags of 100 characters.
    const char* star = nullptr;
    // Where the text taken up by the last '*' ends for now. On a mismatch that '*' takes one
    // character more and matching restarts behind it. For "A*C" against "ABCC", the star first
    // takes nothing, then "B", and the C matches too early with text left over; it then takes "BC"
    // and the last C ends both strings.
    const char* resume = nullptr;
    while (*t) {
        if (*p == '*') {
            star = p++;
            resume = t;
        } else if (*p == '?' || (*p && toupper((unsigned char)*p) == toupper((unsigned char)*t))) {
            p++;
            t++;
        } else if (star) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up, so what is left of the pattern may only be stars, which match nothing
    // as well: "AB**" matches "AB", but "AB?" does not.
    while (*p == '*')
        p++;
    return !*p;
}
} // namespace

bool TAreaPattern::Match(const char* tag) const {
    if (!tag) return false;
    if (!Wild) return !strcasecmp(Pattern, tag);
    return WildMatch(Pattern, tag);
}

// Appends a text file to a message buffer with each line ending in a lone CR, whether the file
// uses LF or CR LF. If the file can't be opened, a line saying so goes into the buffer instead and
// the result is false.
bool AppendTextFile(TMemBuffer& out, const char* path, unsigned long limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        char line[400];
        snprintf(line, sizeof line, "Unable to open file: %s\r", path);
        out.PutBlock(line, strlen(line));
        return false;
    }
    std::string line;
    unsigned long taken = 0;
    // The limit is tested before a line is read and lines are not split, so the last one taken may
    // run past it. The extra 1 per line counts the newline that getline removes.
    while (taken < limit && std::getline(in, line)) {
        taken += line.size() + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line += '\r';
        out.PutBlock(line.data(), line.size());
    }
    return true;
}

// ---- the processor

TAreaFixProcessor::TAreaFixProcessor(TFidoTosser& tosser, TLongBuffer& reply)
    : TLogOwnerFido(tosser.GetLog()), T(tosser), Reply(reply), RescanMsg(tosser.GetLog()) {
    ResetRequest();
}

bool TAreaFixProcessor::IsAreaFixMessage(const TFidoMsg& msg) {
    // Our own replies are written by "AreaFix": one addressed back to us is never a request.
    return !strcasecmp(msg.Header.toUserName, "AreaFix") && strcasecmp(msg.Header.fromUserName, "AreaFix");
}

// Puts back the state of one request, so that nothing carries over from the message before:
// rights, node record, cached tags and rescan settings. Clearing NodeLoaded is what makes the next
// SetFixAddress call count as the sender's own, without permission checks.
void TAreaFixProcessor::ResetRequest() {
    Stop = Refused = 0;
    Node = TNodeOptions{};
    SenderNode = TNodeOptions{};
    NodeLoaded = SenderKnown = NodeKnown = 0;
    FixAddress = TAddress();
    FixText = FixAddress;
    ReplyFrom = ReplyTo = TAddress();
    ReplyToName[0] = 0;
    HelpSent = 0;
    AreasLoaded = false;
    NodeTagsLoaded = false;
    RescanMode = 0;
    RescanDays = 10;
    RescanMsgs = 100;
    OrderByGroup = 0;
    NewLinked = Unlinked = 0;
}

void TAreaFixProcessor::AddText(const char* text) {
    Reply.PutBlock(text, strlen(text));
}

// Formats one piece of the reply. What doesn't fit in 1023 characters is cut off, so long text
// belongs in AddText, which has no such limit. Text from the request must be passed as an
// argument, never as the format.
void TAreaFixProcessor::Add(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    AddText(line);
}

// Runs one request from T.Msg and answers it. CheckSubject must come first, as it loads the
// sender's record and checks the password; only then do the command lines run. Reply gathers the
// output of all steps and is turned into a netmail at the end, for refused requests too. The
// result is that of WriteNetmail.
bool TAreaFixProcessor::ProcessMessage() {
    ResetRequest();
    TFidoMsg& req = T.Msg;
    Reply.Empty();
    Reply.SetTextMode(TMemBuffer::Binary);
    Sender = req.Orig;
    SenderText = TAddressX(Sender);
    ReplyTo = req.Orig;
    ReplyFrom = req.Dest;
    szcopy(ReplyToName, req.Header.fromUserName, sizeof ReplyToName);
    const std::string subject = req.Header.subject;
    const std::string text(req.GetTextStart(), req.GetTextLength());

    // The names come from outside: no control character reaches the log or the reply.
    const std::string fromName = WithoutControls(req.Header.fromUserName);
    log.Printf("Processing AreaFix message from %s (%s).", fromName.c_str(), SenderText.GetString());
    Add("\rProcessing AreaFix message from %s (%s).\r", fromName.c_str(), SenderText.GetString());
    if (!CheckSubject()) {
        Refused = 1;
        // The word tried as password goes through other systems too: it is not shown.
        std::string word, rest;
        SplitWord(subject, word, rest);
        std::string shown = WithoutControls(subject);
        // A subject of "abc -Q" is shown as the mask followed by " -Q". A first word starting with
        // '-' is a switch and not a password try, so such a subject is shown as it is.
        if (!word.empty() && word[0] != '-') shown = std::string(Mask) + (rest.empty() ? "" : " " + rest);
        Add("\rMessage subject was: %s\r", WithoutControls(shown).c_str());
    } else if (ProcessCommands(text)) {
        // Settings such as names, passwords and pause are only changed in Node until this point.
        // When ProcessCommands returns false, changes made since the last save are dropped, while
        // area links were already stored one by one.
        SaveNode();
    }
    if (Refused) SendHelp();
    AddText("\r");
    log.Printf("Creating reply message to %s.", fromName.c_str());

    TZazTime date;
    req.Header.GetDateWritten(date);
    char when[24];
    date.GetTimeString(when, 1);
    char subj[100];
    snprintf(subj, sizeof subj,
             Refused ? "*** Re: Message to AreaFix dated %s ***" : "Re: Message to AreaFix dated %s", when);

    std::string body(Reply.GetPointer(Reply.GetReadMark()), Reply.GetUnread());
    // A message text holds at most 60000 bytes with its kludges: a longer reply is cut at a line.
    constexpr size_t Room = 56000;
    if (body.size() > Room) {
        // The search for a CR goes backwards from position 56000, and the CR found is kept, so at
        // most 56001 bytes remain before the notice. If there is no CR in that range, rfind gives
        // npos, adding 1 wraps to 0, and only the notice is left.
        body.resize(body.rfind('\r', Room) + 1);
        body += "\r*** Reply too long, the rest is left out ***\r";
    }
    // One byte more than the text, for the terminating zero that the conversion of a C string also
    // writes.
    std::vector<char> oem(body.size() + 1);
    AnsiToOem(body.c_str(), oem.data());
    return T.WriteNetmail(ReplyFrom, ReplyTo, "AreaFix", ReplyToName, subj,
                          TFidoAttr::Local | TFidoAttr::KillSent | TFidoAttr::Direct, oem.data());
}

// Looks a node up among the configured ones, ignoring case. The tags are read at the first call of
// a request and kept until ResetRequest clears the flag, so a node added in between is not seen.
bool TAreaFixProcessor::NodeExists(const char* tag) {
    if (!NodeTagsLoaded) {
        NodeTags.clear();
        TStringList list(10000, 10000);
        T.Nodes.GetTagList(TNodeProfile::Node(), list);
        for (unsigned i = 0; const char* s = list.GetString(i); i++)
            NodeTags.emplace_back(s);
        NodeTagsLoaded = true;
    }
    for (const std::string& s : NodeTags)
        if (!strcasecmp(s.c_str(), tag)) return true;
    return false;
}

bool TAreaFixProcessor::CheckSubject() {
    // This call fills SenderNode and SenderKnown, which the tests below rely on. Being the first
    // of the request, it skips the refusals in SetFixAddress and can't fail, so its result is not
    // needed.
    SetFixAddress(Sender);
    std::string word, rest;
    SplitWord(WithoutControls(T.Msg.Header.subject), word, rest);
    if (word.empty() || word[0] == '-') {
        AddText("\r*** No password on subject line! ***\r");
        return false;
    }
    // Without a record and a password of its own the node cannot be told from anyone who writes
    // its address into a message: nothing is created or changed for it.
    if (!SenderKnown || !SenderNode.AreaFixPassword[0]) {
        AddText("\r*** Your system is not configured for AreaFix ***\r");
        log.Printf(*log.errorLevel, "AreaFix request refused: no AreaFix password for %s",
                   SenderText.GetString());
        return false;
    }
    // The comparison ignores case. SenderNode is a copy made at the start, so a %Pwd command in
    // the same message has no effect on this check and counts from the next request on.
    if (strcasecmp(word.c_str(), SenderNode.AreaFixPassword) != 0) {
        AddText("\r*** Wrong AreaFix password! ***\r");
        log.Printf(*log.errorLevel, "Wrong AreaFix password!");
        return false;
    }
    std::string switches = rest;
    // Takes one switch per round. A known one uses continue, which goes on with this loop;
    // anything else leaves the switch statement and reaches the "Unknown switch" line. Each must
    // be exactly two characters, so "-L -Q" gives two lists but "-LQ" is unknown. An unknown
    // switch doesn't refuse the request.
    while (!switches.empty()) {
        std::string sw;
        SplitWord(switches, sw, switches);
        if (sw.empty()) break;
        Add("\r=== Switch: %s ===\r", sw.c_str());
        if (sw.size() == 2 && sw[0] == '-') {
            switch (toupper((unsigned char)sw[1])) {
            case 'H':
                SendHelp();
                continue;
            case 'I':
                SendInfo();
                continue;
            case 'L':
                GenerateList(0);
                continue;
            case 'Q':
                GenerateList(1);
                continue;
            case 'U':
                GenerateList(2);
                continue;
            case 'R':
                SetRescanMode(true);
                continue;
            default:
                break;
            }
        }
        AddText("*** Unknown switch ***\r");
    }
    return true;
}

// Splits the message text into lines and runs each as a command. It returns false only when Stop
// was set, which keeps the caller from saving the node. An abort just ends the loop and still
// returns true, so the changes made so far are saved.
bool TAreaFixProcessor::ProcessCommands(const std::string& text) {
    std::vector<std::string> lines;
    {
        std::string cur;
        for (size_t i = 0; i < text.size(); i++) {
            const char c = text[i];
            if (c == '\r' || c == '\n') {
                lines.push_back(cur);
                cur.clear();
                // CR LF counts as one line end; without this skip each such pair would add an
                // empty line, which is echoed in the reply.
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
                continue;
            }
            // Kept whole (up to one more than a command may be) so that a long line is refused
            // as one, never cut into pieces that each run.
            if (cur.size() <= CommandLineSize) cur += c;
        }
        if (!cur.empty()) lines.push_back(cur);
    }
    for (const std::string& raw : lines) {
        if (T.Abort.CheckAborted()) break;
        // Kludges (PATH, MSGID, ...) and SEEN-BY lines are the mail's, not the sender's commands.
        if (!raw.empty() && raw[0] == '\x01') continue;
        // The kludge test above has to look at the raw line, because WithoutControls removes the
        // 0x01 byte it depends on.
        const std::string line = Strip(WithoutControls(raw));
        // The tear line ends the commands: what follows is the origin and the mail's own lines.
        if (line == "---" || line.rfind("--- ", 0) == 0) break;
        if (line.rfind("* Origin:", 0) == 0 || line.rfind("SEEN-BY:", 0) == 0) continue;
        if (line.empty() || line[0] == ';') {
            Add("%s\r", line.c_str());
            continue;
        }
        // Measures the raw line, so blanks and control characters that were stripped still count.
        if (raw.size() > CommandLineSize) {
            Add("\r=== Command: %.40s... ===\r", line.c_str());
            Add("*** Command line longer than %u characters, not processed ***\r", CommandLineSize);
            continue;
        }
        std::string word, argument;
        SplitWord(line, word, argument);
        // The first character picks the action and is cut from the word; without one the line
        // means link. "+ABC" and "ABC" both link ABC, "-ABC" unlinks it, and "%Days 5" gives the
        // word "Days" with the argument "5". A lone sign, or one followed by a blank, leaves an
        // empty word and ends in "Command error".
        char kind = word[0];
        if (kind == '%' || kind == '+' || kind == '-')
            word.erase(0, 1);
        else
            kind = '+';
        // The reply echoes each command, so those that set a password are echoed with the mask in
        // place of their argument.
        const bool secret =
            kind == '%' && (!strcasecmp(word.c_str(), "Pwd") || !strcasecmp(word.c_str(), "PktPwd") ||
                            !strcasecmp(word.c_str(), "SessionPwd"));
        if (secret && !argument.empty())
            Add("\r=== Command: %%%s %s ===\r", word.c_str(), Mask);
        else
            Add("\r=== Command: %s ===\r", line.c_str());
        if (word.empty()) {
            AddText("*** Command error ***\r");
            continue;
        }
        // Link and unlink use only the first word; further text on the line is ignored.
        if (kind == '+') {
            LinkAreas(word.c_str());
        } else if (kind == '-') {
            UnlinkAreas(word.c_str());
        } else {
            if (!RunPercent(word.c_str(), argument.c_str())) AddText("*** Unknown command ***\r");
            // Stop means a From command failed. The commands after it were meant for another node
            // and would otherwise change the one still selected, so none of them runs.
            if (Stop) return false;
        }
    }
    return true;
}

// Runs one percent command; false means the word is not known. Commands that need an argument are
// tested only when there is one, so "%Days" alone is reported as unknown. Those in the lower part
// ignore an argument.
bool TAreaFixProcessor::RunPercent(const char* word, const char* argument) {
    auto is = [word](const char* name) { return !strcasecmp(word, name); };
    if (argument[0]) {
        if (is("NodeName")) {
            // The two name commands take the whole argument, since names contain blanks. The
            // commands further down use its first word only.
            szcopy(Node.name, argument, sizeof Node.name);
            Add("Node name set: %s\r", Node.name);
            return true;
        }
        if (is("SysopName")) {
            szcopy(Node.Sysop, argument, sizeof Node.Sysop);
            Add("Sysop name set: %s\r", Node.Sysop);
            return true;
        }
        std::string arg, rest;
        SplitWord(argument, arg, rest);
        const char* a = arg.c_str();
        if (is("Compress")) {
            SetArchiver(a);
            return true;
        }
        if (is("GroupLink")) {
            LinkGroups(a);
            return true;
        }
        if (is("GroupUnlink")) {
            UnlinkGroups(a);
            return true;
        }
        if (is("PktPwd")) {
            SetPassword(Node.PacketPassword, sizeof Node.PacketPassword, a, "Packet password set: %s\r");
            return true;
        }
        if (is("Pwd")) {
            SetPassword(Node.AreaFixPassword, sizeof Node.AreaFixPassword, a, "AreaFix password set: %s\r");
            return true;
        }
        if (is("SessionPwd")) {
            SetPassword(Node.SessionPassword, sizeof Node.SessionPassword, a, "Session password set: %s\r");
            return true;
        }
        if (is("From")) {
            TAddressX to;
            to.ParseAddress(a);
            to.SetDefault(TAddressX(Sender));
            // A failure is passed on through Stop, while the result stays true so that the caller
            // doesn't also report an unknown command.
            if (to.IsBadNumber() || !SetFixAddress(to)) Stop = 1;
            return true;
        }
        if (is("Days")) {
            // atoi gives 0 for text that is not a number. For both Days and Msgs, 0 or less means
            // that RescanArea applies no such limit.
            RescanDays = atoi(a);
            Add("Rescan Days set to %d\r", RescanDays);
            return true;
        }
        if (is("Msgs")) {
            RescanMsgs = atoi(a);
            Add("Rescan Messages set to %d\r", RescanMsgs);
            return true;
        }
    }
    if (is("Help"))
        SendHelp();
    else if (is("Info"))
        SendInfo();
    else if (is("OrderByName")) {
        OrderByGroup = 0;
        AddText("Order area lists by name\r");
    } else if (is("OrderByGroup")) {
        OrderByGroup = 1;
        AddText("Order area lists by group\r");
    } else if (is("List"))
        GenerateList(0);
    else if (is("Query"))
        GenerateList(1);
    else if (is("Unlinked"))
        GenerateList(2);
    else if (is("Groups"))
        ListGroups();
    else if (is("Rescan"))
        SetRescanMode(true);
    else if (is("NoRescan"))
        SetRescanMode(false);
    else if (is("Pause"))
        SetPause(true);
    else if (is("Resume"))
        SetPause(false);
    else if (is("RescanLinked"))
        RescanLinked();
    else
        return false;
    return true;
}

// ---- node and fix address

bool TAreaFixProcessor::SetFixAddress(const TAddress& a) {
    if (NodeLoaded && !SenderNode.okFrom) {
        AddText("*** You are not allowed to use From ***\r");
        return false;
    }
    const TAddressString text{TAddressX(a)};
    const bool known = NodeExists(text.GetString());
    if (NodeLoaded && !known) {
        // A record is never made by a request: the node must be configured here first.
        Add("*** Node not configured: %s ***\r", text.GetString());
        return false;
    }
    if (NodeLoaded) {
        // Must come before GetData below, which loads the new record into Node and would lose
        // unsaved changes to the previous one.
        SaveNode();
        Add("Fix Address set to %s\r", text.GetString());
    }
    FixAddress = a;
    FixText = FixAddress;
    T.Nodes.GetData(Node, FixText.GetString());
    NodeKnown = known;
    if (!NodeLoaded) {
        // A copy of the sender's record, kept for the whole request. The rights okFrom and
        // okRescan are tested on it and not on Node, so selecting another node with From doesn't
        // bring that node's rights along.
        SenderNode = Node;
        SenderKnown = known;
        NodeLoaded = 1;
    }
    return true;
}

// Writes only a record that was found among the configured nodes; for an unknown sender Node is
// loaded, but nothing is stored.
void TAreaFixProcessor::SaveNode() {
    if (NodeLoaded && NodeKnown) T.Nodes.WriteData(Node);
}

void TAreaFixProcessor::SetPause(bool on) {
    Node.onHoliday = on;
    Add("Pause mode is %s\r", on ? "On" : "Off");
}

// Turning rescan on needs the sender's okRescan right; turning it off is always accepted. A
// refusal leaves the mode as it was, and the last line reports the mode really in force.
// RescanArea also calls this to switch off after a packet error.
void TAreaFixProcessor::SetRescanMode(bool on) {
    if (on && !SenderNode.okRescan)
        AddText("*** Rescan is not allowed for you ***\r");
    else
        RescanMode = on;
    Add("Rescan mode is %s\r", RescanMode ? "On" : "Off");
}

// The last parameter is a format with one %s, which receives the mask, so the reply confirms the
// change without showing the new password.
void TAreaFixProcessor::SetPassword(char* field, unsigned size, const char* word, const char* what) {
    szcopy(field, word, size);
    Add(what, Mask);
}

// ---- areas

void TAreaFixProcessor::LoadAreaList() {
    if (!AreasLoaded) {
        Areas.clear();
        TStringList& tags = T.AreaList.GetTags();
        for (unsigned i = 0; const char* s = tags.GetString(i); i++)
            Areas.emplace_back(s);
        std::sort(Areas.begin(), Areas.end(), NoCaseLess);
        AreasLoaded = true;
    }
    AreaIndex = 0;
}

// Moves to the next usable area and leaves it selected in T.Area. A letter of 0 takes all areas, '
// ' those without a group, and another letter those whose first non-blank group letter equals it,
// ignoring case. There is one shared index and one T.Area, so walks can't be nested. An abort
// looks like the end of the list.
bool TAreaFixProcessor::NextArea(int letter) {
    while (AreaIndex < Areas.size()) {
        const std::string tag = Areas[AreaIndex++];
        if (T.Abort.CheckAborted()) return false;
        if (!SelectFixArea(tag.c_str())) continue;
        const char* g = T.Area.Area.Group;
        while (*g == ' ')
            g++;
        if (letter == ' ' && *g) continue;
        if (letter && letter != ' ' && toupper((unsigned char)*g) != toupper(letter)) continue;
        return true;
    }
    return false;
}

// Loads an area into T.Area and sets CurrentTag, Linked and Available for the node now selected,
// so the results are out of date after a From command. On true, Available may still be false: the
// caller must test it before linking.
bool TAreaFixProcessor::SelectFixArea(const char* tag) {
    // Cleared first, so that a failed selection can't leave the values of the area before.
    Linked = Available = false;
    CurrentTag.clear();
    if (!T.FindMsgArea(tag, false)) return false;
    if (T.Area.Area.IsAreaTemplate || T.Area.Base.Type != 2) return false;
    // The tosser's own store areas hold mail of every area and every system: no node links them.
    for (const char* own : {"Netmail", "BADECHO", "DUPES", "RECEIVED"})
        if (!strcasecmp(T.Area.Area.tag, own)) return false;
    // The tag as stored in the area record, whatever case the request used.
    CurrentTag = T.Area.Area.tag;
    Linked = T.Area.Nodes.Find(FixAddress) != TAddressList::NotFound;
    Available = GroupsIncluded(T.Area.Area.Group, Node.writeG);
    return true;
}

void TAreaFixProcessor::StoreFixArea() {
    T.AreaList.StoreArea(T.Area);
    // The list keeps a copy of the last record it read: it must not hand out the old links.
    T.AreaList.ClearArea();
}

// Links the node to the area that SelectFixArea left in T.Area. It doesn't test Available; its
// callers do. An area already linked is neither stored again nor counted, but with rescan mode on
// it is rescanned all the same.
void TAreaFixProcessor::LinkArea() {
    if (!Linked) {
        Add("   %s\r", CurrentTag.c_str());
        T.Area.Nodes.Add(FixAddress);
        StoreFixArea();
        Linked = true;
        NewLinked++;
    } else {
        Add("   %s (already linked)\r", CurrentTag.c_str());
    }
    if (RescanMode) RescanArea();
}

void TAreaFixProcessor::UnlinkArea() {
    if (Linked) {
        Add("   %s\r", CurrentTag.c_str());
        // Removes each entry with this address, should the list hold it more than once. The search
        // starts anew after every Detach, since the old position no longer counts.
        for (int at; (at = T.Area.Nodes.Find(FixAddress)) != TAddressList::NotFound;)
            T.Area.Nodes.Detach(at);
        StoreFixArea();
        Linked = false;
        Unlinked++;
    } else {
        Add("   %s (was not linked)\r", CurrentTag.c_str());
    }
}

void TAreaFixProcessor::LinkAreas(const char* word) {
    Add("Link area(s): %s\r", word);
    const TAreaPattern pattern(word);
    LoadAreaList();
    // A plain name is looked up directly, and an unknown area gets the same answer as one the node
    // has no access to. With wildcards the whole list is walked and areas that are not available
    // are passed over without a word.
    if (!pattern.HasWildcards()) {
        if (!SelectFixArea(word) || !Available) {
            ForwardRequest(word);
            AddText("*** Area not available ***\r");
        } else {
            LinkArea();
        }
        return;
    }
    NewLinked = 0;
    while (NextArea(0))
        if (Available && pattern.Match(CurrentTag.c_str())) LinkArea();
    Add("\r%d new areas linked.\r", NewLinked);
}

void TAreaFixProcessor::UnlinkAreas(const char* word) {
    Add("Unlink area(s): %s\r", word);
    const TAreaPattern pattern(word);
    LoadAreaList();
    if (!pattern.HasWildcards()) {
        // Available is not asked for here or in the walk below: a node can leave an area even
        // after losing access to its group.
        if (!SelectFixArea(word))
            AddText("*** Area not found ***\r");
        else
            UnlinkArea();
        return;
    }
    Unlinked = 0;
    while (NextArea(0))
        if (pattern.Match(CurrentTag.c_str())) UnlinkArea();
    Add("\r%d areas unlinked.\r", Unlinked);
}

void TAreaFixProcessor::LinkGroups(const char* groups) {
    // GroupsIncluded is used in two directions. Here the requested letters must all be among those
    // the node may use; in the loop an area's letters must all be among the requested ones. With
    // "ABC" allowed and "AB" requested, an area in group A is linked, one in "AC" is not.
    if (!GroupsIncluded(groups, Node.writeG)) {
        Add("*** Some or all groups are not available (%s) ***\r\r", groups);
        ListGroups();
        return;
    }
    Add("Linking to areas in groups: %s\r\r", groups);
    NewLinked = 0;
    LoadAreaList();
    while (NextArea(0))
        if (Available && GroupsIncluded(T.Area.Area.Group, groups)) LinkArea();
    Add("\r%d new areas linked.\r", NewLinked);
}

void TAreaFixProcessor::UnlinkGroups(const char* groups) {
    Add("Unlinking from areas in groups: %s\r\r", groups);
    Unlinked = 0;
    LoadAreaList();
    while (NextArea(0))
        if (GroupsIncluded(T.Area.Area.Group, groups)) UnlinkArea();
    Add("\r%d areas unlinked.\r", Unlinked);
}

void TAreaFixProcessor::ForwardRequest(const char* tag) {
    log.Printf(1, "ForwardRequest A0: %s, %s", FixText.GetString(), tag);
}

// ---- rescans

void TAreaFixProcessor::RescanArea() {
    int side = -1;
    for (int s = 0; s < 2 && side < 0; s++)
        if (T.IsBaseUsable(T.Area, s, false)) side = s;
    TMsgArea area(T.AreaList, "");
    if (side < 0 || !area.SelectArea(T.Area.Area.tag, side) || !area.Open()) {
        AddText("      *** Unable to open message area ***\r");
        return;
    }
    if (!area.Lock()) {
        area.Close();
        AddText("      *** Unable to lock message area ***\r");
        return;
    }
    TFidoPacketWrite* packet = T.GetLinkPacket(ReplyFrom, ReplyTo);
    if (!packet) {
        CloseArea(area);
        AddText("      *** Unable to create packet ***\r");
        // Later links in this request then skip the rescan and don't run into the same packet
        // error for each area.
        SetRescanMode(false);
        return;
    }
    area.ScanMsgNumbers();
    const int n = area.GetNumMessages();
    int first = 0;
    // Starts at the newest RescanMsgs messages: with 250 in the area and a limit of 100, first is
    // 150 and the loop reads 150 to 249.
    if (RescanMsgs > 0 && RescanMsgs < n) first = n - RescanMsgs;
    unsigned long oldest = 0;
    if (RescanDays > 0) {
        const unsigned long now = TZazTime::GetCurrentUnixTime();
        const unsigned long span = (unsigned long)RescanDays * 86400ul;
        // Zero means no age limit. The comparison keeps the unsigned subtraction from wrapping
        // when the span reaches back before 1970. The default of 10 days is a span of 864000
        // seconds.
        oldest = now > span ? now - span : 0;
    }
    int done = 0;
    for (int i = first; i < n; i++) {
        if (T.Abort.CheckAborted()) break;
        if (!area.ReadMessage(RescanMsg, i)) continue;
        // The age test applies to the messages already picked by number, so both limits hold: if
        // only 30 of the newest 100 are recent enough, 30 are sent.
        if (oldest) {
            TZazTime written;
            RescanMsg.Header.GetDateWritten(written);
            if (written.GetUnixTime() < oldest) continue;
        }
        // The message is made ready for this link before it is written: area line, echomail flag,
        // addresses and path lines. Only the copy in memory changes.
        TFidoSubFields::SetLine(RescanMsg.SubFields.AreaLine, T.Area.Area.tag);
        RescanMsg.Echomail = 1;
        RescanMsg.SetAddresses(ReplyFrom, ReplyTo);
        RescanMsg.SetSeenPathKludges(ReplyFrom, ReplyTo);
        if (!packet->WriteMessage(RescanMsg)) {
            AddText("      *** Unable to write packet ***\r");
            SetRescanMode(false);
            break;
        }
        done++;
        T.Count.EchoOut++;
    }
    Add("      %d messages rescanned\r", done);
    CloseArea(area);
}

// Works whether or not rescan mode is on, so it tests the right itself. Linked areas are sent even
// if their group is no longer available to the node.
void TAreaFixProcessor::RescanLinked() {
    if (!SenderNode.okRescan) {
        AddText("*** Rescan is not allowed for you ***\r");
        return;
    }
    AddText("Scanning linked areas\r\r");
    LoadAreaList();
    while (NextArea(0)) {
        if (!Linked) continue;
        Add("   %s\r", CurrentTag.c_str());
        RescanArea();
    }
}

// ---- lists

std::string TAreaFixProcessor::GroupName(char letter) {
    // Zeroed first, so the name is an empty string if GetData leaves it untouched. GenerateList
    // shows its own text for an empty name.
    TMsgAreaGroupOptions g{};
    const char tag[2] = {letter, 0};
    T.Jam.GetData(g, tag);
    return g.name;
}

// Kind 0 lists areas that are available or linked, 1 only linked ones, 2 only those not linked.
// Ordered by group, a first walk collects the group letters and then each letter gets a walk of
// its own; ordered by name, the single section 0 makes NextArea take every area.
void TAreaFixProcessor::GenerateList(int kind) {
    static const char* heads[] = {"Areas available:\r", "Areas linked:\r",
                                  "Areas available but not linked:\r"};
    AddText(heads[kind < 0 || kind > 2 ? 0 : kind]);
    std::vector<int> sections;
    LoadAreaList();
    if (OrderByGroup) {
        while (NextArea(0)) {
            const char* g = T.Area.Area.Group;
            while (*g == ' ')
                g++;
            // Has to pick the letter the same way as NextArea, or the area would turn up in no
            // section. An area in groups "BA" is listed once, under B.
            const int letter = *g ? toupper((unsigned char)*g) : ' ';
            if (std::find(sections.begin(), sections.end(), letter) == sections.end())
                sections.push_back(letter);
        }
        // The blank sorts before the letters, so areas without a group come first.
        std::sort(sections.begin(), sections.end());
    } else {
        sections.push_back(0);
    }
    bool anyLinked = false;
    for (int letter : sections) {
        bool first = true;
        LoadAreaList();
        while (NextArea(letter)) {
            if (!Available && !Linked) continue;
            if (kind == 1 && !Linked) continue;
            if (kind == 2 && Linked) continue;
            // The heading waits for the first area really listed, since the sections were
            // collected before the tests on kind and access and may turn out empty.
            if (first) {
                AddText("\r");
                if (letter == ' ') {
                    AddText(" Areas which do not belong to any groups:\r\r");
                } else if (letter) {
                    std::string name = GroupName((char)letter);
                    Add(" %c - %s\r\r", letter, name.empty() ? "(No description)" : name.c_str());
                }
                first = false;
            }
            // '!' marks a link that remains although the node has no access to the area's groups.
            // The note below explains the marks and is added only if at least one linked area was
            // listed.
            const char* mark = Linked ? (Available ? "+" : "!") : "";
            anyLinked = anyLinked || Linked;
            Add(" %1s %-4s %-20s %s\r", mark, T.Area.Area.Group, CurrentTag.c_str(), T.Area.Area.name);
        }
    }
    if (anyLinked) AddText("\rNote: '+' - linked areas, '!' - linked but not available.\r");
}

void TAreaFixProcessor::ListGroups() {
    if (!Node.writeG[0]) {
        AddText("No message area groups available.\r");
        return;
    }
    AddText("Available message area groups:\r\r");
    for (const char* p = Node.writeG; *p; p++) {
        if (*p == ' ') continue;
        Add("   %c %s\r", *p, GroupName(*p).c_str());
    }
}

void TAreaFixProcessor::ShowArchiver() {
    TCompressProfile compress(T.IniPath);
    TArchiverOptions a{};
    // The node's own archiver counts only if altArc is set and a name is present; otherwise the
    // general default applies. SendInfo chooses the same way.
    const char* tag = Node.altArc && Node.arc[0] ? Node.arc : T.Options.DefaultArchiver;
    compress.GetData(a, tag);
    Add("\rCurrent archiver is %s:\r   %s\r", tag, a.Name);
}

void TAreaFixProcessor::SetArchiver(const char* argument) {
    TCompressProfile compress(T.IniPath);
    if (!strcmp(argument, "?")) {
        AddText("Available archivers:\r\r");
        TStringList list(4000, 4000);
        compress.GetTagList(TCompressProfile::Archiver(), list);
        list.Sort();
        for (unsigned i = 0; const char* tag = list.GetString(i); i++) {
            TArchiverOptions a{};
            compress.GetData(a, tag);
            if (!a.Enabled || !a.Allowed) continue;
            Add(" %1s %-8s %s\r", strcasecmp(tag, T.Options.DefaultArchiver) ? "" : "*", tag, a.Name);
        }
        AddText("\r");
        ShowArchiver();
        return;
    }
    if (!strcmp(argument, "*")) {
        // Only the flag is cleared. The name stays in Node.arc but has no effect while altArc is
        // 0.
        Node.altArc = 0;
        ShowArchiver();
        return;
    }
    TArchiverOptions a{};
    compress.GetData(a, argument);
    // The record was zeroed before GetData, so a name for which nothing is filled in fails this
    // test too. Node is changed only after it, so a refused name leaves the current choice in
    // place.
    if (!a.Enabled || !a.Allowed) {
        Add("*** Archiver not available: %s ***\r", argument);
        ShowArchiver();
        return;
    }
    Node.altArc = 1;
    szcopy(Node.arc, argument, sizeof Node.arc);
    Add("Archiver set to %s:\r   %s\r", Node.arc, a.Name);
    ShowArchiver();
}

// ---- help and information

void TAreaFixProcessor::SendHelp() {
    // The help text goes into a reply once at most, even if asked for by switch and command. The
    // flag is set before the file is read, so a missing file is reported only once as well.
    if (HelpSent) {
        AddText("You already have AreaFix Help\r");
        return;
    }
    HelpSent = 1;
    AddText("\r");
    const std::string path = std::string(T.Root) + "/doc/areafix.txt";
    AppendTextFile(Reply, path.c_str());
    AddText("\r");
}

// Reports Node as it stands, including changes of this request that are not saved yet, and after
// From the record of the selected node. The rights shown are that record's, while the commands
// themselves test those of the sender.
void TAreaFixProcessor::SendInfo() {
    TCompressProfile compress(T.IniPath);
    TArchiverOptions a{};
    const bool own = Node.altArc && Node.arc[0];
    const char* arc = own ? Node.arc : T.Options.DefaultArchiver;
    compress.GetData(a, arc);
    Add("Current node configuration:\r\rNode address: %s\rNode name: %s\rSysop: %s\r", FixText.GetString(),
        Node.name, Node.Sysop);
    Add("Archiver: %s%s, %s\rMessage area groups: %s\rSend statistics: %s\rOn holiday: %s\rAllow From: "
        "%s\rAllow Rescan: %s\rAccept new areas: %s\rNew area template: %s\r",
        arc, own ? " (*)" : "", a.Name, Node.writeG[0] ? Node.writeG : "none", YesNo(Node.sendStats),
        YesNo(Node.onHoliday), YesNo(Node.okFrom), YesNo(Node.okRescan), YesNo(Node.newAreas),
        Node.newTemplate);
    // Shows whether a password is set without giving it away: the mask for one that is present,
    // "none" for an empty one.
    auto shown = [](const char* p) { return p[0] ? Mask : "none"; };
    Add("Session password: %s\rPacket password: %s\rAreaFix password: %s\rCheck packet password: %s\r",
        shown(Node.SessionPassword), shown(Node.PacketPassword), shown(Node.AreaFixPassword),
        YesNo(Node.CheckPassword));
}
