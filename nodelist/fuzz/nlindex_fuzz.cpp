// Fuzz target of the index reader: the input is the index file; every zone, net, node, boss and point
// it lists is looked up and its line read. The file table may name the small nodelist that sits
// beside it at a fixed place, so that line reads get somewhere.
#include "nodelist/find.h"
#include "prof/nodelist.h"
#include "prof/nodes.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A fixed folder, so that the corpus's file tables can name its nodelist.
const char kDir[] = "/tmp/kfuzz-nlindex";

void WriteFile(const std::string& path, const void* data, size_t n) {
    if (FILE* f = fopen(path.c_str(), "wb")) {
        if (n) fwrite(data, 1, n, f);
        fclose(f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        mkdir(kDir, 0700);
        const char list[] = "Zone,2,Z,P,S,1-1,300,\r\nHost,250,H,P,S,1-1,300,\r\n,1,One,P,S,1-1,300,\r\n"
                            "Point,1,P,P,S,1-1,300,\r\n\x1a";
        WriteFile(std::string(kDir) + "/NODELIST", list, sizeof list - 1);
        return true;
    }();
    (void)once;
    WriteFile(std::string(kDir) + "/nodelist.idx", data, size);
    TLogWrite& quiet = TLogWrite::GetNoLog();
    TProfileFullPath iniPath(kDir);
    TNodelistProfile profile(iniPath);
    TNodeProfile nodes(iniPath);
    TNodelistPathOptions o{};
    profile.GetData(o);
    if (strcmp(o.Files, kDir) != 0) {
        snprintf(o.Files, sizeof o.Files, "%s", kDir);
        snprintf(o.IndexName, sizeof o.IndexName, "nodelist.idx");
        profile.WriteData(o);
    }
    TNodelistFind finder(quiet, nodes, profile, 200);
    if (!finder.InitNodelist()) return 0;
    TNodelistData d(finder);
    if (!finder.GetZones(d)) return 0;
    std::vector<uint16_t> zones;
    for (unsigned i = 0; i < d.Zones && i < 16; ++i)
        zones.push_back(d.Zone(i));
    char line[200];
    for (uint16_t z : zones) {
        TNodelistData q(finder);
        if (!finder.GetNets(q, TAddress(z, 0, 0))) continue;
        std::vector<uint16_t> nets;
        for (unsigned i = 0; i < q.Nets && i < 16; ++i)
            nets.push_back(q.Net(i));
        for (uint16_t net : nets) {
            if (!finder.GetNodes(q, TAddress(z, net, 0))) continue;
            std::vector<uint16_t> list, bosses;
            for (unsigned i = 0; i < q.Nodes && i < 32; ++i)
                list.push_back(q.Node(i));
            for (unsigned i = 0; i < q.Bosses && i < 8; ++i)
                bosses.push_back(q.Boss(i));
            for (uint16_t node : list) {
                finder.Check(TAddress(z, net, node));
                finder.GetLine(TAddress(z, net, node), line, sizeof line);
                finder.GetPhone(TAddress(z, net, node), line, sizeof line);
            }
            for (uint16_t boss : bosses) {
                if (!finder.GetPoints(q, TAddress(z, net, boss))) continue;
                std::vector<uint16_t> points;
                for (unsigned i = 0; i < q.Points && i < 32; ++i)
                    points.push_back(q.Point(i));
                for (uint16_t p : points)
                    finder.GetLine(TAddress(z, net, boss, p), line, sizeof line);
            }
        }
    }
    return 0;
}
