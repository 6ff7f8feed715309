// Fuzz target of the kludge code: the first input byte picks the use. Even: the rest is a message
// text whose kludge lines are parsed off its start and its end and written back (what is written
// must parse back to the same lines). Odd: the rest is a JAM subfield block, which is read, walked,
// shown, taken as kludge lines and written again.
#include "util/kludge.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct TMessageKludges {
    TSubFields Fields{TLogWrite::GetNoLog(), 4000};
    TKludges Set{Fields, 10};
    TKludge MsgId{Set, 4, "\x01MSGID:", 1, 0};
    TKludge Intl{Set, 2000, "\x01INTL", 1, 1};
    TKludge Via{Set, 8, "\x01Via", 1, 0};
    TKludge SeenBy{Set, 2001, "SEEN-BY:", 1, 0};
    TKludge Path{Set, 2002, "\x01PATH:", 1, 0};
};

void Text(const uint8_t* data, size_t size) {
    TMessageKludges k;
    k.Set.ParseText(reinterpret_cast<const char*>(data), unsigned(size));
    TLongBuffer out(1000, 60000);
    k.Set.WriteKludges(out);
    {
        // The lines written parse back to the same lines.
        TMessageKludges again;
        again.Set.ParseText(out.GetPointer(0), unsigned(out.GetEndOfData()));
        TLongBuffer written(1000, 60000);
        again.Set.WriteKludges(written);
        if (std::string(written.GetPointer(0), written.GetEndOfData()) !=
            std::string(out.GetPointer(0), out.GetEndOfData()))
            abort();
    }
    for (TKludge* kl : {&k.MsgId, &k.Via, &k.SeenBy}) {
        TKludgeLines lines(*kl);
        for (int n = 0; n < 1000 && lines.GetNext(); ++n) {
        }
    }
    k.Set.Flush();
    TLongBuffer text(1000, 60000);
    text.PutBlock(data, size);
    k.Set.ParseTextAtStart(text);
    TLongBuffer text2(1000, 60000);
    text2.PutBlock(data, size);
    unsigned offset = 0, length = 0;
    k.Set.FindTextAtEnd(text2, offset, length);
    k.Set.Flush();
    TLongBuffer text3(1000, 60000);
    text3.PutBlock(data, size);
    k.Set.ParseTextAtEnd(text3);
    out.Empty();
    k.Set.WriteKludges(out);
}

void Fields(const uint8_t* data, size_t size) {
    TSubFields f(TLogWrite::GetNoLog(), 1000);
    TLongBuffer in(1000, 60000);
    in.PutBlock(data, size);
    if (!f.Read(in, size)) return;
    char buf[120];
    for (int n = 0; n < 10000; ++n) {
        unsigned char* r = f.NextField();
        if (!r) break;
        TSubFieldInfo info(r);
        info.GetName();
        info.GetAsString(buf, sizeof buf);
        info.GetAsPrintableString(buf, sizeof buf);
        info.GetAsString(buf, 1);
    }
    TSubFieldString s(f);
    s.GetField(4);
    s.GetField(0);
    f.FindField(8, 1);
    f.RemoveField(8);
    f.Compact();
    TMessageKludges k;
    for (unsigned short id : {4, 8, 2000, 2001, 2002})
        for (TKludge* kl : {&k.MsgId, &k.Intl, &k.Via, &k.SeenBy, &k.Path})
            if (kl->GetLoID() == id) kl->AddLines(f, id);
    TLongBuffer out(1000, 60000);
    k.Set.WriteKludges(out);
    TSubFields g(TLogWrite::GetNoLog(), 1000);
    k.Via.WriteKludge(g, 8);
    f.Write(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1)
        Fields(data + 1, size - 1);
    else
        Text(data + 1, size - 1);
    return 0;
}
