// Fuzz target of the packet reader: the input becomes a packet file (".pkt", or ".p2k" when its
// first byte is odd), which is opened and read to its end; every message read is written again.
#include "fido/packet.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

class TQuietLog : public TLogWrite {
public:
    int PutOneLine(const TLogLevel&, const char*, unsigned) override { return 1; }
};

std::string Folder() {
    static std::string dir = [] {
        const char* tmp = getenv("TMPDIR");
        std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/kfuzz-XXXXXX";
        return std::string(mkdtemp(t.data()) ? t.c_str() : "/tmp");
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TQuietLog log;
    const bool p2k = size > 0 && (data[0] & 1);
    const std::string base = Folder() + "/00000001";
    const std::string name = base + (p2k ? ".p2k" : ".pkt");
    if (FILE* f = fopen(name.c_str(), "wb")) {
        if (size > 1) fwrite(data + 1, 1, size - 1, f);
        fclose(f);
    }
    {
        TFidoPacket pkt(log);
        TFidoMsg msg(log);
        TLongBuffer out(1000, 60000);
        if (pkt.OpenPacket(name.c_str())) {
            for (int n = 0; n < 10000 && pkt.IsMessage(); n++) {
                if (!pkt.ReadMessage(msg)) break;
                out.Empty();
                msg.WritePackedMessage(out, msg.Dest);
                msg.SetSeenPathKludges(TAddress(2, 1, 1, 0), TAddress(2, 1, 2, 0));
                out.Empty();
                msg.WriteMessage(out);
            }
        }
    }
    for (const char* ext : {".pkt", ".p2k", ".bad", ".p2b"})
        unlink((base + ext).c_str());
    return 0;
}
