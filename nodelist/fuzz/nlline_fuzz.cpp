// Fuzz target of the nodelist line readers: the first input byte picks how the rest is read (as a
// St.Louis nodelist, a region list, a boss list or a HOST-style pointlist compiled into an index,
// or as a difference file applied to a small nodelist); every line is also split into its fields.
#include "nodelist/compile.h"
#include "nodelist/find.h"
#include "nodelist/lines.h"
#include "nodelist/update.h"
#include "prof/nodes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

const std::string& Folder() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/kfuzz-nl-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

void WriteFile(const std::string& path, const void* data, size_t n) {
    if (FILE* f = fopen(path.c_str(), "wb")) {
        if (n) fwrite(data, 1, n, f);
        fclose(f);
    }
}

const char kOld[] =
    ";A Nodelist -- Day number 123 : 48406\r\nZone,2,Z,P,S,1-1,300,\r\nHost,250,H,P,S,1-1,300,\r\n"
    ",1,One,P,S,1-1,300,\r\n\x1a";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int mode = data[0] % 5;
    const char* body = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;
    // One folder and profile per mode, written once: the profile is not what is fuzzed here.
    const std::string dir = Folder() + "/m" + std::to_string(mode);
    TLogWrite& quiet = TLogWrite::GetNoLog();
    static bool made[5] = {};
    if (!made[mode]) {
        mkdir(dir.c_str(), 0700);
        TProfileFullPath p(dir.c_str());
        TNodelistProfile prof(p);
        TNodelistPathOptions o{};
        snprintf(o.Files, sizeof o.Files, "%s", dir.c_str());
        snprintf(o.IndexName, sizeof o.IndexName, "nodelist.idx");
        prof.WriteData(o);
        TNodelistOptions rec{};
        snprintf(rec.Tag, sizeof rec.Tag, "F");
        rec.Enabled = 1;
        snprintf(rec.MainFile, sizeof rec.MainFile, mode == 4 ? "NODELIST.999" : "FUZZ.LST");
        snprintf(rec.DiffFile, sizeof rec.DiffFile, "NODEDIFF.999");
        rec.Type = int16_t(mode == 4 ? 1 : mode + 1);
        snprintf(rec.Zones, sizeof rec.Zones, mode == 1 ? "2:250" : "2 1");
        prof.WriteData(rec);
        made[mode] = true;
    }
    TProfileFullPath iniPath(dir.c_str());
    TNodelistProfile profile(iniPath);
    TNodeProfile nodes(iniPath);
    TNodelistFind finder(quiet, nodes, profile, 1000);
    TNodelistHost host{quiet, profile, &finder, TNodelistAbort::None()};
    if (mode == 4) {
        WriteFile(dir + "/NODELIST.123", kOld, sizeof kOld - 1);
        WriteFile(dir + "/NODEDIFF.130", body, n);
        UpdateNodelistFiles(host);
        remove((dir + "/NODELIST.123").c_str());
        remove((dir + "/NODELIST.130").c_str());
        remove((dir + "/NODEDIFF.130").c_str());
    } else {
        WriteFile(dir + "/FUZZ.LST", body, n);
        MakeNodelistIndex(host);
        // Every node the index names reads back as a line of the input.
        TNodelistData d(finder);
        char line[1000];
        if (finder.GetZones(d))
            for (unsigned z = 0; z < d.Zones && z < 8; ++z) {
                TNodelistData nets(finder);
                TAddress a(d.Zone(z), 0, 0);
                if (!finder.GetNets(nets, a)) continue;
                for (unsigned k = 0; k < nets.Nets && k < 8; ++k) {
                    a.Net = nets.Net(k);
                    TNodelistData nodesOf(finder);
                    if (!finder.GetNodes(nodesOf, a)) continue;
                    std::vector<uint16_t> numbers;
                    for (unsigned i = 0; i < nodesOf.Nodes && i < 16; ++i)
                        numbers.push_back(nodesOf.Node(i));
                    for (uint16_t node : numbers) {
                        a.Node = node;
                        if (!finder.GetLine(a, line, sizeof line)) abort();
                        if (strlen(line) >= sizeof line) abort();
                    }
                }
            }
    }
    // The splitter on every line, bounded by its buffer.
    TNlLineReader r;
    r.OpenMemory(body, n);
    const char* text;
    unsigned length;
    uint32_t offset;
    while (r.Next(text, length, offset)) {
        if (offset + length > n) abort();
        char buf[300];
        size_t k = length < sizeof buf - 1 ? length : sizeof buf - 1;
        memcpy(buf, text, k);
        buf[k] = 0;
        uint16_t crc;
        ParseCrcLine(buf, crc);
        TNodelistLine fields;
        fields.ParseLine(buf, data[0] & 1, data[0] & 2);
    }
    return 0;
}
