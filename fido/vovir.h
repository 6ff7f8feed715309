// The client of the Vovir database: one DDE conversation on service and topic "Vovir", requests
// whose item names are query texts, pokes of fixed records to named items and one execute. Also the
// records exchanged and the list of conferences read in one request.
//
// Records are kept as their fixed bytes, with the text of mail and messages beside them (not run on
// behind the record in the caller's memory): a text longer than what arrived or than was asked for
// can never be written past a buffer.
#pragma once
#include "util/containers.h"
#include "util/ddeconv.h"
#include "util/log.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The data format of every exchange. Our DDE layer has no clipboard registry: the format is this
// fixed number in the range of registered formats, the same for client and server.
constexpr unsigned kVovirFormat = 0xC7A1;

// Field access within a record's bytes; a field that would run past the record reads 0 or "" and
// is not written.
uint32_t VovirGet32(const unsigned char* bytes, unsigned size, unsigned offset);
void VovirPut32(unsigned char* bytes, unsigned size, unsigned offset, uint32_t value);
std::string VovirGetText(const unsigned char* bytes, unsigned size, unsigned offset, unsigned field);
void VovirPutText(unsigned char* bytes, unsigned size, unsigned offset, unsigned field,
                  const std::string& text);

// Fixed bytes of a record with 32-bit fields at byte offsets.
template <unsigned N> struct TVovirRecord {
    static constexpr unsigned Size = N;
    unsigned char Bytes[N] = {};
    uint32_t Get32(unsigned offset) const { return VovirGet32(Bytes, N, offset); }
    void Put32(unsigned offset, uint32_t v) { VovirPut32(Bytes, N, offset, v); }
    long GetId() const { return (long)(int32_t)Get32(0); }
    // A text field of the record (NUL-terminated within its size).
    std::string GetText(unsigned offset, unsigned size) const { return VovirGetText(Bytes, N, offset, size); }
    void PutText(unsigned offset, unsigned size, const std::string& text) {
        VovirPutText(Bytes, N, offset, size, text);
    }
};

// Mail: 525 bytes of fields, then the text.
struct TVovirMail : TVovirRecord<525> {
    std::string Text;
};
// A conference message: 236 bytes of fields, then the text.
struct TVovirMessage : TVovirRecord<236> {
    std::string Text;
};
struct TVovirSubject : TVovirRecord<49> {};
struct TVovirConference : TVovirRecord<65> {};

class TVovirDdeClient : public TDdeClient {
public:
    static constexpr unsigned ConferencePokeSize = 2881;
    // The largest reply taken in.
    static constexpr unsigned long MaxReply = kazplat::kDdeMaxData;
    static const char MailFields[];
    static const char MessageFields[];

    explicit TVovirDdeClient(TLogWrite& log);
    ~TVovirDdeClient() override;

    int Connect();
    int Disconnect();

    long GetLastAdd();
    int GetInt32Index(TSmartArray<long>& ids, const char* query);
    int GetData(void* buffer, unsigned size, const char* query);
    // The reply to a query, at most max bytes; false when the request failed.
    int GetBytes(std::string& reply, unsigned long max, const char* query);
    int PutData(const void* data, unsigned size, const char* item);

    long FindUser(const char* handle);
    long FindUserName(const char* name);
    // The query FindUserName sends for a name; empty for a name without a first word.
    static std::string UserNameQuery(const char* name);

    int GetMailIndex(TSmartArray<long>& ids);
    int GetMail(TVovirMail& mail, long id);
    int GetMailText(TVovirMail& mail, unsigned short length, long id);
    long PutMailText(TVovirMail& mail);
    int DeleteMail(long id);

    int GetConferenceIndex(TSmartArray<long>& ids);
    int GetConference(TVovirConference& conference, long id);
    long AddConference(TVovirConference& conference);

    int GetSubjectIndex(TSmartArray<long>& ids, long confid);
    int GetSubject(TVovirSubject& subject, long id);
    long AddSubject(TVovirSubject& subject);
    long FindSubject(const char* text);

    int GetMessageIndex(TSmartArray<long>& ids, long subjectid);
    int GetMessage(TVovirMessage& message, long id);
    int GetMessageText(TVovirMessage& message, unsigned short length, long id);
    long PutMessageText(TVovirMessage& message);

    // An id list reply: a 32-bit count, then 32-bit ids; the count is capped by the reply's size.
    static int DecodeIdList(const std::string& reply, TSmartArray<long>& ids);
    // A conference list reply: a 16-bit count, two bytes not read, then 65-byte records.
    static int DecodeConferences(const std::string& reply, std::vector<TVovirConference>& out);
    TLogWrite& GetLog() const { return Log; }

private:
    long GetId(const char* query);
    TLogWrite& Log;
    TDdeString LastAddItem, MailItem, ConferenceItem, SubjectItem, MessageItem;
};

// The conferences of the database, as one request lists them.
class TVovirConferenceArray {
public:
    TVovirConferenceArray(TVovirDdeClient& client, int step);
    ~TVovirConferenceArray();

    int GetAllConferences();
    void Add(const TVovirConference& conference);
    void Flush();
    int GetItemsInContainer() const { return (int)Items.size(); }
    TVovirConference* operator[](int i) { return i >= 0 && i < (int)Items.size() ? Items[i].get() : nullptr; }
    void SortID() {}

private:
    TVovirDdeClient& Client;
    std::vector<std::unique_ptr<TVovirConference>> Items;
};
