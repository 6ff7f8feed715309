// The PowerBBS netmail export: new messages of the PowerBBS netmail forum move into the netmail
// area as local private netmail, from where the outbound queue sends them. A forum message that
// carries any of the four highest attribute bits counts as handled and stays where it is.
#include "app/abort.h"
#include "tosser/tosser.h"
#include "tosser/vovirgate.h"
#include "util/cmdline.h"

namespace {

// Undoes what the move did to the forum, also when it is left through an exception.
class TForumGuard {
public:
    explicit TForumGuard(TMsgArea& area) : Area(area) {}
    ~TForumGuard() {
        if (Locked) Area.Unlock();
        if (Opened) Area.Close();
    }
    TForumGuard(const TForumGuard&) = delete;
    TForumGuard& operator=(const TForumGuard&) = delete;

    TMsgArea& Area;
    bool Opened = false;
    bool Locked = false;
};

constexpr uint32_t HandledMask = 0xF0000000u;

} // namespace

void TFidoTosser::ReadPowerBBSAddress() {
    Mailer.GetData(PowerBBS);
    PowerBBSAddress = TAddress();
    if (!PowerBBS.PowerEmailArea[0]) return;
    TMsgArea forum(AreaList, "");
    if (!forum.SelectArea(PowerBBS.PowerEmailArea, 0)) return;
    TAddressX a;
    a.ParseAddress(forum.GetBase().OriginAka);
    PowerBBSAddress = a;
}

bool TFidoTosser::ExportPowerBBSNetmail() {
    // No end step: the moved messages wait in the netmail area for the outbound queue. The
    // gateway the set-up opened is closed here instead.
    return RunJob(&TMarrokCmdOptions::powerBbsMail, "Exporting PowerBBS Netmail messages", 0, TJobEnd::None,
                  [this] {
                      const bool ok = MovePowerBBSNetmail();
                      Vovir->CloseVovir();
                      NetArea.Close();
                      log.Printf(2, "All done.");
                      return ok;
                  });
}

bool TFidoTosser::MovePowerBBSNetmail() {
    TMsgArea& forum = StoreArea1;
    CloseArea(forum);
    Reopen = 1;
    if (!PowerBBS.PowerEmailArea[0] || !forum.SelectArea(PowerBBS.PowerEmailArea, 0) ||
        (!forum.Open(1) && !forum.Create(1))) {
        log.Printf(0, "Unable to open PowerBBS Netmail forum");
        return false;
    }
    log.Printf("PowerBBS netmail folder: %s", forum.GetPath());
    TForumGuard guard(forum);
    if (!forum.IsOpen()) {
        guard.Opened = forum.Open() != 0;
    }
    if (!(forum.IsOpen() && forum.IsLocked())) {
        guard.Locked = true;
        forum.Lock();
    }
    if (!forum.IsOpen() || !forum.IsLocked()) {
        log.Printf(1, "PBBS: unable to lock Netmail forum");
        return false;
    }
    forum.ScanMsgNumbers();
    int moved = 0;
    for (int i = 0; i < forum.GetNumMessages(); i++) {
        if (Abort.CheckAborted()) break;
        if (!forum.ReadMessage(Msg, i)) continue;
        if (Msg.Attr & HandledMask) continue;
        Msg.Attr = TFidoAttr(TFidoAttr::Local | TFidoAttr::Private);
        Msg.Header.Attribute = Msg.Attr.GetAttrFTS0001();
        if (!Msg.Orig.Zone && !Msg.Orig.Net && !Msg.Orig.Node && !Msg.Orig.Point) Msg.Orig = PowerBBSAddress;
        if (!NetArea.WriteMessage(Msg)) {
            log.Printf(1, "PBBS: unable to store message");
            break;
        }
        if (!forum.DeleteMessageIdx(i)) {
            log.Printf(1, "PBBS: unable to delete moved message");
            break;
        }
        moved++;
        TAddressString from{TAddressX(Msg.Orig)}, to{TAddressX(Msg.Dest)};
        log.Printf("   %s, %s (%s) -> %s (%s)", Msg.Header.subject, Msg.Header.fromUserName, from.GetString(),
                   Msg.Header.toUserName, to.GetString());
    }
    forum.Close();
    log.Printf(2, "%d messages exported", moved);
    return true;
}
