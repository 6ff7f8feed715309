// Fuzz target of the address texts: each input line is parsed as a plain, a wildcard and a route
// address and as an address list, and everything parsed is printed again; a printed plain address
// must parse back to itself.
#include "util/address.h"
#include "util/addrlist.h"
#include "util/strings.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        start = end + 1;
        char out[200];
        TAddressX plain;
        plain.ParseAddress(line.c_str());
        plain.GetAddress(out);
        // A printed address parses back to itself.
        TAddressX again;
        again.ParseAddress(out);
        char out2[200];
        again.GetAddress(out2);
        if (std::string(out) != out2) abort();
        TAddressX def(2, 5020, 1, 0);
        plain.SetDefault(def);
        plain.GetAddress(out);
        TAddressWild wild;
        wild.ParseAddress(line.c_str());
        wild.GetAddress(out);
        wild.Match(plain);
        TAddressTo to;
        to.ParseAddress(line.c_str());
        to.GetAddress(out);
        TAddress route;
        to.GetRoute(plain, route);
        TAddressList list(4, 4);
        TAddressX parser(2, 5020, 1, 0);
        list.ParseList(parser, line.c_str());
        list.SortList(1);
        char text[300];
        list.GetShortList(text, sizeof text, parser);
        list.GetLongList(text, sizeof text, parser);
        list.GetShortList(text, 5, parser);
        TStringCat cat(400u);
        list.GetLongList(cat, parser, 1);
        TZazGroups groups(line.c_str());
        groups.Validate();
        TZazLineTags tags(line.c_str());
        tags.Validate();
    }
    return 0;
}
