// The Vovir database client.
//
// The count of an id list is read as 32 bits. One description of the database has it 16 bits wide
// with two bytes after it not read, another 32 bits wide; both agree for lists below 65536 ids, and
// only the 32-bit reading takes the longer lists a database can hold. Counts are always capped by
// what the reply holds.
#include "fido/vovir.h"

#include "util/endian.h"
#include "util/langtrans.h"
#include "util/strings.h"

#include <cstdio>

// Turns typed calls into DDE transactions: lookups, index reads and record reads go out as
// requests whose item name is a query text, new records as pokes to named items, and the deletion
// of mail as an execute command. GetBytes fetches the reply to each request, and helpers cut it to
// size before it reaches a record or a list. The id of a stored record comes from a second
// request, lastadd, sent right after the poke is acknowledged. Connect has to succeed first;
// without a conversation requests and pokes give 0 or -1.
const char TVovirDdeClient::MailFields[] =
    "mail id,userid,first,middle,last,handle,sender,sendfirst,sendmiddle,"
    "sendlast,sendhandle,sent,received,attachment,subject";
const char TVovirDdeClient::MessageFields[] =
    "message id,subjectid,received,reply,receiver,recvfirst,recvmiddle,"
    "recvlast,recvhandle,sender,sendfirst,sendmiddle,sendlast,sendhandle,"
    "sent";

uint32_t VovirGet32(const unsigned char* bytes, unsigned size, unsigned offset) {
    // The subtraction runs after offset <= size has held, so it can't wrap. In a 49-byte record
    // offset 45 is the last that can be read; 46 gives 0.
    return offset <= size && size - offset >= 4 ? GetLe32(bytes + offset) : 0;
}

void VovirPut32(unsigned char* bytes, unsigned size, unsigned offset, uint32_t value) {
    if (offset <= size && size - offset >= 4) PutLe32(bytes + offset, value);
}

std::string VovirGetText(const unsigned char* bytes, unsigned size, unsigned offset, unsigned field) {
    if (offset >= size) return std::string();
    // The text ends at the first NUL, the field's end or the record's end, whichever comes first,
    // so a field filled to its full width needs no terminator.
    const unsigned room = std::min(field, size - offset);
    unsigned n = 0;
    while (n < room && bytes[offset + n])
        n++;
    return std::string((const char*)bytes + offset, n);
}

void VovirPutText(unsigned char* bytes, unsigned size, unsigned offset, unsigned field,
                  const std::string& text) {
    if (offset >= size || field == 0) return;
    const unsigned room = std::min(field, size - offset);
    // One byte is kept for the NUL: a 36-byte field takes 35 characters. Zeroing the field before
    // the copy also removes the tail of a longer old value.
    const unsigned n = std::min<unsigned>((unsigned)text.size(), room - 1);
    memset(bytes + offset, 0, room);
    memcpy(bytes + offset, text.data(), n);
}

namespace {

std::string Format(const char* format, long value) {
    char b[600];
    snprintf(b, sizeof b, format, value);
    return b;
}

std::string Format(const char* format, const char* text, long value) {
    // Longer results are cut at 599 characters. The field lists passed as text are below 200, so
    // the id at the end of the query survives.
    char b[600];
    snprintf(b, sizeof b, format, text, value);
    return b;
}

// The record's bytes from a reply, the rest zeros; the text from the record's last byte on, up to
// length bytes and the first NUL.
template <class T> void TakeRecord(T& record, std::string* text, const std::string& reply, unsigned length) {
    // Clearing first means that a short reply leaves zeros and not the fields of whatever the
    // record held before.
    memset(record.Bytes, 0, T::Size);
    memcpy(record.Bytes, reply.data(), std::min<size_t>(reply.size(), T::Size));
    if (!text) return;
    text->clear();
    if (reply.size() > T::Size) {
        // GetMail and GetMessage pass length 0 and so get an empty text, even when the one extra
        // byte they ask for has arrived.
        std::string t = reply.substr(T::Size, length);
        const size_t nul = t.find('\0');
        if (nul != std::string::npos) t.resize(nul);
        *text = t;
    }
}

template <class T> std::string WithText(const T& record, const std::string& text) {
    std::string out((const char*)record.Bytes, T::Size);
    out.append(text.c_str()); // up to its first NUL, which travels with it
    out += '\0';
    return out;
}

} // namespace

TVovirDdeClient::TVovirDdeClient(TLogWrite& log)
    : TDdeClient("Vovir", "Vovir", kVovirFormat), Log(log), LastAddItem("lastadd"), MailItem("mail"),
      ConferenceItem("Conference"), SubjectItem("Subject"), MessageItem("Message") {}

TVovirDdeClient::~TVovirDdeClient() {
    // The qualified call ends the conversation without the log lines that this class's own
    // Disconnect writes.
    if (IsConnected()) TDdeClient::Disconnect();
}

int TVovirDdeClient::Connect() {
    if (TDdeClient::Connect(nullptr)) {
        Log.Printf(*Log.normalLevel, TLangTrans("Connected to Vovir database"));
        return 1;
    }
    Log.Printf(*Log.errorLevel, TLangTrans("Unable to connect to Vovir database"));
    return 0;
}

int TVovirDdeClient::Disconnect() {
    // Having nothing to disconnect counts as success and is not logged.
    if (!IsConnected()) return 1;
    if (TDdeClient::Disconnect() && !IsConnected()) {
        Log.Printf(*Log.normalLevel, TLangTrans("Disconnected from Vovir database"));
        return 1;
    }
    Log.Printf(*Log.errorLevel, TLangTrans("Error disconnecting from Vovir database"));
    return 0;
}

int TVovirDdeClient::GetBytes(std::string& reply, unsigned long max, const char* query) {
    reply.clear();
    if (!IsConnected()) return 0;
    TDdeString item(query);
    HDDEDATA h = ClientTransaction(XTYP_REQUEST, nullptr, 0, item);
    if (!h) return 0;
    // Without a buffer DdeGetData returns the size of the data, which is needed before the reply
    // can be sized.
    const unsigned long size = DdeGetData(h, nullptr, 0, 0);
    // The smallest limit wins: of 700 bytes with max 526, 526 are copied. A longer reply is cut
    // without an error, so a caller that needs all of it must ask for enough.
    const unsigned long n = std::min(std::min(size, max), MaxReply);
    reply.resize(n);
    // Shrinks the string to the number of bytes really copied.
    if (n) reply.resize(DdeGetData(h, reply.data(), n, 0));
    // The data handle of a finished request is the client's to free, and the bytes are in reply by
    // now.
    DdeFreeDataHandle(h);
    return 1;
}

long TVovirDdeClient::GetId(const char* query) {
    std::string reply;
    // A failed request and a reply under four bytes both give -1, so callers need to test for one
    // value.
    if (!GetBytes(reply, 4, query) || reply.size() < 4) return -1;
    // Going through int32_t keeps the sign where long has 64 bits: the bytes FF FF FF FF become -1
    // and not 4294967295.
    return (long)(int32_t)GetLe32((const unsigned char*)reply.data());
}

long TVovirDdeClient::GetLastAdd() {
    const long id = GetId("lastadd");
    if (id == -1) Log.Printf(*Log.errorLevel, TLangTrans("Vovir database: could not get 'lastadd'"));
    return id;
}

int TVovirDdeClient::DecodeIdList(const std::string& reply, TSmartArray<long>& ids) {
    ids.Flush();
    // Without this test size() - 4 would wrap for a short reply and the cap below would be
    // worthless.
    if (reply.size() < 4) return 0;
    const unsigned char* p = (const unsigned char*)reply.data();
    // A 14-byte reply that claims 100 ids has room for (14 - 4) / 4 = 2, so two are read and the
    // last two bytes are ignored.
    const uint64_t n = std::min<uint64_t>(GetLe32(p), (reply.size() - 4) / 4);
    for (uint64_t i = 0; i < n; i++)
        ids.Add((long)(int32_t)GetLe32(p + 4 + 4 * i));
    return 1;
}

int TVovirDdeClient::DecodeConferences(const std::string& reply, std::vector<TVovirConference>& out) {
    out.clear();
    if (reply.size() < 4) return 0;
    const unsigned char* p = (const unsigned char*)reply.data();
    // The same cap with 65-byte records: a reply of 134 bytes holds (134 - 4) / 65 = 2
    // conferences, however many more the count claims.
    const size_t n = std::min<size_t>(GetLe16(p), (reply.size() - 4) / TVovirConference::Size);
    for (size_t i = 0; i < n; i++) {
        TVovirConference c;
        memcpy(c.Bytes, p + 4 + i * TVovirConference::Size, TVovirConference::Size);
        out.push_back(c);
    }
    return 1;
}

int TVovirDdeClient::GetInt32Index(TSmartArray<long>& ids, const char* query) {
    ids.Flush();
    std::string reply;
    if (!GetBytes(reply, MaxReply, query)) {
        Log.Printf(*Log.errorLevel, TLangTrans("Vovir database: Unable to get index for: %s"), query);
        return 0;
    }
    // A count of 0 is a success with an empty list. The result, not the size of ids, tells an
    // empty index from a failed one.
    return DecodeIdList(reply, ids);
}

int TVovirDdeClient::GetData(void* buffer, unsigned size, const char* query) {
    std::string reply;
    if (!GetBytes(reply, size, query)) {
        Log.Printf(*Log.errorLevel, TLangTrans("Vovir database: Unable to get data:"));
        Log.Printf(*Log.errorLevel, "%s", query);
        return 0;
    }
    // Copies what arrived and no more. The rest of buffer stays as the caller left it, which is
    // why GetConference and GetSubject pass zeroed buffers.
    memcpy(buffer, reply.data(), reply.size());
    return 1;
}

int TVovirDdeClient::PutData(const void* data, unsigned size, const char* item) {
    if (!IsConnected()) return 0;
    TDdeString name(item);
    // Two conditions make a poke succeed: the transaction returns something, and the server's
    // flags carry DDE_FACK. The Put and Add methods test the same pair.
    return ClientTransaction(XTYP_POKE, const_cast<void*>(data), size, name) != nullptr &&
           (GetResult() & DDE_FACK);
}

long TVovirDdeClient::FindUser(const char* handle) {
    std::string h;
    // Blanks are dropped, so "Red Fox" is asked for as "handle RedFox". The handle is cut after
    // 200 characters that are not blanks.
    for (const char* p = handle; *p && h.size() < 200; p++)
        if (*p != ' ') h += *p;
    return GetId(("handle " + h).c_str());
}

// Splits a name at its blanks into first, middle and last, joined by backslashes. One word leaves
// the other two parts empty and two words leave the middle empty. From the third word on all is
// last name: "one two three four" gives "name one\two\three four".
std::string TVovirDdeClient::UserNameQuery(const char* name) {
    std::string text(name, strnlen(name, 100));
    std::vector<std::pair<size_t, size_t>> words; // start, length
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && text[i] == ' ')
            i++;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ')
            i++;
        if (i > start) words.emplace_back(start, i - start);
    }
    if (words.empty()) return std::string();
    auto word = [&](size_t k) { return text.substr(words[k].first, words[k].second); };
    std::string first = word(0), middle, last;
    if (words.size() == 2) last = word(1);
    if (words.size() >= 3) {
        middle = word(1);
        // Taken from the text and not from the word list, so blanks between the later words stay
        // as typed; just the trailing ones are trimmed.
        last = text.substr(words[2].first);
        while (!last.empty() && last.back() == ' ')
            last.pop_back();
    }
    return "name " + first + "\\" + middle + "\\" + last;
}

long TVovirDdeClient::FindUserName(const char* name) {
    const std::string query = UserNameQuery(name);
    // A name of nothing but blanks gives an empty query, which is not sent and counts as not
    // found.
    return query.empty() ? -1 : GetId(query.c_str());
}

int TVovirDdeClient::GetMailIndex(TSmartArray<long>& ids) {
    return GetInt32Index(ids, "mail id");
}

int TVovirDdeClient::GetMail(TVovirMail& mail, long id) {
    std::string reply;
    const std::string query = Format("%s id==%ld", MailFields, id);
    if (!GetBytes(reply, TVovirMail::Size + 1, query.c_str())) {
        Log.Printf(*Log.errorLevel, TLangTrans("Vovir database: Unable to get data:"));
        Log.Printf(*Log.errorLevel, "%s", query.c_str());
        return 0;
    }
    TakeRecord(mail, &mail.Text, reply, 0);
    return 1;
}

int TVovirDdeClient::GetMailText(TVovirMail& mail, unsigned short length, long id) {
    std::string reply;
    const std::string query = Format("mail all id==%ld", id);
    // Asks for the fixed fields, the text and one byte more: length 1000 gives 1000 + 525 + 1 =
    // 1526 bytes, of which TakeRecord keeps at most 1000 as text.
    if (!GetBytes(reply, (unsigned long)length + TVovirMail::Size + 1, query.c_str())) {
        Log.Printf(*Log.errorLevel, TLangTrans("Vovir database: Unable to get data:"));
        Log.Printf(*Log.errorLevel, "%s", query.c_str());
        return 0;
    }
    TakeRecord(mail, &mail.Text, reply, length);
    return 1;
}

long TVovirDdeClient::PutMailText(TVovirMail& mail) {
    const std::string data = WithText(mail, mail.Text);
    // Stays -1 until the poke is acknowledged and lastadd has answered. A result of -1 therefore
    // also covers a stored mail whose id could not be read.
    long id = -1;
    if (IsConnected() &&
        ClientTransaction(XTYP_POKE, const_cast<char*>(data.data()), data.size(), MailItem) &&
        (GetResult() & DDE_FACK))
        id = GetLastAdd();
    if (id == -1) Log.Printf(*Log.errorLevel, TLangTrans("Vovir database: Error storing E-mail message"));
    return id;
}

int TVovirDdeClient::DeleteMail(long id) {
    if (!IsConnected()) return 0;
    char command[64];
    const int n = snprintf(command, sizeof command, "[delete(mail,%ld)]", id);
    // The length takes in the closing NUL. With a 64-bit id the command has at most 13 + 20 + 2 =
    // 35 characters, so n is never larger than what the buffer holds.
    ClientTransaction(XTYP_EXECUTE, command, (unsigned long)n + 1, nullptr);
    // Success is read from the acknowledgement flags and not from the returned handle.
    return (GetResult() & DDE_FACK) ? 1 : 0;
}

int TVovirDdeClient::GetConferenceIndex(TSmartArray<long>& ids) {
    return GetInt32Index(ids, "conference id");
}

int TVovirDdeClient::GetConference(TVovirConference& conference, long id) {
    std::string buf(TVovirConference::Size, '\0');
    if (!GetData(buf.data(), TVovirConference::Size, Format("conference all id==%ld", id).c_str())) return 0;
    memcpy(conference.Bytes, buf.data(), TVovirConference::Size);
    return 1;
}

long TVovirDdeClient::AddConference(TVovirConference& conference) {
    // The poke has a fixed 2881 bytes: the 65 of the record, then 2816 zeros.
    std::string data(ConferencePokeSize, '\0');
    memcpy(data.data(), conference.Bytes, TVovirConference::Size);
    long id = -1;
    if (IsConnected() && ClientTransaction(XTYP_POKE, data.data(), data.size(), ConferenceItem) &&
        (GetResult() & DDE_FACK))
        id = GetLastAdd();
    if (id == -1) {
        Log.Printf(*Log.errorLevel, TLangTrans("Vovir database: Error creating new conference"));
        return -1;
    }
    // Offset 0 is where the record's GetId looks, so the caller's conference carries its new
    // number. AddSubject leaves its record as it was and just returns the id.
    conference.Put32(0, (uint32_t)id);
    return id;
}

int TVovirDdeClient::GetSubjectIndex(TSmartArray<long>& ids, long confid) {
    return GetInt32Index(ids, Format("subject id confid==%ld", confid).c_str());
}

int TVovirDdeClient::GetSubject(TVovirSubject& subject, long id) {
    std::string buf(TVovirSubject::Size, '\0');
    if (!GetData(buf.data(), TVovirSubject::Size, Format("subject all id==%ld", id).c_str())) return 0;
    memcpy(subject.Bytes, buf.data(), TVovirSubject::Size);
    return 1;
}

long TVovirDdeClient::AddSubject(TVovirSubject& subject) {
    long id = -1;
    if (IsConnected() && ClientTransaction(XTYP_POKE, subject.Bytes, TVovirSubject::Size, SubjectItem) &&
        (GetResult() & DDE_FACK))
        id = GetLastAdd();
    if (id == -1) Log.Printf(*Log.errorLevel, TLangTrans("Vovir database: Error storing message subject"));
    return id;
}

long TVovirDdeClient::FindSubject(const char* text) {
    std::string query = std::string("subject ") + text;
    // The limit includes the prefix: "subject " takes 8 characters, which leaves 192 for the text.
    if (query.size() > 200) query.resize(200);
    return GetId(query.c_str());
}

int TVovirDdeClient::GetMessageIndex(TSmartArray<long>& ids, long subjectid) {
    return GetInt32Index(ids, Format("message id subjectid==%ld", subjectid).c_str());
}

int TVovirDdeClient::GetMessage(TVovirMessage& message, long id) {
    std::string reply;
    const std::string query = Format("%s id==%ld", MessageFields, id);
    if (!GetBytes(reply, TVovirMessage::Size + 1, query.c_str())) {
        Log.Printf(*Log.errorLevel, TLangTrans("Vovir database: Unable to get data:"));
        Log.Printf(*Log.errorLevel, "%s", query.c_str());
        return 0;
    }
    TakeRecord(message, &message.Text, reply, 0);
    return 1;
}

int TVovirDdeClient::GetMessageText(TVovirMessage& message, unsigned short length, long id) {
    std::string reply;
    const std::string query = Format("message all id==%ld", id);
    if (!GetBytes(reply, (unsigned long)length + TVovirMessage::Size + 1, query.c_str())) {
        Log.Printf(*Log.errorLevel, TLangTrans("Vovir database: Unable to get data:"));
        Log.Printf(*Log.errorLevel, "%s", query.c_str());
        return 0;
    }
    TakeRecord(message, &message.Text, reply, length);
    return 1;
}

long TVovirDdeClient::PutMessageText(TVovirMessage& message) {
    const std::string data = WithText(message, message.Text);
    long id = -1;
    if (IsConnected() &&
        ClientTransaction(XTYP_POKE, const_cast<char*>(data.data()), data.size(), MessageItem) &&
        (GetResult() & DDE_FACK))
        id = GetLastAdd();
    if (id == -1) Log.Printf(*Log.errorLevel, TLangTrans("Vovir database: Error storing message text"));
    return id;
}

// ---- the conference list

TVovirConferenceArray::TVovirConferenceArray(TVovirDdeClient& client, int step) : Client(client) {
    // The step is a hint for the first allocation. Zero or a negative value reserves nothing, and
    // the list grows all the same.
    Items.reserve(step > 0 ? (size_t)step : 0);
}

TVovirConferenceArray::~TVovirConferenceArray() {
    Flush();
}

void TVovirConferenceArray::Flush() {
    Items.clear();
}

void TVovirConferenceArray::Add(const TVovirConference& conference) {
    // Each conference is copied into a heap object of its own, so a pointer from operator[] stays
    // valid while the list grows, until Flush.
    Items.push_back(std::make_unique<TVovirConference>(conference));
}

int TVovirConferenceArray::GetAllConferences() {
    // The old list goes before the request, so a failed read leaves an empty list and not a stale
    // one.
    Flush();
    std::string reply;
    if (!Client.GetBytes(reply, TVovirDdeClient::MaxReply, "conference id,description")) {
        Client.GetLog().Printf(*Client.GetLog().errorLevel,
                               TLangTrans("Vovir database: Error reading conference list"));
        return 0;
    }
    std::vector<TVovirConference> list;
    TVovirDdeClient::DecodeConferences(reply, list);
    for (const TVovirConference& c : list)
        Add(c);
    return 1;
}
