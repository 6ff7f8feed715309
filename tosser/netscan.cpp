// The netmail scan: AreaFix requests addressed to this system are answered and leave the netmail
// area, empty netmail may be deleted, netmail for the PowerBBS forum is moved there. Netmail for
// other systems stays for the outbound.
#include "app/abort.h"
#include "tosser/areafix.h"
#include "tosser/tosser.h"
#include "util/cmdline.h"

#include <cctype>
#include <vector>

bool TFidoTosser::ScanNetmail() {
    // AreaFix changes node records too: nodes.ini is locked with msgarea.ini.
    return RunJob(
        &TMarrokCmdOptions::scanNetmail, "Scanning Netmail area", 0, TJobEnd::EndStep,
        [this] { return ScanNetmailJob(); }, &Nodes);
}

bool TFidoTosser::ScanNetmailJob() {
    Mailer.GetData(PowerOptions);
    PowerAddress = TAddress();
    if (PowerOptions.PowerEmailArea[0]) {
        TMsgAreaData forum;
        if (AreaList.LoadArea(forum, PowerOptions.PowerEmailArea)) {
            TAddressX a;
            a.ParseAddress(forum.Base.OriginAka);
            PowerAddress = a;
        }
    }

    if (!NetArea.IsOpen()) NetArea.Open();
    if (NetArea.IsOpen() && !NetArea.IsLocked()) NetArea.Lock();
    if (!NetArea.IsOpen() || !NetArea.IsLocked()) {
        log.Printf(*log.errorLevel, "Unable to lock netmail folder");
        NetArea.Close();
        return false;
    }
    bool ok;
    {
        TLongBuffer reply(10000, 10000);
        TAreaFixProcessor fix(*this, reply);
        ok = ScanNetmailArea(fix);
    }
    CloseArea(StoreArea1);
    NetArea.Unlock();
    return ok;
}

bool TFidoTosser::ScanNetmailArea(TAreaFixProcessor& fix) {
    // The messages are taken by number: deleting one, or the replies written meanwhile, must not
    // move the others out of the loop's way. Replies written by this scan are not scanned again.
    NetArea.ScanMsgNumbers();
    std::vector<unsigned long> numbers;
    const int n = NetArea.GetNumMessages();
    for (int i = 0; i < n; i++)
        numbers.push_back(NetArea.GetEngine()->GetNumberAt(i));

    for (unsigned long number : numbers) {
        const int index = NetArea.Num2Idx(number, 1);
        if (index < 0) continue;
        if (!NetArea.ReadMessage(Msg, index)) continue;
        if (Abort.IsAbortedPump()) break;
        PktOrig = Msg.Orig;
        PktDest = Msg.Dest;
        if (!IsOwnAddress(Msg.Dest)) continue;

        if (TAreaFixProcessor::IsAreaFixMessage(Msg)) {
            if (Options.fixMove) {
                log.Printf("Storing AreaFix request message in RECEIVED area");
                CloseArea(StoreArea1);
                if (!FindMsgArea("RECEIVED", false) || !StoreArea1.SelectArea("RECEIVED", 0) ||
                    !OpenOrCreateArea(StoreArea1, true) || !StoreArea1.WriteMessage(Msg)) {
                    log.Printf(*log.errorLevel, "Unable to store AreaFix request in RECEIVED");
                    return false;
                }
            }
            if (!fix.ProcessMessage()) return false;
            log.Printf("Removing AreaFix request message");
            NetArea.DeleteMessageIdx(NetArea.Num2Idx(number, 1));
            continue;
        }

        if (Options.KillEmptyNetmail) {
            const char* p = Msg.GetTextStart();
            const unsigned long len = Msg.GetTextLength();
            unsigned long i = 0;
            while (i < len && isspace((unsigned char)p[i]))
                i++;
            if (i == len) {
                NetArea.DeleteMessageIdx(index);
                log.Printf("Deleted empty netmail message: %ld (%s)", (long)number, Msg.Header.subject);
                continue;
            }
        }
        if (PowerOptions.PowerEmailArea[0] &&
            (PowerOptions.PowerMove == 2 || (PowerOptions.PowerMove == 1 && Msg.Dest == PowerAddress)))
            MoveToPowerBBS(number);
    }
    return true;
}

bool TFidoTosser::MoveToPowerBBS(unsigned long number) {
    CloseArea(StoreArea1);
    if (!StoreArea1.SelectArea(PowerOptions.PowerEmailArea, 0) ||
        (!StoreArea1.Open(1) && !StoreArea1.Create(1))) {
        log.Printf(*log.errorLevel, "NetScan: Unable to open PowerBBS Netmail forum");
        return false;
    }
    if (!StoreArea1.Lock()) {
        log.Printf(*log.errorLevel, "NetScan: Unable to lock PowerBBS Netmail forum");
        StoreArea1.Close();
        return false;
    }
    // What the log names, before the write may change the message.
    const std::string subject = Msg.Header.subject, from = Msg.Header.fromUserName,
                      to = Msg.Header.toUserName;
    const TAddressString fromText{TAddressX(Msg.Orig)}, toText{TAddressX(Msg.Dest)};
    const bool ok = StoreArea1.WriteMessage(Msg);
    if (!ok) {
        log.Printf(*log.errorLevel, "NetScan: Unable to store PowerBBS Netmail message");
    } else {
        NetArea.DeleteMessageIdx(NetArea.Num2Idx(number, 1));
        log.Printf("PowerBBS Netmail: %s, %s (%s) -> %s (%s)", subject.c_str(), from.c_str(),
                   fromText.GetString(), to.c_str(), toText.GetString());
    }
    CloseArea(StoreArea1);
    return ok;
}
