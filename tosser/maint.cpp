// Message area maintenance: every area whose first base has purging on is packed, the scan area
// serving as the work area the pack copies into.
#include "tosser/tosser.h"

#include "app/abort.h"
#include "app/infowin.h"
#include "util/cmdline.h"
#include "util/stringtable.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <strings.h>
#include <vector>

bool TFidoTosser::Maintenance() {
    return RunJob(&TMarrokCmdOptions::maintenance, "Message area maintenance", 0, TJobEnd::None,
                  [this] { return PackAllAreas(); });
}

// A base without a maximum number of messages keeps them all: the base's pack reads the 0 as "keep
// none", and a base purged by age only, or packed by hand only to renumber it, would lose every
// message.
void TFidoTosser::PackFirstBase() {
    TMsgBaseOptions& base = StoreArea1.GetBase();
    if (base.PurgeMaxMessages <= 0) base.PurgeMaxMessages = INT16_MAX;
    StoreArea1.PackMessages(ScanArea);
    CloseArea(StoreArea1);
    CloseArea(ScanArea);
}

bool TFidoTosser::PackAllAreas() {
    std::vector<std::string> tags;
    TStringList& all = AreaList.GetTags();
    for (unsigned i = 0; const char* tag = all.GetString(i); i++)
        tags.emplace_back(tag);
    std::sort(tags.begin(), tags.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    bool ok = true;
    for (const std::string& tag : tags) {
        if (Abort.IsAbortedPump()) {
            ok = false;
            break;
        }
        if (!FindMsgArea(tag.c_str(), false) || !Area.Base.PurgeEnabled || !IsBaseUsable(Area, 0, true))
            continue;
        if (Info) Info->SetText(tag.c_str());
        CloseArea(StoreArea1);
        CloseArea(ScanArea);
        Reopen = 1;
        // The netmail area is held open by the job; it is packed like any other.
        const bool netmail = !strcasecmp(tag.c_str(), "Netmail");
        if (netmail) NetArea.Close();
        if (StoreArea1.SelectArea(Area.Area.tag, 0)) PackFirstBase();
    }
    StorePacketsInfo();
    if (ok) log.Printf("All done.");
    return ok;
}
