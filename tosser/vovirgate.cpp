// The Vovir gateway of the tosser.
//
// Vovir keeps Windows texts: the ANSI character set and CR LF line ends. FidoNet texts are OEM with
// CR line ends; both are converted at the crossing. Whatever comes back from the database is
// outside input: texts are cut to the work buffer's room before anything else looks at them.
#include "tosser/vovirgate.h"

#include "app/abort.h"
#include "platform/codepage.h"
#include "tosser/tosser.h"
#include "util/cmdline.h"
#include "util/datetime.h"
#include "util/langtrans.h"
#include "util/strings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Copying through c_str() ends the text at its first NUL. The conversion then runs in place, which
// works because one OEM byte becomes exactly one ANSI byte and the length stays the same.
std::string OemToAnsiText(const std::string& s) {
    std::string out(s.c_str());
    OemToAnsi(out.data(), out.data());
    return out;
}

// The way back, used for everything leaving the database: subject, author and sender names, and
// text. Like its counterpart it stops at the first NUL and keeps the length.
std::string AnsiToOemText(const std::string& s) {
    std::string out(s.c_str());
    AnsiToOem(out.data(), out.data());
    return out;
}

// Drops the three-byte 0x7F codes and turns the quote codes into "> " prefixes.
std::string StripHigh(const std::string& s) {
    std::string out(s.c_str());
    TStripHighAscii::Strip(out.data());
    // Strip shortens the text inside the buffer, so the string's size still counts the old tail
    // until it is set back to the new terminator.
    out.resize(strlen(out.c_str()));
    return out;
}

// Shortens by bytes and leaves shorter texts alone. The callers pass a field's or buffer's size
// less one, so that the closing NUL still fits.
std::string Cut(std::string s, size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

// Turns the packed DOS date of a FidoNet header into the database's time scale, by way of Unix
// time. The two export methods go the other way with Time0001ToUnix.
unsigned long VovirDate(const TPackedDosTime& written) {
    TZazTime t;
    t.SetPackedDosTime(written);
    return TZazTime::UnixToTime0001(t.GetUnixTime());
}

// The name of the regular file in the folder that matches the name, the letter case aside; empty
// when there is none. The inbound may hold a file under another letter case than the subject.
std::string FindFileIn(const char* folder, const std::string& name) {
    DIR* d = opendir(folder);
    if (!d) return std::string();
    std::string found;
    while (const dirent* e = readdir(d)) {
        // Comparison ignores case, but the name returned is the one on disk, so it can be used to
        // open the file.
        if (strcasecmp(e->d_name, name.c_str())) continue;
        struct stat st;
        const std::string path = std::string(folder) + "/" + e->d_name;
        // A folder or other special entry with a matching name does not end the search; a regular
        // file further on can still be found.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

} // namespace

// The gate keeps a reference to the tosser and works on its Msg, Akas, Paths and packet addresses,
// so it must not outlive it. No connection is made here; that is left to OpenVovir.
TVovirFido::TVovirFido(TFidoTosser& tosser)
    : TLogOwner(tosser.GetLog()), Tosser(tosser), Client(tosser.GetLog()), Profile(tosser.IniPath),
      Conferences(Client, 50) {
    // Taken once, so all mail and messages imported through this object carry the same second
    // date, whatever the date they were written.
    StartTime = TZazTime::UnixToTime0001(TZazTime::GetCurrentUnixTime());
    Map.reserve(200);
    DatabaseConferences.reserve(200);
}

// Covers the case where the object goes away without CloseVovir having ended the connection.
TVovirFido::~TVovirFido() {
    if (Client.IsConnected()) Client.Disconnect();
}

void TVovirFido::VovirPause() {
    // A negative pause from the configuration counts as 0; cast to unsigned as it is, -1 would
    // become a wait of about four billion units.
    Tosser.Abort.WaitDelay((unsigned)std::max<int>(0, Options.Pause));
}

// Reads the options afresh and, if the gateway is enabled, connects, finds the two user accounts
// and loads the conference map. With the gateway disabled it still succeeds and sets Open without
// any connection, which is why the other methods test both Open and Options.Enabled.
bool TVovirFido::OpenVovir() {
    // The counters restart even when the gateway is already open, so the totals cover the time
    // since the latest call.
    MailIn = MailOut = ConfIn = ConfOut = 0;
    Profile.GetData(Options);
    GateAddress = TAddress();
    GateAddress.ParseAddress(Options.Address);
    TAddress own;
    // OwnAddress is our own address picked to match the gateway's. It serves as the destination of
    // exported messages and receives mail whose first line names no usable addressee.
    Tosser.Akas.GetOneMatch(GateAddress, own);
    OwnAddress = own;
    if (Open) return true;
    if (Options.Enabled) {
        TAddressString a(GateAddress);
        log.Printf("%s address %s", DatabaseName, a.GetString());
        if (!Client.Connect()) return false;
        VovirPause();
        VovirUser = Client.FindUser("Vovir");
        VovirPause();
        FidoUser = Client.FindUser("Fido");
        // Both accounts are needed: "Fido" is the author of what comes in and "Vovir" becomes the
        // author of what has gone out. ScanSubject tells by these two ids what must not be
        // exported, so without them messages would loop.
        if (VovirUser == -1 || FidoUser == -1) {
            log.Printf(1, "'%s' and/or '%s' user is not in %s", "Vovir", "Fido", DatabaseName);
            Client.Disconnect();
            return false;
        }
        log.Printf("%s user %ld, %s user %ld", "Vovir", VovirUser, "Fido", FidoUser);
        if (Options.NewAreas) log.Printf("New %s conferences will be created", DatabaseName);
        LoadConferenceMap();
        // Order 2 is by tag, the order that lookups for incoming echomail need; doing it now
        // spares the first lookup the sort.
        SortMap(2);
        // A request in the profile to create the KAZORIN conference. It is skipped when the map
        // already has the tag, and the Create section is written away afterwards so that the
        // request is not repeated at the next opening.
        if (Options.NewAreas && Profile.GetInt("Create", "Kazorin", 0)) {
            if (!FindConferenceByTag("KAZORIN")) CreateConference("KAZORIN");
            TLockProfile lock(Profile);
            Profile.WriteString("Create", nullptr, nullptr);
        }
    }
    Open = 1;
    return true;
}

// Also drops the map and the list of known ids, so nothing from this session is used after a later
// OpenVovir, which loads both again.
void TVovirFido::CloseVovir() {
    if (Open && Options.Enabled) Client.Disconnect();
    Open = 0;
    Map.clear();
    DatabaseConferences.clear();
    MapOrder = 0;
    Current = -1;
}

bool TVovirFido::IsVovirAddress(const TAddress& a) const {
    // Compare returns 0 for equal addresses. While the gateway is closed no address counts as
    // Vovir's.
    return Open && GateAddress.Compare(a) == 0;
}

void TVovirFido::LogVovirTotals() {
    if (!Open || !Options.Enabled || !GetMoved()) return;
    log.Printf("%s: %ld messages in, %ld out", DatabaseName, (long)(MailIn + ConfIn),
               (long)(MailOut + ConfOut));
}

// ---- the conference map

bool TVovirFido::LoadConferenceMap() {
    Map.clear();
    MapOrder = 0;
    Current = -1;
    DatabaseConferences.clear();
    TSmartArray<long> ids(200, 200);
    VovirPause();
    if (Client.GetConferenceIndex(ids))
        for (int i = 0; i < ids.GetN(); i++)
            DatabaseConferences.push_back(ids[i]);
    TStringList keys(10000, 10000);
    Profile.GetTagList(TVovirProfile::VovirConference(), keys);
    std::vector<std::string> sorted;
    for (unsigned i = 0; const char* k = keys.GetString(i); i++)
        if (*k) sorted.emplace_back(k);
    // Sorted before the limit is applied, so that which entries survive it does not depend on
    // their order in the file. The keys compare as text, "10" before "9"; SortMap later puts the
    // entries in the order a search needs.
    std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    for (const std::string& key : sorted) {
        if ((int)Map.size() >= MaxMapEntries) {
            char path[300];
            snprintf(path, sizeof path, "%s/%s", Tosser.IniPath.GetDirectory(),
                     TVovirProfile::DefaultProfileName());
            log.Printf(1, "Only %d areas have been read from %s file...", MaxMapEntries, path);
            break;
        }
        TVovirConferenceOptions c{};
        Profile.GetData(c, key.c_str());
        TMapEntry e{};
        e.Id = c.ID;
        szcopy(e.Tag, c.AreaTag, sizeof e.Tag);
        Map.push_back(e);
    }
    return true;
}

// Order 1 is by id, any other value by tag. MapOrder remembers the present order so that repeated
// lookups of one kind sort only once; 0 means unsorted. Current is an index into Map, so a sort
// makes an earlier value point at another entry.
void TVovirFido::SortMap(int order) {
    if (MapOrder == order) return;
    if (order == 1)
        std::stable_sort(Map.begin(), Map.end(),
                         [](const TMapEntry& a, const TMapEntry& b) { return a.Id < b.Id; });
    else
        std::stable_sort(Map.begin(), Map.end(),
                         [](const TMapEntry& a, const TMapEntry& b) { return strcasecmp(a.Tag, b.Tag) < 0; });
    MapOrder = (int16_t)order;
}

// A binary search, which needs the id order set just before. On success Current is the first entry
// with this id; on failure it keeps its old value and must not be used.
bool TVovirFido::FindConferenceById(long id) {
    SortMap(1);
    auto it =
        std::lower_bound(Map.begin(), Map.end(), id, [](const TMapEntry& e, long v) { return e.Id < v; });
    if (it == Map.end() || it->Id != id) return false;
    Current = (int)(it - Map.begin());
    return true;
}

// The counterpart by tag, the letter case aside. The comparison must be the same one SortMap uses,
// or the binary search would miss entries.
bool TVovirFido::FindConferenceByTag(const char* tag) {
    SortMap(2);
    auto it = std::lower_bound(Map.begin(), Map.end(), tag,
                               [](const TMapEntry& e, const char* t) { return strcasecmp(e.Tag, t) < 0; });
    if (it == Map.end() || strcasecmp(it->Tag, tag)) return false;
    Current = (int)(it - Map.begin());
    return true;
}

bool TVovirFido::IsKnownConference(long id) const {
    return std::find(DatabaseConferences.begin(), DatabaseConferences.end(), id) != DatabaseConferences.end();
}

// Replaces whatever the map holds for the tag by a new conference in the database, a profile
// record and a map entry. It does not set Current to the new entry: the caller has to look the tag
// up again.
bool TVovirFido::CreateConference(const char* tag) {
    // Drops the old entries of this tag, from the profile and from the map; there may be several,
    // since the profile can list a tag under more than one id. Each round erases one, so the loop
    // ends, and erasing leaves the rest in tag order.
    while (FindConferenceByTag(tag)) {
        char key[16];
        snprintf(key, sizeof key, "%ld", (long)Map[Current].Id);
        {
            TLockProfile lock(Profile);
            Profile.WriteString(TVovirProfile::VovirConference(), key, nullptr);
        }
        Map.erase(Map.begin() + Current);
    }
    TZazTime now;
    now.SetCurrentTime();
    char when[20], description[200];
    now.GetTimeString(when, 1);
    snprintf(description, sizeof description, "%s added by Kazorin on %s", tag, when);
    // Leaves at most 60 characters, which with the NUL fill the 61-byte description field. A
    // shorter text has its own terminator earlier and is not changed.
    description[60] = 0;
    TVovirConference c;
    c.Put32(0, NewId);
    c.PutText(ConferenceDescription, 61, description);
    VovirPause();
    const long id = Client.AddConference(c);
    // The profile and the map are written only after the database has given an id, so a failed
    // creation leaves no record pointing nowhere.
    if (id == -1) return false;
    TVovirConferenceOptions rec{};
    rec.ID = (int32_t)id;
    szcopy(rec.AreaTag, tag, sizeof rec.AreaTag);
    Profile.WriteData(rec);
    TMapEntry e{};
    e.Id = (int32_t)id;
    szcopy(e.Tag, tag, sizeof e.Tag);
    Map.push_back(e);
    // The entry was appended at the end, which breaks the order; 0 makes the next lookup sort
    // again.
    MapOrder = 0;
    if (!IsKnownConference(id)) DatabaseConferences.push_back(id);
    log.Printf("%s conference %s created (%ld)", DatabaseName, tag, id);
    return true;
}

// On success Current is the area's map entry. It fails both for an unknown tag and for a
// configured id that the database does not have; ImportConferenceMessage answers either by
// creating the conference, when that is allowed.
bool TVovirFido::FindAreaConference(const char* tag) {
    if (!FindConferenceByTag(tag)) {
        log.Printf("New Vovir area %s", tag);
        return false;
    }
    const long id = Map[Current].Id;
    if (!IsKnownConference(id)) {
        log.Printf(1, "Unable to find conference %ld (%s) in %s", id, tag, DatabaseName);
        return false;
    }
    return true;
}

// ---- FidoNet into Vovir

std::string TVovirFido::ArrivedFiles(const char* subject, const char* folder, unsigned max) {
    std::string out;
    const char* p = subject ? subject : "";
    while (*p) {
        while (*p == ' ' || *p == '\t')
            p++;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t')
            p++;
        // Only blanks were left at the end of the subject.
        if (p == start) break;
        std::string word(start, p);
        // Only the name counts: a sender's path says nothing about where it landed here.
        const size_t sep = word.find_last_of("/\\:");
        if (sep != std::string::npos) word.erase(0, sep + 1);
        if (word.empty() || word == "." || word == "..") continue;
        if (!folder) continue;
        word = FindFileIn(folder, word);
        if (word.empty()) continue;
        // The separating blank counts too: a first name of 10 characters needs 10, a second one
        // 11, together 21. A name that would pass max ends the list, so no name is ever cut in
        // half.
        const size_t need = word.size() + (out.empty() ? 0 : 1);
        if (out.size() + need > max) break;
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// Makes every line end CR LF, whether it came as CR, LF or CR LF: "a\rb\nc\r\n" becomes
// "a\r\nb\r\nc\r\n". It must see the text before OemToAnsiText, because it knows the soft line end
// by its OEM byte 0x8D.
std::string TVovirFido::ToWindowsLines(const char* text, size_t n) {
    std::string out;
    out.reserve(n + n / 16);
    for (size_t i = 0; i < n; i++) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // The LF of a pair belongs to the CR just handled; taken alone it would add an empty
            // line.
            if (i + 1 < n && text[i + 1] == '\n') i++;
        } else if (c == '\n') {
            out += "\r\n";
        } else if (c == '\x8d') {
            // The soft line end of FidoNet editors.
            continue;
        } else {
            out += c;
        }
    }
    return out;
}

// The reverse: CR, LF and CR LF each become a single CR, so the text never grows.
std::string TVovirFido::ToFidoLines(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (c == '\r') {
            out += '\r';
            if (i + 1 < text.size() && text[i + 1] == '\n') i++;
        } else if (c == '\n') {
            out += '\r';
        } else {
            out += c;
        }
    }
    return out;
}

// Renders the tosser's current message as a Windows text for the database. It changes that message
// on the way: the end lines are stripped and the tear lines added before the text is written out.
std::string TVovirFido::CopyFidoText(unsigned capacity) {
    TFidoMsg& msg = Tosser.Msg;
    msg.StripEndKludges();
    msg.AddTearKludges();
    TLongBuffer buffer(50000, 10000);
    msg.WriteText(buffer);
    const char* data = buffer.GetPointer(0);
    const size_t n = data ? strnlen(data, buffer.GetEndOfData()) : 0;
    std::string text = ToWindowsLines(data, n);
    // Cut after the line ends were doubled, since that is what makes the text longer; a cut before
    // could still exceed the capacity. One byte is kept for the NUL.
    text = Cut(std::move(text), std::min<size_t>(capacity - 1, ImportTextLimit));
    return OemToAnsiText(text);
}

// Tries the name with FindUserName first and with FindUser second. When both fail, id is -1 and
// must not be used as a recipient.
bool TVovirFido::FindRecipient(const char* name, long& id) {
    VovirPause();
    id = Client.FindUserName(name);
    if (id == -1) {
        VovirPause();
        id = Client.FindUser(name);
    }
    return id != -1;
}

// Stores the tosser's current netmail as mail from the "Fido" user. False means that it is not in
// the database: gateway off, recipient unknown or the write failed.
bool TVovirFido::ImportMail() {
    if (!Open || !Options.Enabled) {
        log.Printf(1, "Vovir tossing disabled - cannot import mail");
        return false;
    }
    TFidoMsg& msg = Tosser.Msg;
    TVovirMail mail;
    long recipient = -1;
    if (!FindRecipient(msg.Header.toUserName, recipient)) {
        log.Printf(1, "Couldn't find <%s> in %s", msg.Header.toUserName, DatabaseName);
        return false;
    }
    mail.Put32(0, NewId);
    mail.Put32(MailRecipient, (uint32_t)recipient);
    mail.Put32(MailSender, (uint32_t)FidoUser);
    mail.Put32(MailDate, (uint32_t)VovirDate(msg.Header.dateWritten));
    mail.Put32(MailDate2, (uint32_t)StartTime);
    if (msg.Attr & TFidoAttr::FileAttach) {
        // The subject of a received attach names files on the sender's system; only what really
        // arrived in our inbound may be offered to the Vovir user.
        const std::string files = ArrivedFiles(msg.Header.subject, Tosser.Paths.Inbound, 255);
        mail.PutText(MailAttach, 256, files);
    }
    mail.PutText(MailSubject, 41, OemToAnsiText(Cut(msg.Header.subject, 40)));
    mail.Text = CopyFidoText(MailTextCapacity);
    VovirPause();
    if (Client.PutMailText(mail) == -1) return false;
    MailIn++;
    return true;
}

// Stores the tosser's current echomail message under a new subject of its own in the area's
// conference. It returns true also when the message is deliberately passed over; false is kept for
// a conference that could not be created or a record that could not be stored.
bool TVovirFido::ImportConferenceMessage() {
    TFidoMsg& msg = Tosser.Msg;
    const char* tag = TFidoSubFields::GetText(msg.SubFields.AreaLine);
    if (!Open || !Options.Enabled) {
        // Passed over like a refused conference: a gateway switched off must not hold up the toss.
        log.Printf(1, "Vovir tossing disabled - %s not stored in %s", tag, DatabaseName);
        return true;
    }
    TVovirSubject subject;
    TVovirMessage message;
    if (strlen(tag) >= sizeof(TVovirConferenceOptions{}.AreaTag)) {
        log.Printf(1, "Area tag too long for a %s conference: %s", DatabaseName, tag);
        return true;
    }
    if (!FindAreaConference(tag)) {
        if (!Options.NewAreas) {
            // The message stays stored and exported to the area's other links; only the gateway
            // does without it.
            log.Printf(1, "Creation of new Vovir conferences is disabled - %s not stored in %s", tag,
                       DatabaseName);
            return true;
        }
        // The second lookup is needed because CreateConference leaves Current unset, and the next
        // step reads the conference id through it.
        if (!CreateConference(tag) || !FindAreaConference(tag)) return false;
    }
    const long conference = Map[Current].Id;
    subject.Put32(0, NewId);
    subject.Put32(SubjectConference, (uint32_t)conference);
    subject.PutText(SubjectText, 41, OemToAnsiText(Cut(msg.Header.subject, 40)));
    message.Put32(0, NewId);
    message.Put32(MsgDate2, (uint32_t)StartTime);
    message.Put32(MsgReply, 0xFFFFFFFFu);
    message.Put32(MsgUser, (uint32_t)VovirUser);
    // With "Fido" as author, ScanSubject passes the message over, so it is not sent back to the
    // network it came from.
    message.Put32(MsgAuthor, (uint32_t)FidoUser);
    message.Put32(MsgDate, (uint32_t)VovirDate(msg.Header.dateWritten));
    message.Text = CopyFidoText(MessageTextCapacity);
    VovirPause();
    // The subject has to be stored first: the message record carries the id the database gives it
    // here.
    const long subjectId = Client.AddSubject(subject);
    if (subjectId == -1) return false;
    message.Put32(MsgSubjectId, (uint32_t)subjectId);
    VovirPause();
    if (Client.PutMessageText(message) == -1) return false;
    ConfIn++;
    return true;
}

// ---- Vovir into FidoNet

std::string TVovirFido::AuthorName(const TVovirMessage& m) const {
    std::string name = Options.RealNames
                           ? m.GetText(MsgAuthorFirst, 21) + " " + m.GetText(MsgAuthorMiddle, 21) + " " +
                                 m.GetText(MsgAuthorLast, 21)
                           : m.GetText(MsgAuthorHandle, 41);
    LeaveOneSpace(name.data());
    name.resize(strlen(name.c_str()));
    return name;
}

std::string TVovirFido::SenderName(const TVovirMail& m) const {
    std::string name = Options.RealNames
                           ? m.GetText(MailSenderFirst, 21) + " " + m.GetText(MailSenderMiddle, 21) + " " +
                                 m.GetText(MailSenderLast, 21)
                           : m.GetText(MailSenderHandle, 41);
    LeaveOneSpace(name.data());
    name.resize(strlen(name.c_str()));
    return name;
}

// Walks from conferences to subjects to messages, and stops at the first failure. An abort by the
// user also ends the walk but does not count as a failure.
bool TVovirFido::ScanConferences() {
    if (!Open || !Options.Enabled) {
        log.Printf(1, "Vovir tossing disabled - cannot scan conference messages");
        return false;
    }
    log.Printf("Exporting conference messages from %s", DatabaseName);
    VovirPause();
    bool ok = Conferences.GetAllConferences() != 0;
    for (int i = 0; ok && i < Conferences.GetItemsInContainer(); i++) {
        if (Tosser.Abort.CheckAborted()) break;
        TVovirConference* c = Conferences[i];
        // Only conferences with a map entry are exported, for the entry's tag becomes the echomail
        // area. The lookup also sets Current, which ExportConferenceMessage relies on.
        if (!c || !FindConferenceById(c->GetId())) continue;
        if (!ScanConference(*c)) ok = false;
    }
    // Reached after a failure or an abort as well, so the loaded conferences are released in each
    // case.
    Conferences.Flush();
    return ok;
}

bool TVovirFido::ScanConference(TVovirConference& conference) {
    log.Printf("Scanning conference %s", conference.GetText(ConferenceDescription, 61).c_str());
    TSmartArray<long> ids(200, 20);
    VovirPause();
    if (!Client.GetSubjectIndex(ids, conference.GetId())) return false;
    for (int i = 0; i < ids.GetN(); i++) {
        if (Tosser.Abort.CheckAborted()) break;
        TVovirSubject subject;
        VovirPause();
        if (!Client.GetSubject(subject, ids[i])) return false;
        if (!ScanSubject(subject)) return false;
    }
    return true;
}

// Fetches only the head of each message and leaves the text to ExportConferenceMessage, for those
// that pass the author test. A message whose head cannot be read is skipped, whereas an unreadable
// index ends the scan.
bool TVovirFido::ScanSubject(TVovirSubject& subject) {
    TSmartArray<long> ids(200, 20);
    VovirPause();
    if (!Client.GetMessageIndex(ids, subject.GetId())) return false;
    for (int i = 0; i < ids.GetN(); i++) {
        if (Tosser.Abort.CheckPanic()) break;
        TVovirMessage head;
        VovirPause();
        if (!Client.GetMessage(head, ids[i])) continue;
        // The detour through int32_t keeps the sign: a stored 0xFFFFFFFF becomes -1 and not
        // 4294967295 where long has 64 bits, so it compares properly with the ids the client
        // returns.
        const long author = (long)(int32_t)head.Get32(MsgAuthor);
        if (author == FidoUser || author == VovirUser) continue;
        if (!ExportConferenceMessage(ids[i])) return false;
    }
    return true;
}

// Exports one message as echomail and then marks it in the database by changing its author.
// Expects Current to be the map entry of the message's conference.
bool TVovirFido::ExportConferenceMessage(long id) {
    TVovirMessage message;
    VovirPause();
    if (!Client.GetMessageText(message, (unsigned short)(MessageTextCapacity - 1), id)) return false;
    message.Text = Cut(message.Text, MessageTextCapacity - 1);
    TVovirSubject subject;
    VovirPause();
    std::string subjectText;
    // A subject that cannot be read leaves the text empty; the message is exported all the same.
    if (Client.GetSubject(subject, (long)(int32_t)message.Get32(MsgSubjectId)))
        subjectText = subject.GetText(SubjectText, 41);
    const std::string author = AuthorName(message);
    log.Printf("<%s> from %s to %s", subjectText.c_str(), author.c_str(),
               message.GetText(MsgRecipientName, 41).c_str());

    // The copy written back: the "Vovir" user as author, so that no later run exports it again.
    TVovirMessage rewrite;
    memcpy(rewrite.Bytes, message.Bytes, TVovirMessage::Size);
    rewrite.Put32(MsgAuthor, (uint32_t)VovirUser);
    // The author field no longer tells who wrote the message, so the name goes into the text of
    // the database copy. The FidoNet text is made from message.Text and does not get this line.
    // The added line may push the end of a very long text past the limit, hence the cut.
    rewrite.Text = Cut("From: " + author + "\r\n\r\n" + message.Text, MessageTextCapacity - 1);

    const std::string subjectOem = AnsiToOemText(StripHigh(subjectText));
    const std::string textOem = ToFidoLines(AnsiToOemText(StripHigh(message.Text)));

    char tag[40];
    szcopy(tag, Map[Current].Tag, sizeof tag);
    TFidoMsg& msg = Tosser.Msg;
    const std::string authorOem = AnsiToOemText(author);
    msg.CreateMessage(GateAddress, OwnAddress, authorOem.c_str(), "All", subjectOem.c_str(), TFidoAttr(0));
    msg.Text.PutBlock(textOem.data(), (unsigned)textOem.size());
    TZazTime written;
    written.SetUnixTime(TZazTime::Time0001ToUnix(message.Get32(MsgDate)));
    // Gives the message the date it was written in Vovir, after CreateMessage has set up the
    // header.
    msg.Header.SetDateWritten(written);
    TFidoSubFields::SetLine(msg.SubFields.AreaLine, tag);
    msg.Echomail = 1;
    msg.SubFields.SetTear(nullptr);

    Tosser.PktOrig = GateAddress;
    Tosser.PktDest = TAddress();
    // The database is updated only after the tosser has taken the message. If processing fails,
    // the author stays as it was and a later run picks the message up again.
    if (!Tosser.ProcessEchomail(TFidoTosser::FromVovir)) return false;

    VovirPause();
    if (Client.PutMessageText(rewrite) == -1) {
        log.Printf(1, "Unable to update the exported Vovir message !!!");
        return false;
    }
    ConfOut++;
    return true;
}

// Takes the addressee from a first line of the form "To: name, address", the keyword in any letter
// case. The name ends at the first comma, and rest receives the text after that line. On false,
// name may already have been changed, so the caller must set all the results itself.
bool TVovirFido::ParseToLine(const std::string& text, std::string& name, TAddress& address,
                             std::string& rest) {
    if (strncasecmp(text.c_str(), "to:", 3) != 0) return false;
    const size_t lf = text.find('\n');
    // The 3 skips "to:". Without a line feed the whole text is this one line, and rest comes out
    // empty.
    std::string line = text.substr(3, lf == std::string::npos ? std::string::npos : lf - 3);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t comma = line.find(',');
    if (comma == std::string::npos) return false;
    auto trim = [](std::string s) {
        const size_t a = s.find_first_not_of(" \t");
        if (a == std::string::npos) return std::string();
        const size_t b = s.find_last_not_of(" \t");
        return s.substr(a, b - a + 1);
    };
    name = trim(line.substr(0, comma));
    const std::string where = trim(line.substr(comma + 1));
    if (where.empty() || name.empty()) return false;
    TAddressX a;
    a.ParseAddress(where.c_str());
    // An address of zeros in all four parts is refused as well as a malformed one.
    if (a.IsBadNumber() || (!a.Zone && !a.Net && !a.Node && !a.Point)) return false;
    address = a;
    rest = lf == std::string::npos ? std::string() : text.substr(lf + 1);
    return true;
}

// Exports the mail addressed to the "Fido" user and leaves all other mail untouched. Unlike in
// ScanSubject, a head that cannot be read ends the scan with false.
bool TVovirFido::ScanMail() {
    log.Printf("Exporting E-mail messages from %s", DatabaseName);
    if (!Open || !Options.Enabled) {
        log.Printf(1, "Vovir tossing disabled - cannot scan E-mail messages");
        return false;
    }
    TSmartArray<long> ids(200, 20);
    VovirPause();
    if (!Client.GetMailIndex(ids)) return false;
    for (int i = 0; i < ids.GetN(); i++) {
        if (Tosser.Abort.CheckAborted()) break;
        TVovirMail head;
        VovirPause();
        if (!Client.GetMail(head, ids[i])) return false;
        if ((long)(int32_t)head.Get32(MailRecipient) != FidoUser) continue;
        if (!ExportMailMessage(ids[i])) return false;
    }
    return true;
}

// Turns one mail into a netmail from the gateway's address, then deletes it from the database.
// Deletion is what keeps a later run from sending it again.
bool TVovirFido::ExportMailMessage(long id) {
    TVovirMail mail;
    VovirPause();
    if (!Client.GetMailText(mail, (unsigned short)(MailTextCapacity - 1), id)) return false;
    mail.Text = Cut(mail.Text, MailTextCapacity - 1);
    const std::string subject = AnsiToOemText(StripHigh(mail.GetText(MailSubject, 41)));
    const std::string text = AnsiToOemText(Cut(StripHigh(mail.Text), ExportTextLimit));

    std::string toName, body;
    TAddress toAddress;
    // Mail without a usable first line is not dropped: it goes to the sysop at our own address,
    // with the complete text so that the faulty line can be seen.
    if (!ParseToLine(text, toName, toAddress, body)) {
        log.Printf(1, "Bad formatting of the first message line");
        log.Printf("Message %ld sent to %s", id, "sysop");
        toName = "sysop";
        toAddress = OwnAddress;
        body = text;
    }
    const std::string sender = AnsiToOemText(SenderName(mail));
    TAddressString where{TAddressX(toAddress)};
    log.Printf("<%s> from %s to %s (%s)", subject.c_str(), sender.c_str(), toName.c_str(), where.GetString());

    TFidoMsg& msg = Tosser.Msg;
    msg.CreateMessage(GateAddress, toAddress, sender.c_str(), toName.c_str(), subject.c_str(), TFidoAttr(0));
    TZazTime written;
    written.SetUnixTime(TZazTime::Time0001ToUnix(mail.Get32(MailDate)));
    msg.Header.SetDateWritten(written);
    const std::string fido = ToFidoLines(body);
    msg.Text.PutBlock(fido.data(), (unsigned)fido.size());
    msg.SubFields.AddVia();

    Tosser.PktOrig = GateAddress;
    Tosser.PktDest = OwnAddress;
    // Processing comes before deletion, so a netmail the tosser could not take remains in the
    // database for another try.
    if (!Tosser.ProcessNetmail(TFidoTosser::FromVovir)) return false;

    VovirPause();
    if (!Client.DeleteMail(id)) {
        log.Printf(0, "Unable to delete message %ld from %s", id, DatabaseName);
        return false;
    }
    MailOut++;
    return true;
}

// ---- the tosser's two export jobs

bool TFidoTosser::ExportVovirConferences() {
    return RunJob(&TMarrokCmdOptions::vovirConferences, "Exporting Vovir Database conference messages", 2,
                  TJobEnd::EndStep, [this] { return Vovir->ScanConferences(); });
}

bool TFidoTosser::ExportVovirMail() {
    return RunJob(&TMarrokCmdOptions::vovirMail, "Exporting Vovir Database E-mail messages", 2,
                  TJobEnd::EndStep, [this] { return Vovir->ScanMail(); });
}
