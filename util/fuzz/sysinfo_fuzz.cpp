// Fuzz target of the system data from remote systems: the input is read as the text form of a
// session's system data, then its EMSI codes are parsed, summarised and written out again.
#include "util/sysinfo.h"

#include "util/membuf.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TSystemInfo info(TLogWrite::GetNoLog(), 1);
    TLongBuffer in(1000, 60000);
    in.PutBlock(data, size);
    info.ReadText(in);
    info.ParseEmsiStrings();
    info.DisplayInfo();
    TLongBuffer out(1000, 60000);
    info.WriteText(out);
    info.SetEmsiStrings(1);
    info.SetEmsiStrings(0);
    TSystemInfo copy(TLogWrite::GetNoLog(), 0);
    copy = info;
    TLongBuffer again(1000, 60000);
    again.PutBlock(out.GetPointer(0), out.GetEndOfData());
    copy.ReadText(again);
    return 0;
}
