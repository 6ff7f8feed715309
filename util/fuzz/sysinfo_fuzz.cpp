// Fuzz target of the system data from remote systems: the input is read as the text form of a
// session's system data, then its EMSI codes are parsed, summarised and written out again; what is
// written must read back to the same data.
#include "util/sysinfo.h"

#include "util/membuf.h"

#include <cstdint>
#include <cstdlib>
#include <string>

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
    // The text form written reads back to the same data.
    TSystemInfo back(TLogWrite::GetNoLog(), 1);
    TLongBuffer again(1000, 60000);
    again.PutBlock(out.GetPointer(0), out.GetEndOfData());
    if (!back.ReadText(again)) abort();
    TLongBuffer written(1000, 60000);
    back.WriteText(written);
    if (std::string(written.GetPointer(0), written.GetEndOfData()) !=
        std::string(out.GetPointer(0), out.GetEndOfData()))
        abort();
    return 0;
}
