// Line program commands. Without a door every command does nothing and every enabler says disabled.
#include "session/owner.h"

namespace kazdoor {

bool TTolvernOwner::Command(unsigned id) {
    switch (id) {
    case CmLineOpenClose:
    case CmOpenLine:
    case CmCloseLine:
    case CmLineOptions:
    case CmModemOptions:
    case CmBehaveOptions:
    case CmViewModemControl:
    case CmModemReset:
    case CmModemAnswer:
    case CmModemInitialize:
    case CmModemHangup:
    case CmQuickDial:
    case CmAutoAnswer:
    case CmHoldAllMail:
    case CmHandshakeInbound:
    case CmHandshakeOutbound:
    case CmSkipInboundFile:
        break;
    case CmViewModemResponse:
        showModemResponse();
        return true;
    default:
        return false;
    }
    if (!door) return true;
    TTolvernDoor& d = *door;
    switch (id) {
    case CmLineOpenClose:
        if (d.IsPortOpen())
            d.CmCloseLine();
        else
            d.OpenLine();
        break;
    case CmOpenLine:
        d.OpenLine();
        break;
    case CmCloseLine:
        d.CmCloseLine();
        break;
    case CmLineOptions:
    case CmModemOptions:
        if ((id == CmLineOptions ? lineDialog : modemDialog)()) {
            d.LineOptionsChanged();
            lineOptionsChanged();
        }
        break;
    case CmBehaveOptions:
        if (behaveDialog()) {
            d.ReadBehaveOptions();
            readBehaveOptions();
        }
        break;
    case CmModemReset:
        d.ModemReset();
        break;
    case CmModemAnswer:
        d.ModemAnswer();
        break;
    case CmModemInitialize:
        d.ModemInitialize();
        break;
    case CmModemHangup:
        d.ModemHangup();
        break;
    case CmAutoAnswer:
        d.ToggleAutoAnswer();
        break;
    case CmQuickDial:
        d.ToggleQuickDial();
        break;
    case CmHoldAllMail:
        d.ToggleHoldAllMail();
        break;
    case CmHandshakeInbound:
        d.CmHandshakeInbound();
        break;
    case CmHandshakeOutbound:
        d.CmHandshakeOutbound();
        break;
    case CmSkipInboundFile:
        d.DoSkipInboundFile();
        break;
    default:
        break;
    }
    return true;
}

TCommandEnable TTolvernOwner::Enable(unsigned id) const {
    TCommandEnable e;
    e.handled = true;
    const TTolvernDoor* d = door;
    switch (id) {
    case CmLineOptions:
    case CmModemOptions:
    case CmViewModemControl:
        e.enabled = d;
        break;
    case CmBehaveOptions:
    case CmViewModemResponse:
        e.enabled = true; // no enabler of its own
        break;
    case CmLineOpenClose:
        e.enabled = d;
        e.checked = d && d->IsPortOpen();
        break;
    case CmOpenLine:
        e.enabled = d && !d->IsPortOpen();
        break;
    case CmCloseLine:
    case CmModemInitialize:
    case CmModemReset:
    case CmModemHangup:
        e.enabled = d && d->IsPortOpen();
        break;
    case CmModemAnswer:
        e.enabled = d && d->IsModemReady();
        break;
    case CmHandshakeInbound:
    case CmHandshakeOutbound:
        e.enabled = d && d->IsModem() && !d->IsCallInProgress();
        break;
    case CmAutoAnswer:
        e.enabled = d;
        e.checked = d && d->GetLine().autoAnswer;
        break;
    case CmQuickDial:
        e.enabled = d;
        e.checked = d && d->GetLine().quickDial;
        break;
    case CmHoldAllMail:
        e.enabled = d;
        e.checked = d && d->GetLine().holdAllMail;
        break;
    case CmSkipInboundFile:
        e.enabled = d && d->IsTransferRunning();
        break;
    default:
        e.handled = false;
        break;
    }
    return e;
}

std::vector<TToolItem> TTolvernOwner::ToolBar() {
    return {{0, false, 6},
            {CmLineOpenClose, true, 0},
            {0, false, 6},
            {CmModemReset, false, 0},
            {CmModemAnswer, false, 0},
            {0, false, 6},
            {CmAutoAnswer, true, 0},
            {CmQuickDial, true, 0},
            {CmHoldAllMail, true, 0}};
}

} // namespace kazdoor
