// vovir: a stand-in for the Vovir database, serving DDE service and topic "Vovir" in this run
// directory. It keeps users, e-mail, conferences, subjects and messages in memory, as opaque records
// of which it reads only the fields its queries need, and answers the requests, pokes and execute the
// system's Vovir client makes:
//
//   requests  "lastadd"                         the id of the record poked last (32 bits)
//             "handle H"                        the user whose handle is H (blanks and case ignored)
//             "name F\M\L"                      the user of these first, middle and last names
//             "subject TEXT"                    the subject of this text
//             "<table> id"                      an id list (32-bit count, 32-bit ids) of mail,
//                                               conference or user
//             "subject id confid==N"            the subjects of a conference, as an id list
//             "message id subjectid==N"         the messages of a subject, as an id list
//             "conference id,description"       16-bit count, 2 bytes, then 65-byte conferences
//             "<table> <fields> id==N"          the record N of the table (with its text)
//   pokes     "mail", "Message", "Subject", "Conference": a record whose id (bytes 0-3) is
//             0x80000000 is added under a new id, any other replaces the record of that id
//   execute   "[delete(mail,N)]"
//
// Users come from the command line. For tests, the request "sleep N" answers after N milliseconds
// and the execute "[quit]" ends the program. Record fields read: every record's id at 0; user names
// at 56, 77, 98 and the handle at 119 (21 bytes each); a subject's conference at 4 and text at 8;
// a message's subject at 4; a conference is its first 65 bytes.
#include "fido/vovir.h"
#include "platform/dde.h"
#include "platform/rundir.h"
#include "util/ddeconv.h"
#include "util/endian.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kNewId = 0x80000000u;
constexpr unsigned kUserSize = 140;

volatile sig_atomic_t gStop = 0;

void OnSignal(int) {
    gStop = 1;
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

std::string NoBlanks(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ') out += c;
    return out;
}

std::string Field(const std::string& rec, size_t offset, size_t size) {
    if (offset >= rec.size()) return std::string();
    std::string s = rec.substr(offset, size);
    const size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
}

uint32_t Id(const std::string& rec) {
    return rec.size() >= 4 ? GetLe32((const unsigned char*)rec.data()) : 0;
}

struct TTable {
    std::map<uint32_t, std::string> records;
    uint32_t next = 1;
};

class TVovirServer : public TDdeServer {
public:
    TVovirServer() : TDdeServer("Vovir", "Vovir") {}

    std::map<std::string, TTable> tables;
    uint32_t lastAdd = 0;
    bool quit = false;

    void AddUser(const std::string& text) {
        // HANDLE[:FIRST[:MIDDLE[:LAST]]]
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            const size_t colon = text.find(':', start);
            parts.push_back(
                text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        parts.resize(4);
        TTable& users = tables["user"];
        std::string rec(kUserSize, '\0');
        const uint32_t id = users.next++;
        PutLe32((unsigned char*)rec.data(), id);
        const size_t offsets[] = {119, 56, 77, 98};
        for (int i = 0; i < 4; i++)
            memcpy(&rec[offsets[i]], parts[i].data(), std::min<size_t>(parts[i].size(), 20));
        users.records[id] = rec;
    }

    HDDEDATA Reply(unsigned fmt, const HSZ__* item, const std::string& bytes) {
        TDdeCreateData d;
        d.Initialize(nullptr, 0, 0, item, fmt ? fmt : kVovirFormat, 1);
        return d.AddData(const_cast<char*>(bytes.data()), bytes.size(), 0);
    }
    static std::string Le32(uint32_t v) {
        std::string s(4, '\0');
        PutLe32((unsigned char*)s.data(), v);
        return s;
    }
    static std::string IdList(const std::vector<uint32_t>& ids) {
        std::string s = Le32((uint32_t)ids.size());
        for (uint32_t id : ids)
            s += Le32(id);
        return s;
    }

    HDDEDATA XRequest(unsigned fmt, const HCONV__*, const HSZ__* item) override {
        char name[1024] = "";
        DdeQueryString(instId, item, name, sizeof name, CP_WINANSI);
        std::string q = name;
        const std::string lq = Lower(q);
        auto answer = [&](const std::string& bytes) { return Reply(fmt, item, bytes); };
        auto starts = [&](const char* p) { return lq.rfind(p, 0) == 0; };

        if (lq == "lastadd") return answer(Le32(lastAdd));
        if (starts("sleep ")) {
            usleep((useconds_t)(atol(q.c_str() + 6) * 1000));
            return answer(Le32(1));
        }
        if (starts("handle ")) {
            const std::string want = Lower(NoBlanks(q.substr(7)));
            for (auto& [id, rec] : tables["user"].records)
                if (Lower(NoBlanks(Field(rec, 119, 21))) == want) return answer(Le32(id));
            return nullptr;
        }
        if (starts("name ")) {
            std::string rest = q.substr(5), f, m, l;
            const size_t a = rest.find('\\'), b = a == std::string::npos ? a : rest.find('\\', a + 1);
            if (b == std::string::npos) return nullptr;
            f = rest.substr(0, a);
            m = rest.substr(a + 1, b - a - 1);
            l = rest.substr(b + 1);
            for (auto& [id, rec] : tables["user"].records)
                if (Lower(Field(rec, 56, 21)) == Lower(f) && Lower(Field(rec, 77, 21)) == Lower(m) &&
                    Lower(Field(rec, 98, 21)) == Lower(l))
                    return answer(Le32(id));
            return nullptr;
        }
        if (lq == "conference id,description") {
            std::string s = Le32((uint32_t)tables["conference"].records.size());
            for (auto& [id, rec] : tables["conference"].records)
                s += rec.substr(0, 65);
            return answer(s);
        }
        const size_t blank = lq.find(' ');
        const std::string table = lq.substr(0, blank);
        if (!tables.count(table) && table != "mail" && table != "conference" && table != "subject" &&
            table != "message" && table != "user")
            return nullptr;
        TTable& t = tables[table];
        const std::string rest = blank == std::string::npos ? "" : lq.substr(blank + 1);
        if (rest == "id") {
            std::vector<uint32_t> ids;
            for (auto& [id, rec] : t.records)
                ids.push_back(id);
            return answer(IdList(ids));
        }
        auto filtered = [&](const char* key, size_t offset) -> HDDEDATA {
            const uint32_t want = (uint32_t)strtoul(rest.c_str() + strlen(key), nullptr, 10);
            std::vector<uint32_t> ids;
            for (auto& [id, rec] : t.records)
                if (rec.size() >= offset + 4 && GetLe32((const unsigned char*)rec.data() + offset) == want)
                    ids.push_back(id);
            return answer(IdList(ids));
        };
        if (table == "subject" && rest.rfind("id confid==", 0) == 0) return filtered("id confid==", 4);
        if (table == "message" && rest.rfind("id subjectid==", 0) == 0) return filtered("id subjectid==", 4);
        const size_t at = rest.rfind(" id==");
        if (at != std::string::npos || rest.rfind("id==", 0) == 0) {
            const size_t num = at != std::string::npos ? at + 5 : 4;
            const uint32_t id = (uint32_t)strtoul(rest.c_str() + num, nullptr, 10);
            auto it = t.records.find(id);
            return it == t.records.end() ? nullptr : answer(it->second);
        }
        if (table == "subject") {
            const std::string want = Lower(q.substr(8));
            for (auto& [id, rec] : t.records)
                if (Lower(Field(rec, 8, 41)) == want) return answer(Le32(id));
        }
        return nullptr;
    }

    int XPoke(unsigned, const HCONV__*, const HSZ__* item, const HDDEDATA__* data) override {
        char name[64] = "";
        DdeQueryString(instId, item, name, sizeof name, CP_WINANSI);
        const std::string table = Lower(name);
        size_t keep;
        if (table == "mail")
            keep = std::string::npos;
        else if (table == "message")
            keep = std::string::npos;
        else if (table == "subject")
            keep = TVovirSubject::Size;
        else if (table == "conference")
            keep = TVovirConference::Size;
        else
            return DDE_FNOTPROCESSED;
        const unsigned long size = DdeGetData(data, nullptr, 0, 0);
        if (size < 4) return DDE_FNOTPROCESSED;
        std::string rec(size, '\0');
        DdeGetData(data, rec.data(), size, 0);
        if (keep != std::string::npos) rec.resize(keep, '\0');
        TTable& t = tables[table];
        uint32_t id = Id(rec);
        if (id == kNewId) {
            id = t.next++;
            PutLe32((unsigned char*)rec.data(), id);
        } else if (!t.records.count(id)) {
            return DDE_FNOTPROCESSED;
        }
        t.records[id] = rec;
        lastAdd = id;
        return DDE_FACK;
    }

    int DispatchExecute(const HCONV__*, char* name, char* argument) override {
        const std::string n = Lower(name);
        if (n == "quit") {
            quit = true;
            return DDE_FACK;
        }
        if (n == "delete" && argument) {
            std::string arg = argument;
            const size_t comma = arg.find(',');
            if (comma == std::string::npos) return 0;
            const std::string table = Lower(arg.substr(0, comma));
            const uint32_t id = (uint32_t)strtoul(arg.c_str() + comma + 1, nullptr, 10);
            auto t = tables.find(table);
            if (t == tables.end() || !t->second.records.erase(id)) return 0;
            return DDE_FACK;
        }
        return 0;
    }
};

int Usage() {
    fprintf(stderr,
            "usage: vovir [-S server] [-u HANDLE[:FIRST[:MIDDLE[:LAST]]]]...\n"
            "Serves DDE service and topic Vovir until interrupted; prints \"ready\" once it serves.\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> users;
    int opt;
    while ((opt = getopt(argc, argv, "S:u:h")) != -1) {
        switch (opt) {
        case 'S':
            if (!kazplat::SetServerName(optarg)) return Usage();
            break;
        case 'u':
            users.emplace_back(optarg);
            break;
        default:
            return Usage();
        }
    }
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    TDdeInstance instance(nullptr);
    TVovirServer server;
    for (const std::string& u : users)
        server.AddUser(u);
    printf("ready\n");
    fflush(stdout);
    while (!gStop && !server.quit)
        kazplat::DdeDispatch(200);
    return 0;
}
