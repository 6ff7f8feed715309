// The echomail scan: local messages waiting in the echomail bases are exported to the areas' links
// and marked sent once their copies are in the packet files, the areas taken from the mail
// readers' ECHOTOSS.LOG or all of them; and the retoss of the messages parked in BADECHO once their
// areas exist.
//
// Both loops walk a list of message numbers taken before they start, not the live index: a message
// deleted (or marked and renumbered by its base) behind the loop cannot make the next one slip
// into its place unseen, and a message added meanwhile is left for the next run.
#include "tosser/tosser.h"

#include "app/abort.h"
#include "app/infowin.h"
#include "util/cmdline.h"
#include "util/stringtable.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The numbers of an open, locked area's messages, in index order.
std::vector<unsigned long> MessageNumbers(TMsgArea& area) {
    std::vector<unsigned long> numbers;
    const int n = area.GetNumMessages();
    TMsgAreaImp* engine = area.GetEngine();
    if (!engine) return numbers;
    numbers.reserve((size_t)std::max(n, 0));
    for (int i = 0; i < n; i++)
        numbers.push_back(engine->GetNumberAt(i));
    return numbers;
}

// The index the message of that number has now; hint is where it was expected. -1 when it is gone.
int IndexOf(TMsgArea& area, unsigned long number, int hint) {
    if (TMsgAreaImp* engine = area.GetEngine())
        if (hint >= 0 && hint < engine->GetStampCount() && engine->GetNumberAt(hint) == number) return hint;
    return area.Num2Idx(number, 1);
}

std::vector<std::string> Sorted(TStringList& list) {
    std::vector<std::string> out;
    for (unsigned i = 0; const char* tag = list.GetString(i); i++)
        out.emplace_back(tag);
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    return out;
}

bool ReadAll(int fd, off_t from, std::string& out) {
    char buf[65536];
    for (off_t at = from;;) {
        const ssize_t r = pread(fd, buf, sizeof buf, at);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        out.append(buf, (size_t)r);
        at += r;
    }
}

// Where the outgoing packets and the duplicate table stood at a safe point: what was exported
// since is cut back out of the packets at the end of the job (and forgotten by the table) unless
// it ended marked sent or its bag file removed, so the next scan exports it once.
struct TTakeBack {
    std::map<const TFidoPacketWrite*, unsigned long>& flushed;
    bool& failed;
    TDupeCheck& dupes;
    TLogWrite& log;
    std::map<const TFidoPacketWrite*, unsigned long> safe{};
    TDupeCheck::TMark mark{0, 0};

    void Note() {
        safe = flushed;
        mark = dupes.GetMark();
    }
    bool Undo() {
        flushed = safe;
        failed = true;
        if (!dupes.ForgetSince(mark))
            log.Printf(1, "Duplicate table rolled over: a message not sent may be taken for a duplicate");
        return false;
    }
};

// The tags of the log up to the limit (into tags when given); the offset where the lines after
// them start.
size_t TakeTags(const std::string& text, unsigned limit, std::vector<std::string>* tags) {
    size_t pos = 0;
    unsigned taken = 0;
    while (pos < text.size()) {
        if (taken >= limit) return pos;
        size_t end = text.find('\n', pos);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, std::min<size_t>(end - pos, 100));
        const size_t a = line.find_first_not_of(" \t\r\x1a");
        if (a != std::string::npos) {
            if (tags) tags->push_back(line.substr(a, line.find_last_not_of(" \t\r\x1a") - a + 1));
            taken++;
        }
        pos = next;
    }
    return text.size();
}

// The log opened and locked against the mail readers that take the lock; -1 when it cannot be.
int OpenEchoTossLog(TLogWrite& log, const char* path) {
    const int fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        log.Printf(1, "Not a regular file: %s", path);
        return -1;
    }
    flock(fd, LOCK_EX);
    return fd;
}

// Once the areas are scanned their tags leave the log; the lines after them stay for the next
// scan, as do lines a mail reader appended meanwhile. A scan that stopped leaves the log whole.
void ForgetTakenTags(TLogWrite& log, const char* path, unsigned limit) {
    const int fd = OpenEchoTossLog(log, path);
    if (fd < 0) return;
    std::string text;
    if (!ReadAll(fd, 0, text)) {
        close(fd);
        return;
    }
    const size_t rest = TakeTags(text, limit, nullptr);
    const std::string keep = text.substr(rest);
    bool ok = ftruncate(fd, 0) == 0;
    for (size_t done = 0; ok && done < keep.size();) {
        const ssize_t w = pwrite(fd, keep.data() + done, keep.size() - done, (off_t)done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
            ok = false;
        else
            done += (size_t)w;
    }
    if (!ok) log.Printf(1, "Unable to rewrite %s: %s", path, strerror(errno));
    if (rest < text.size()) log.Printf("%s: tags after the first %u kept for the next scan", path, limit);
    close(fd);
}

} // namespace

// Tags up to the limit are taken; the file is left as it is until they are scanned.
bool TFidoTosser::ReadEchoTossLog(const char* path, std::vector<std::string>& tags, unsigned limit) {
    const int fd = OpenEchoTossLog(log, path);
    if (fd < 0) return false;
    std::string text;
    const bool read = ReadAll(fd, 0, text);
    close(fd);
    if (read) TakeTags(text, limit, &tags);
    return read;
}

bool TFidoTosser::ScanEchomail(bool all) {
    return RunJob(all ? &TMarrokCmdOptions::scanAll : &TMarrokCmdOptions::scan, "Scanning echomail areas", 2,
                  TJobEnd::EndStep, [this, all] { return ScanAreaList(!all); });
}

bool TFidoTosser::ScanAreaList(bool useLog) {
    std::vector<std::string> tags;
    const bool fromLog = useLog && Options.ScanEchoLog;
    if (fromLog) {
        ReadEchoTossLog(Options.ScanEchoLogName, tags, EchoLogLimit);
        log.Printf("Using ECHOTOSS.LOG: %s, %d areas to scan", Options.ScanEchoLogName, (int)tags.size());
    } else {
        tags = Sorted(AreaList.GetTags());
    }
    // A scan that stops (a full disk) leaves the areas named for the next one.
    for (const std::string& tag : tags)
        if (!ScanOneArea(tag.c_str())) return false;
    if (fromLog) ForgetTakenTags(log, Options.ScanEchoLogName, EchoLogLimit);
    return true;
}

bool TFidoTosser::ScanOneArea(const char* tag) {
    if (!strcasecmp(tag, "BADECHO")) return true;
    if (Abort.IsAbortedPump()) return false;
    if (!FindMsgArea(tag, false)) return true;
    CloseArea(StoreArea1);
    CloseArea(StoreArea2);
    Reopen = 1;
    TMsgArea* stores[] = {&StoreArea1, &StoreArea2};
    bool bag[2] = {false, false}, any = false;
    for (int side = 0; side < 2; side++) {
        if (!IsBaseUsable(Area, side, false)) continue;
        TMsgArea& a = *stores[side];
        if (!a.SelectArea(Area.Area.tag, side)) continue;
        if ((side ? Area.Base2 : Area.Base).GetFormat() == TMsgBaseOptions::TFormat::Bag) {
            bag[side] = any = true;
        } else if (OpenOrCreateArea(a, true)) {
            any = true;
        } else {
            CloseArea(a);
        }
    }
    bool ok = true;
    if (any) {
        for (int side = 0; side < 2 && ok; side++) {
            if (bag[side])
                ok = ScanBagFiles(*stores[side], side + 1);
            else
                ok = ScanBase(*stores[side], side + 1);
        }
    }
    CloseArea(StoreArea1);
    CloseArea(StoreArea2);
    Reopen = 1;
    return ok;
}

bool TFidoTosser::ScanBase(TMsgArea& area, int side) {
    if (!area.IsOpen()) return true;
    char line[700];
    snprintf(line, sizeof line, "Scanning %s, %s, %s", Area.Area.tag, area.GetBase().name, area.GetPath());
    if (Info) Info->SetText(line);
    TMsgArea& other = side == 1 ? StoreArea2 : StoreArea1;
    TMsgArea* copy = other.IsOpen() ? &other : nullptr;
    area.ScanMsgNumbers();
    const std::vector<unsigned long> numbers = MessageNumbers(area);
    TTakeBack back{FlushedSize, PacketsFailed, Dupes, log};
    for (size_t i = 0; i < numbers.size(); i++) {
        if (Abort.IsAbortedPump()) return false;
        const int index = IndexOf(area, numbers[i], (int)i);
        if (index < 0 || !area.ReadMessage(Msg, index)) continue;
        if (!Msg.IsForExport()) continue;
        const unsigned long number = Msg.MsgNum;
        Count.EchoOut++;
        if (TraceMsg)
            log.Printf("--- New message (%ld): area=%s (%s), subj=%s", (long)Count.EchoOut, Area.Area.tag,
                       area.GetPath(), Msg.Header.subject);
        std::string& report = Stat.GetReport();
        TAddressString from{TAddressX(Msg.Orig)};
        char entry[300];
        snprintf(entry, sizeof entry, "%s: %s (%s) -> %s, %s\n", Area.Area.tag, Msg.Header.fromUserName,
                 from.GetString(), Msg.Header.toUserName, Msg.Header.subject);
        if (report.size() + strlen(entry) < TTossStat::ReportSize) report += entry;
        if (copy) {
            const TFidoAttr attr = Msg.Attr;
            Msg.Attr = Msg.Attr & 0x03000F12u;
            const bool written = copy->WriteMessage(Msg);
            Msg.Attr = attr;
            Msg.MsgNum = number;
            if (!written) return false;
        }
        // Tear and origin lines the writer put in the text: a message without them gets ours.
        Msg.StripTearKludges();
        Msg.Echomail = 1;
        TFidoSubFields::SetLine(Msg.SubFields.AreaLine, Area.Area.tag);
        back.Note();
        if (!ProcessEchomail(side)) return back.Undo();
        // Marked sent only once its copies are in the packet files.
        if (!FlushPackets()) {
            log.Printf(1,
                       "Unable to write the outgoing packets: message %ld (area %s) left for the next scan",
                       (long)number, Area.Area.tag);
            return back.Undo();
        }
        if (!area.MarkMessageSent(number)) {
            log.Printf(1, "Unable to mark sent message %ld (area %s)", (long)number, Area.Area.tag);
            return back.Undo();
        }
    }
    return true;
}

bool TFidoTosser::ScanBagFiles(TMsgArea& area, int side) {
    char line[400];
    snprintf(line, sizeof line, "Scanning bag files in %s, %s (%s)", Area.Area.tag, Area.Area.name,
             area.GetBase().name);
    if (Info) Info->SetText(line);
    log.Printf("%s", line);
    TMsgArea& other = side == 1 ? StoreArea2 : StoreArea1;
    TMsgArea* copy = other.IsOpen() ? &other : nullptr;
    TTakeBack back{FlushedSize, PacketsFailed, Dupes, log};
    while (area.Open()) {
        const char* slash = strrchr(area.BagFileName, '/');
        log.Printf("Scanning bag file: %s (%s)", slash ? slash + 1 : area.BagFileName, Area.Area.tag);
        // A bag file that stays is read again whole: none of its messages may go out before.
        back.Note();
        while (area.ReadOneMessage(Msg)) {
            if (Abort.IsAbortedPump()) return back.Undo();
            if (copy) {
                const TFidoAttr attr = Msg.Attr;
                Msg.Attr = Msg.Attr & 0x03000F12u;
                const bool written = copy->WriteMessage(Msg);
                Msg.Attr = attr;
                if (!written) return back.Undo();
            }
            Msg.StripTearKludges();
            Msg.Echomail = 1;
            TFidoSubFields::SetLine(Msg.SubFields.AreaLine, Area.Area.tag);
            if (!ProcessEchomail(side)) return back.Undo();
        }
        if (!FlushPackets()) {
            log.Printf(1, "Unable to write the outgoing packets: bag file %s left for the next scan",
                       area.BagFileName);
            return back.Undo();
        }
        area.Remove();
    }
    return true;
}

bool TFidoTosser::TossBadEcho() {
    return RunJob(&TMarrokCmdOptions::tossBad, "Tossing messages from BADECHO", 1, TJobEnd::EndStep,
                  [this] { return RetossBadecho(); });
}

bool TFidoTosser::RetossBadecho() {
    if (Abort.IsAbortedPump()) return false;
    CloseArea(ScanArea);
    if (!ScanArea.SelectArea("BADECHO", 0) || !OpenOrCreateArea(ScanArea, true)) {
        CloseArea(ScanArea);
        return true;
    }
    PktDest = TAddress();
    PktOrig = TAddress();
    ScanArea.ScanMsgNumbers();
    const std::vector<unsigned long> numbers = MessageNumbers(ScanArea);
    bool ok = true;
    for (size_t i = 0; i < numbers.size() && ok; i++) {
        if (Abort.IsAbortedPump()) {
            ok = false;
            break;
        }
        int index = IndexOf(ScanArea, numbers[i], (int)i);
        if (index < 0 || !ScanArea.ReadMessage(Msg, index)) continue;
        Count.EchoRead++;
        if (TraceMsg)
            log.Printf("--- Message from BADECHO (%ld): subj=%s", (long)Count.EchoRead, Msg.Header.subject);
        // The lines parked at the head of the text, in either order.
        for (int pass = 0; pass < 2; pass++) {
            if (!TFidoSubFields::GetText(Msg.SubFields.FromLine)[0])
                Msg.SubFields.HeadFromSet.ParseTextAtStart(Msg.Text);
            if (!TFidoSubFields::GetText(Msg.SubFields.AreaLine)[0])
                Msg.SubFields.HeadAreaSet.ParseTextAtStart(Msg.Text);
        }
        const char* fromText = TFidoSubFields::GetText(Msg.SubFields.FromLine);
        while (*fromText == ' ')
            fromText++;
        if (!fromText[0]) {
            // Not one we parked: it stays for the operator rather than being thrown away.
            log.Printf(1, "No 'FROM:' kludge in BADECHO message");
            continue;
        }
        TAddressX from;
        from.ParseAddress(fromText);
        PktOrig = from;
        TFidoSubFields::SetLine(Msg.SubFields.FromLine, nullptr);
        Msg.Echomail = 1;
        char tag[80];
        szcopy(tag, TFidoSubFields::GetText(Msg.SubFields.AreaLine), sizeof tag);
        if (!tag[0]) {
            log.Printf(1, "No 'AREA:' line in BADECHO message, left in BADECHO: %s", Msg.Header.subject);
            continue;
        }
        // Echomail from a system that is not linked to the area was parked for that reason: the
        // area existing now does not make it acceptable.
        if (FindMsgArea(tag, false) && Area.Nodes.Find(PktOrig) == TAddressList::NotFound) {
            TAddressString f(PktOrig);
            log.Printf(1, "Echomail from %s, which is not linked to area %s, stays in BADECHO", f.GetString(),
                       tag);
            continue;
        }
        // An area that still does not exist leaves its message where it is, blocking none after it.
        if (!Options.newDelete && !FindMsgArea(tag, true)) {
            log.Printf(1, "Message area not defined: %s, message stays in BADECHO", tag);
            continue;
        }
        if (!ProcessEchomail(FromBadEcho)) {
            ok = false;
            break;
        }
        index = IndexOf(ScanArea, numbers[i], index);
        if (index < 0 || !ScanArea.DeleteMessageIdx(index)) {
            log.Printf(1, "Unable to delete message %ld from BADECHO", (long)numbers[i]);
            ok = false;
        }
    }
    CloseArea(ScanArea);
    return ok;
}
