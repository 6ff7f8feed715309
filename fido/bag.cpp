// The mail bag import engine.
//
// Nothing is lost with a bag. A bag written to in the last minute is left for the next run: the
// program delivering it may not be done. What cannot be imported (a multipart message, text that
// belongs to no complete header, what is left unread when the bag is removed) is logged and kept,
// byte for byte, in "<bag>.bad" beside it; bags of that name are never read as bags.
#include "fido/bag.h"

#include "platform/dosfile.h"
#include "platform/dospath.h"
#include "prof/registry.h"
#include "util/langtrans.h"
#include "util/strings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

TMapAddressNames* gNameMap = nullptr;

const char* const kHeaderNames[] = {"From: ", "To: ", "Subject: ", "Date: ", "Message-Id: "};

bool StartsNoCase(const std::string& s, const char* prefix) {
    return strncasecmp(s.c_str(), prefix, strlen(prefix)) == 0;
}

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        a++;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        b--;
    return s.substr(a, b - a);
}

std::string OneSpace(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\t') c = ' ';
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return out;
}

bool EndsNoCase(const std::string& s, const char* suffix) {
    const size_t n = strlen(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

} // namespace

void TUucpbagArea::SetNameMap(TMapAddressNames* map) {
    gNameMap = map;
}

TUucpbagArea::TUucpbagArea(TMsgArea& owner) : TMsgAreaImp(owner) {}

TUucpbagArea::~TUucpbagArea() {
    CloseFiles();
}

int TUucpbagArea::OpenFiles() {
    Open = false;
    BagPath.clear();
    Data.clear();
    std::string dir;
    if (kazplat::DosResolve(Owner.GetPath(), dir) != 0) return 0;
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    const time_t now = time(nullptr);
    for (const std::string& name : names) {
        if (EndsNoCase(name, ".bad")) continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (path.size() >= TMsgArea::BagFileSize) {
            log.Printf(*log.basicLevels[0], TLangTrans("Bag file path longer than %d characters: %s"),
                       (int)TMsgArea::BagFileSize - 1, name.c_str());
            continue;
        }
        if (st.st_mtime > now - QuietSeconds && st.st_mtime <= now + QuietSeconds) {
            log.Printf(*log.basicLevels[1], TLangTrans("Bag file %s is being written, left for the next run"),
                       path.c_str());
            continue;
        }
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) continue;
        if ((unsigned long)st.st_size > MaxBag) {
            close(fd);
            log.Printf(*log.basicLevels[0],
                       TLangTrans("Bag file %s is larger than %lu bytes: set aside as %s.bad"), path.c_str(),
                       MaxBag, path.c_str());
            rename(path.c_str(), (path + ".bad").c_str());
            continue;
        }
        Data.clear();
        char buf[65536];
        for (;;) {
            const ssize_t r = read(fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            Data.append(buf, (size_t)r);
            if (Data.size() > MaxBag) break;
        }
        close(fd);
        BagPath = path;
        szcopy(Owner.BagFileName, path.c_str(), sizeof Owner.BagFileName);
        Pos = 0;
        HavePending = false;
        Pending = TParagraph();
        Open = true;
        return 1;
    }
    return 0;
}

int TUucpbagArea::CloseFiles() {
    // What was read stays until the bag is removed or another is opened: removing the area closes
    // it first, and the unread rest must still be known then.
    Open = false;
    return 1;
}

int TUucpbagArea::RemoveFiles() {
    if (BagPath.empty()) return 1;
    // What was not read yet goes with the bad messages, not away with the bag.
    const size_t from = HavePending ? Pending.Start : Pos;
    if (from < Data.size()) SetAside(from, Data.size(), "not read");
    Open = false;
    Data.clear();
    Data.shrink_to_fit();
    Pos = 0;
    HavePending = false;
    unlink(BagPath.c_str());
    BagPath.clear();
    Owner.BagFileName[0] = 0;
    return 1;
}

void TUucpbagArea::ScanMsgNumbers() {
    log.Printf(*log.basicLevels[1], "TUucpbagArea::ScanMsgNumbers()");
}

int TUucpbagArea::ReadText(TFidoMsg&) {
    log.Printf(*log.basicLevels[1], "TUucpbagArea::ReadText()");
    return 1;
}

int TUucpbagArea::WriteMessage(TFidoMsg&) {
    log.Printf(*log.basicLevels[1], "TUucpbagArea::WriteMessage");
    return 1;
}

void TUucpbagArea::SetAside(size_t start, size_t end, const char* why) {
    if (start >= end) return;
    const std::string bad = BagPath + ".bad";
    const int fd = open(bad.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    bool ok = fd >= 0;
    if (ok) ok = kazplat::DosWrite(fd, Data.data() + start, end - start) == ssize_t(end - start);
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (ok)
        log.Printf(*log.basicLevels[0], TLangTrans("Bag file %s: %lu bytes not imported (%s), kept in %s"),
                   BagPath.c_str(), (unsigned long)(end - start), why, bad.c_str());
    else
        log.Printf(*log.basicLevels[0],
                   TLangTrans("Bag file %s: %lu bytes not imported (%s) and not kept: %s"), BagPath.c_str(),
                   (unsigned long)(end - start), why, strerror(errno));
}

bool TUucpbagArea::ReadParagraph(TParagraph& p) {
    p.Lines.clear();
    p.Start = p.End = Pos;
    size_t bytes = 0;
    while (Pos < Data.size() && bytes <= MaxParagraph) {
        size_t eol = Data.find('\n', Pos);
        size_t next = eol == std::string::npos ? Data.size() : eol + 1;
        size_t end = eol == std::string::npos ? Data.size() : eol;
        // Longer lines are read in pieces, as a line reader of that size would.
        if (end - Pos > MaxLine) {
            end = next = Pos + MaxLine;
        } else if (end > Pos && Data[end - 1] == '\r') {
            end--;
        }
        std::string line = Data.substr(Pos, end - Pos);
        Pos = next;
        bytes += line.size() + 1;
        const bool empty = line.empty();
        p.Lines.push_back(std::move(line));
        if (empty) break;
    }
    p.End = Pos;
    return !p.Empty();
}

bool TUucpbagArea::IsHeader(const TParagraph& p, bool& multipart) const {
    bool seen[5] = {};
    multipart = false;
    for (const std::string& l : p.Lines) {
        for (int i = 0; i < 5; i++)
            if (StartsNoCase(l, kHeaderNames[i])) seen[i] = true;
        if (StartsNoCase(l, "Content-Type: ")) {
            const std::string v = Trim(l.substr(14));
            if (StartsNoCase(v, "multipart")) multipart = true;
        }
    }
    return std::all_of(std::begin(seen), std::end(seen), [](bool b) { return b; });
}

void TUucpbagArea::ParseNameAddress(const char* value, std::string& name, std::string& address) {
    std::string text = Trim(std::string(value, strnlen(value, 300)));
    name.clear();
    address.clear();
    const size_t q1 = text.find('"'), q2 = q1 == std::string::npos ? q1 : text.find('"', q1 + 1);
    const size_t p1 = text.find('('), p2 = p1 == std::string::npos ? p1 : text.find(')', p1 + 1);
    if (q2 != std::string::npos) {
        name = text.substr(q1 + 1, q2 - q1 - 1);
        if (name.size() >= 2 && name.front() == '(' && name.back() == ')')
            name = name.substr(1, name.size() - 2);
        text.erase(q1, q2 - q1 + 1);
    } else if (p2 != std::string::npos) {
        name = text.substr(p1 + 1, p2 - p1 - 1);
        text.erase(p1, p2 - p1 + 1);
    }
    text = Trim(text);
    const size_t a1 = text.find('<'), a2 = a1 == std::string::npos ? a1 : text.find('>', a1 + 1);
    if (a2 != std::string::npos) {
        address = text.substr(a1 + 1, a2 - a1 - 1);
        text.erase(a1, a2 - a1 + 1);
    } else {
        address = text;
        text.clear();
    }
    if (name.empty()) name = text;
    name = OneSpace(Trim(name));
    address = OneSpace(Trim(address));
    if (name.size() > 100) name.resize(100);
    if (address.size() > 100) address.resize(100);
}

bool TUucpbagArea::ParseDate(const char* value, TZazTime& out) {
    std::string text = value;
    const size_t comma = text.find(',');
    if (comma != std::string::npos) text = text.substr(comma + 1);
    std::vector<std::string> tokens;
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            i++;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            i++;
        if (i > start) tokens.push_back(text.substr(start, i - start));
    }
    size_t k = 0;
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    if (k < tokens.size())
        for (const char* d : days)
            if (strncasecmp(tokens[k].c_str(), d, 3) == 0) {
                k++;
                break;
            }
    if (k + 2 >= tokens.size()) return false;
    const int day = atoi(tokens[k].c_str());
    if (day <= 0 || day > 31) return false;
    int month = 0;
    for (int m = 0; m < 12; m++)
        if (strncasecmp(tokens[k + 1].c_str(), ZazMonthNames[m], 3) == 0) month = m + 1;
    if (!month) return false;
    int year = atoi(tokens[k + 2].c_str());
    if (year < 200) year += year < 70 ? 2000 : 1900;
    if (k + 3 >= tokens.size()) return false;
    int h = 0, mi = 0, s = 0;
    if (sscanf(tokens[k + 3].c_str(), "%02d:%02d:%02d", &h, &mi, &s) != 3) {
        s = 0;
        if (sscanf(tokens[k + 3].c_str(), "%02d:%02d", &h, &mi) != 2) return false;
    }
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 61) return false;
    out.SetTime((unsigned)year, (unsigned)month, (unsigned)day, (unsigned)h, (unsigned)mi, (unsigned)s);
    return true;
}

std::string TUucpbagArea::MapName(const std::string& name, const std::string& address) {
    TMapAddressNames* map = gNameMap ? gNameMap : &TZazData::GetZazData()->mapAddressNames;
    char out[200];
    if (map->MapAddress(address.c_str(), out, sizeof out)) return out;
    map->MapAddress(name.empty() ? address.c_str() : name.c_str(), out, sizeof out);
    return out;
}

void TUucpbagArea::TakeHeader(TFidoMsg& msg, const TParagraph& p) {
    TFidoSubFields& s = msg.SubFields;
    bool dated = false;
    for (const std::string& l : p.Lines) {
        const size_t blank = l.find(' ');
        if (blank == std::string::npos) continue;
        const std::string name = l.substr(0, blank), value = l.substr(blank + 1);
        if (value.empty()) continue;
        if (strcasecmp(name.c_str(), "From:") == 0 || strcasecmp(name.c_str(), "To:") == 0) {
            const bool from = toupper((unsigned char)name[0]) == 'F';
            TFidoSubFields::SetLine(from ? s.RfcFrom : s.RfcTo, value.c_str());
            std::string who, address;
            ParseNameAddress(value.c_str(), who, address);
            szcopy(from ? msg.Header.fromUserName : msg.Header.toUserName, MapName(who, address).c_str(), 36);
        } else if (strcasecmp(name.c_str(), "Subject:") == 0) {
            std::string v = value;
            if (v.size() >= 3 && strncasecmp(v.c_str(), "re:", 3) == 0) v = v.substr(3);
            szcopy(msg.Header.subject, OneSpace(Trim(v)).c_str(), 72);
        } else if (strcasecmp(name.c_str(), "Date:") == 0) {
            TFidoSubFields::SetLine(s.RfcDate, value.c_str());
            TZazTime t;
            if (ParseDate(value.c_str(), t)) {
                msg.Header.SetDateWritten(t);
                dated = true;
            }
        } else if (strcasecmp(name.c_str(), "Message-Id:") == 0) {
            std::string v = value;
            std::replace(v.begin(), v.end(), ' ', '_');
            if (v.size() >= 2 && v.front() == '<' && v.back() == '>') v = v.substr(1, v.size() - 2);
            TFidoSubFields::SetLine(s.RfcId, v.c_str());
        }
    }
    if (!dated) {
        TZazTime now;
        now.SetCurrentTime();
        msg.Header.SetDateWritten(now);
    }
}

void TUucpbagArea::TakeBody(TFidoMsg& msg, const TParagraph& p) {
    for (std::string l : p.Lines) {
        if (l.rfind("---", 0) == 0) l.replace(0, 3, "-.-");
        if (l.rfind(" * ", 0) == 0) l.replace(0, 3, " . ");
        std::replace(l.begin(), l.end(), '\001', '^');
        msg.Text.PutLine(l.c_str());
    }
}

int TUucpbagArea::ReadOneMessage(TFidoMsg& msg) {
    if (!Open) return 0;
    msg.Flush(0);
    msg.Echomail = 1;
    msg.Text.SetTextMode(TMemBuffer::TextCr);
    TParagraph header;
    for (;;) {
        bool multipart = false;
        if (HavePending) {
            header = std::move(Pending);
            HavePending = false;
        } else if (!ReadParagraph(header)) {
            return 0;
        }
        if (!IsHeader(header, multipart)) {
            // Text that belongs to no complete header.
            SetAside(header.Start, header.End, "no message header");
            continue;
        }
        Multipart = multipart ? 1 : 0;
        if (!multipart) break;
        // A multipart message: its paragraphs up to the next header go aside whole.
        const size_t start = header.Start;
        TParagraph p;
        size_t end = header.End;
        bool ignored = false;
        while (ReadParagraph(p)) {
            if (IsHeader(p, ignored)) {
                Pending = std::move(p);
                HavePending = true;
                break;
            }
            end = p.End;
        }
        SetAside(start, end, "multipart message");
    }
    TakeHeader(msg, header);
    TParagraph p;
    bool ignored = false;
    while (ReadParagraph(p)) {
        if (IsHeader(p, ignored)) {
            Pending = std::move(p);
            HavePending = true;
            break;
        }
        TakeBody(msg, p);
    }
    msg.Attr = TFidoAttr(TFidoAttr::Local);
    TAddressX own;
    own.ParseAddress(Owner.GetBase().OriginAka);
    TFidoSubFields& s = msg.SubFields;
    s.SetPid();
    s.SetTear(nullptr);
    s.SetMsgId(own);
    s.SetOrigin(Owner.GetBase().OriginLine, own);
    msg.SetAddresses(own, msg.Dest);
    return 1;
}
