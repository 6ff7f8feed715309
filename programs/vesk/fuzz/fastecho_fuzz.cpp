// Fuzz target of the fastecho.cfg reader. The header is 4644 bytes of which the reader uses 12, so
// the input is those 12 (node count, area count, AKA count, origin count, node record size,
// extension size, as in the header) followed by what comes after the header; the target lays
// them out as the file. The header, the blocks and every record it announces are then read.
#include "programs/vesk/fastechofile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string FilePath() {
    static std::string path = [] {
        char tmpl[] = "/tmp/kfuzz-fe-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp") + "/fastecho.cfg";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = FilePath();
    if (size < 12) return 0;
    std::string header(TFastEchoFile::HeaderSize, '\0');
    header.replace(6, 4, reinterpret_cast<const char*>(data), 4);
    header[3250] = char(data[4]);
    header[3817] = char(data[5]);
    header.replace(4638, 6, reinterpret_cast<const char*>(data + 6), 6);
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(header.data(), 1, header.size(), f);
        if (size > 12) fwrite(data + 12, 1, size - 12, f);
        fclose(f);
    }
    TZazFile file(path.c_str());
    if (!file.Open(TZazFile::ReadOnly, TZazFile::DenyNone, TZazFile::OpenExisting)) return 0;
    TFastEchoFile reader(file);
    if (reader.ReadHeader() != TFastEchoFile::Ok || reader.ReadExtensions() != TFastEchoFile::Ok) return 0;
    TFastEchoNode node;
    for (unsigned i = 0; i < reader.GetNodeCount(); i++)
        if (reader.ReadNode(i, node) != TFastEchoFile::Ok) abort(); // the header promised it
    TFastEchoArea area;
    for (unsigned i = 0; i < reader.GetAreaCount(); i++) {
        if (reader.ReadArea(i, area) != TFastEchoFile::Ok) abort();
        if (reader.AreaInLimits(area)) {
            (void)reader.GetAkas().at(area.AkaIndex);
            (void)reader.GetOrigins().at(area.OriginIndex);
            for (unsigned n = 0; n < 8 * (reader.GetNodeRecordSize() - 95u); n++)
                (void)node.IsLinked(n);
        }
        (void)area.GetTag();
        (void)area.GetGroupText();
    }
    return 0;
}
