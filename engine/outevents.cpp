// The queue's side of the mail events: attaching the entries an event starts with (its polled
// nodes and the nodes with waiting mail its masks select), detaching them when it ends, and
// ending a dynamic event once every attached entry has reached its dial limits.
#include "app/startup.h"
#include "engine/fidoout.h"
#include "engine/outbound.h"
#include "prof/line.h"
#include "util/langtrans.h"
#include "util/stringtable.h"

#include <vector>

namespace {

// An entry is tied to an event by its Event pointer, which joining and leaving change and the
// limit check compares. Activation runs in a fixed order: optional full scan, change handler, poll
// list, mail masks, then the limit check, which may complete a dynamic event before activation
// returns. Detaching touches just the entries of the event that ends.
constexpr uint32_t kLayouts = TQueAttr::Fido | TQueAttr::Binkley | TQueAttr::Zaz;
constexpr uint32_t kCalledFlavours = TQueAttr::Normal | TQueAttr::Crash | TQueAttr::Immediate;
constexpr unsigned kLimitTextSize = 500;

} // namespace

void TOutbound::ActivateMailEvent(TQueueMailEvent& event) {
    const TEventOptions* options = event.GetQueueEventOptions();
    const TBehaveOptions* behave = event.GetQueueBehaveOptions();
    // Scanning comes first because the mask loop below judges entries by the Attr bits they hold
    // at that moment.
    if (behave && behave->EventRescanOutbound) ScanOutbound();
    {
        TLockBoolLock rescan(GetRescanLock(), 1);
        if (MailEventsChanged) MailEventsChanged();
        if (options) {
            TAddressX parser;
            TAddressList polls(100, 100);
            polls.ParseList(parser, options->Poll);
            // A polled address gets an entry even with no mail queued; when none can be made, the
            // address is skipped.
            for (int i = 0; i < polls.GetItemsInContainer(); ++i)
                if (TQueueAddress* e = FindOrAddAddress(polls.GetItem(i))) e->JoinEvent(event);

            TAddressWild wild;
            TAddressList masks(20, 20);
            masks.ParseList(wild, options->MailTo);
            const int netOnly = behave ? behave->MailType.NetOnly : 0;
            const int crashOnly = behave ? behave->MailType.CrashOnly : 0;
            for (unsigned i = 0; i < GetEntryCount(); ++i) {
                TQueueAddress* e = GetEntry(i);
                const bool polled = (e->Forced & TQueAttr::Poll) != 0;
                bool mail = (e->Attr & kLayouts) && (e->Attr & kCalledFlavours);
                if (!polled && mail) {
                    if (netOnly && !(e->Attr & TQueAttr::Netmail)) mail = false;
                    // Forced counts as well as Attr here, so Normal mail passes CrashOnly once the
                    // entry is forced Immediate. Polled entries skip both filters.
                    if (crashOnly && !((e->Attr | e->Forced) & (TQueAttr::Crash | TQueAttr::Immediate)))
                        mail = false;
                }
                if (!polled && !mail) continue;
                bool match = false;
                // Polled entries need a matching mask too, so an empty mask list attaches nothing
                // in this loop.
                for (int m = 0; m < masks.GetItemsInContainer() && !match; ++m)
                    match = TAddressWild(masks.GetItem(m)).Match(e->Address);
                if (match) e->JoinEvent(event);
            }
        }
    }
    CheckDialLimits(event);
}

void TOutbound::CompleteMailEvent(TQueueMailEvent& event) {
    {
        TLockBoolLock rescan(GetRescanLock(), 1);
        for (unsigned i = 0; i < GetEntryCount(); ++i)
            GetEntry(i)->LeaveEvent(&event);
    }
    if (MailEventsChanged) MailEventsChanged();
}

void TOutbound::CheckDialLimits(TQueueMailEvent& event) {
    const TEventOptions* options = event.GetQueueEventOptions();
    if (!options || !options->Dynamic || !event.IsQueueEventRunning()) return;
    TAddressList limited(10, 10);
    for (unsigned i = 0; i < GetEntryCount(); ++i) {
        TQueueAddress* e = GetEntry(i);
        if (!e->IsLive() || e->Event != &event) continue;
        // One attached entry in another state keeps the event running: with two at Limit and one
        // in Pause, nothing is logged or completed.
        if (e->State != TQueueAddress::Limit) return;
        limited.Add(e->Address);
    }
    // With no live entry attached the list stays empty, so the event completes without the log
    // line.
    if (limited.GetItemsInContainer()) {
        char text[kLimitTextSize + 1];
        TAddressX printer;
        limited.GetShortList(text, sizeof text, printer);
        log.Printf(1, TLangTrans("Dial limits exceeded for %s"), text);
    }
    event.CompleteQueueEvent();
}

int TOutbound::WriteNetmailMessage(TFidoMsg& msg) {
    return FidoScanner->WriteNetmailMessage(msg);
}
