// The nodelist browser. The lists are filled in index order; every item carries one 16-bit value
// (a zone, a net, a boss index, a node or a point), which the dialog keeps beside the list.
#include "nodelist/browse.h"

#include "nodelist/find.h"
#include "prof/registry.h"
#include "prof/zaz.h"
#include "util/langtrans.h"
#include "util/strings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Shows the wait cursor while it lives.
class TMyCursor {
public:
    // Lets the user pick an address by walking the nodelist: the left list holds zones, nets,
    // regions or boss nodes, the right list the nodes or points below the chosen left item. The
    // state they share is current, the address shown, with mode telling what the left rows are and
    // leftValues and rightValues running beside the rows. ShowZones, ShowNets and ShowBosses read
    // the edit field, set the mode, refill both lists and settle current on a row; a selection
    // made by the user changes current and then the display. ExecSelectAddressDialog runs the
    // dialog and stores the address it ends on.
    explicit TMyCursor(TWindow& window) : window(window) { window.SetCursor(nullptr, IDC_WAIT); }
    ~TMyCursor() { window.SetCursor(nullptr, IDC_ARROW); }
    // A copy would bring back the arrow when it died, while the first object is still waiting.
    TMyCursor(const TMyCursor&) = delete;
    TMyCursor& operator=(const TMyCursor&) = delete;

private:
    TWindow& window;
};

std::string Format(const char* form, const char* a, const char* b, const char* c = nullptr) {
    char buf[600];
    // The form must have as many %s as there are texts: two without c, three with it.
    if (c)
        snprintf(buf, sizeof buf, form, a, b, c);
    else
        snprintf(buf, sizeof buf, form, a, b);
    return buf;
}

// The user flags as the panel shows them: each piece without its "i " or "internet " word.
std::string UserFlagsText(const char* flags) {
    constexpr size_t Max = 199;
    std::string out;
    std::string all = flags ? flags : "";
    size_t start = 0;
    // After the last piece start is size() + 1, which ends the loop. A final comma gives one empty
    // piece, which is dropped below.
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        std::string piece = all.substr(start, end - start);
        // Leading blanks go first, or the words tested next would not be found after a comma and a
        // blank.
        piece.erase(0, piece.find_first_not_of(' ') == std::string::npos ? piece.size()
                                                                         : piece.find_first_not_of(' '));
        // One word is removed from a piece, in upper or lower case: "I ITN, internet IBN,U"
        // becomes "ITN IBN U".
        if (strncasecmp(piece.c_str(), "i ", 2) == 0)
            piece.erase(0, 2);
        else if (strncasecmp(piece.c_str(), "internet ", 9) == 0)
            piece.erase(0, 9);
        if (!piece.empty()) {
            if (!out.empty()) out += ' ';
            out += piece;
        }
        start = end + 1;
    }
    if (out.size() > Max) out.resize(Max);
    return out;
}

} // namespace

// ---- TEditAddress

TEditAddress::TEditAddress(TWindow* parent, int resourceId, TModule* module)
    : TEdit(parent, resourceId, TextSize, module) {
    EnableTransfer();
}

UINT TEditAddress::Transfer(void* buffer, TTransferDirection direction) {
    // A null buffer is a question about the size; nothing is read or written.
    if (!buffer) return sizeof(TAddressX);
    auto& address = *static_cast<TAddressX*>(buffer);
    if (direction == tdSetData) {
        char text[TextSize];
        SetText(address.GetAddress(text));
    } else if (direction == tdGetData) {
        char text[TextSize] = "";
        GetText(text, sizeof text);
        TAddressX parsed;
        parsed.ParseAddress(text);
        // The old address goes to SetDefault before parsed replaces it; the other way round the
        // earlier values would be gone.
        parsed.SetDefault(address);
        address = parsed;
    }
    return sizeof(TAddressX);
}

// ---- TNlListBox

TNlListBox::TNlListBox(TNodelistDialog& dialog, int resourceId)
    : TListBox(&dialog, resourceId), dialog(dialog) {}

void TNlListBox::EvKeyDown(UINT key, UINT repeatCount, UINT flags) {
    // Backspace moves the dialog up one level and is not passed on to the list.
    if (key == VK_BACK)
        dialog.GoUp();
    else
        TListBox::EvKeyDown(key, repeatCount, flags);
}

bool TBossItem::operator<(const TBossItem& b) const {
    if (Zone != b.Zone) return Zone < b.Zone;
    if (Net != b.Net) return Net < b.Net;
    return Node < b.Node;
}

// ---- TNodelistDialog

const TDialogRes& TNodelistDialog::DefaultTemplate() {
    // Static because the dialog keeps its address in Template, which must stay valid after the
    // call.
    static const TDialogRes res{"Nodelist browse",
                                {{TDialogItemRes::GroupBox, -1, ""},
                                 {TDialogItemRes::Static, -1, "&Address:"},
                                 {TDialogItemRes::Edit, IdAddress},
                                 {TDialogItemRes::Static, IdPlace, "Place, phone"},
                                 {TDialogItemRes::Static, IdKeyword, "Keyword speed flags"},
                                 {TDialogItemRes::Static, IdName, "Name, sysop"},
                                 {TDialogItemRes::Static, IdUserFlags, "User flags"},
                                 {TDialogItemRes::EndGroup},
                                 // With the dialog's buttons, not beside a list.
                                 {TDialogItemRes::PushButton, IdZones, "&Zones"},
                                 {TDialogItemRes::PushButton, IdRegions, "&Regions"},
                                 {TDialogItemRes::PushButton, IdNets, "&Nets"},
                                 {TDialogItemRes::PushButton, IdBosses, "&Bosses"},
                                 {TDialogItemRes::Static, IdLeftTitle, "Nets:"},
                                 {TDialogItemRes::ListBox, IdLeft},
                                 {TDialogItemRes::Static, IdRightTitle, "&Selection:"},
                                 {TDialogItemRes::ListBox, IdRight},
                                 {TDialogItemRes::DefPushButton, IDOK, "OK"},
                                 {TDialogItemRes::PushButton, IDCANCEL, "Cancel"},
                                 {TDialogItemRes::PushButton, IDHELP, "&Help"}}};
    return res;
}

TNodelistDialog::TNodelistDialog(TWindow* parent, TNodelistFind& finder, const TAddressX& address)
    : TZazDialog(parent, ResId), finder(finder), current(address) {
    // The built-in layout steps in when the base class has left Template null.
    if (!Template) {
        Template = &DefaultTemplate();
        Title = Template->Caption;
    }
    edit = new TEditAddress(this, IdAddress);
    // The dialog moves the address itself, through ShowInfo and ReadAddress, so the field takes no
    // part in the dialog's data transfer.
    edit->DisableTransfer();
    leftTitle = new TStatic(this, IdLeftTitle, 40);
    left = new TNlListBox(*this, IdLeft);
    rightTitle = new TStatic(this, IdRightTitle, 40);
    right = new TListBox(this, IdRight);
    AddNotify(IdAddress, EN_KILLFOCUS, [this] { EvAddressKillFocus(); });
    for (UINT code : {LBN_SELCHANGE, LBN_DBLCLK}) {
        AddNotify(IdLeft, code, [this, code] { EvLeftList(code); });
        AddNotify(IdRight, code, [this, code] { EvRightList(code); });
    }
    // The loop needs the four button ids to be consecutive from IdZones to IdBosses. Each handler
    // holds its own copy of id.
    for (unsigned id = IdZones; id <= IdBosses; ++id)
        AddCommand(id, [this, id] { CmListButton(id); });
}

void TNodelistDialog::SetupWindow() {
    TZazDialog::SetupWindow();
    // Must come before the lists: the Show methods begin by reading the edit field back, so it has
    // to hold the address first.
    ShowInfo();
    TNodelistData data(finder);
    // Opens at the level that suits the address: bosses for a point address whose node has points,
    // else the nets of its zone, else the zones.
    if (current.Point && finder.GetPoints(data, current) && data.Points)
        ShowBosses();
    else if (finder.GetNets(data, current))
        ShowNets(false);
    else
        ShowZones();
}

LRESULT TNodelistDialog::EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) {
    // A click on OK closes, wherever the focus was.
    if (id == IDOK && hWndCtl && notifyCode == BN_CLICKED) {
        // Goes on to the base CmOk, because the dialog's own would open the left item while that
        // list has the focus.
        ReadAddress();
        TZazDialog::CmOk();
        return 1;
    }
    return TZazDialog::EvCommand(id, hWndCtl, notifyCode);
}

void TNodelistDialog::CmOk() {
    // Enter in the left list opens the item instead of closing.
    if (left->IsWindow() && GetFocus() == left->GetHandle()) {
        DrillDown();
        return;
    }
    ReadAddress();
    TZazDialog::CmOk();
}

void TNodelistDialog::SetStatic(int id, const char* text) {
    // A control that is absent or is no static text is passed over.
    if (auto* s = dynamic_cast<TStatic*>(GetControl(id))) s->SetText(text);
}

void TNodelistDialog::ShowInfo() {
    char text[TEditAddress::TextSize];
    edit->SetText(current.GetAddress(text));
    // The finder's one line buffer also serves ItemText, so a parsed line is used up before the
    // next lookup.
    if (finder.LineBuffer && finder.GetLine(current, finder.LineBuffer, finder.LineBufferSize)) {
        TNodelistLine line;
        line.ParseLine(finder.LineBuffer, 1, 1);
        SetStatic(IdName, Format("%s, %s", line.Name, line.Sysop).c_str());
        SetStatic(IdPlace, Format("%s, %s", line.Place, line.Phone).c_str());
        SetStatic(IdKeyword, Format("%s %s %s", line.Keyword, line.Speed, line.Flags).c_str());
        SetStatic(IdUserFlags, UserFlagsText(line.UserFlags).c_str());
    } else {
        SetStatic(IdPlace, "");
        SetStatic(IdKeyword, "");
        SetStatic(IdName, "");
        SetStatic(IdUserFlags, TLangTrans("Address not found in the nodelist"));
    }
}

void TNodelistDialog::ReadAddress() {
    char text[101] = "";
    if (edit->IsWindow()) edit->GetText(text, sizeof text);
    TAddressX parsed;
    parsed.ParseAddress(text);
    // Takes the missing parts from the address shown before, so current must not be overwritten
    // until this is done.
    parsed.SetDefault(current);
    current = parsed;
    // Writes the completed address back to the edit field, so reading it again gives the same
    // address.
    ShowInfo();
}

void TNodelistDialog::SetMode(TMode m) {
    mode = m;
    auto enable = [this](int id, bool on) {
        if (TControl* c = GetControl(id)) c->EnableWindow(on);
    };
    enable(IdZones, mode != ModeZones);
    // Regions and nets share ModeNets, so regionsOnly has to be set before SetMode is called, as
    // ShowNets does.
    enable(IdRegions, !(mode == ModeNets && regionsOnly));
    enable(IdNets, !(mode == ModeNets && !regionsOnly));
    enable(IdBosses, mode != ModeBosses);
    // The button just pressed may be disabled by now, so the focus moves to the list.
    left->SetFocus();
}

std::string TNodelistDialog::ItemText(const TAddressX& a, const char* form) {
    char text[TEditAddress::TextSize];
    // The left list names a zone by its number, a net by zone:net and a boss by zone:net/node; the
    // right list gives the whole address.
    if (!form)
        a.GetAddress(text);
    else if (!strcmp(form, "zone"))
        snprintf(text, sizeof text, "%u", unsigned(a.Zone));
    else if (!strcmp(form, "net"))
        snprintf(text, sizeof text, "%u:%u", unsigned(a.Zone), unsigned(a.Net));
    else
        snprintf(text, sizeof text, "%u:%u/%u", unsigned(a.Zone), unsigned(a.Net), unsigned(a.Node));
    // For form "net" and 2:5020 the row is " 2:5020  " followed by the name, a comma and the
    // place. An address without a nodelist line gets a row with its number alone.
    const char* layout = form ? " %s  %s, %s" : " %s  %s, %s ";
    if (finder.LineBuffer && finder.GetLine(a, finder.LineBuffer, finder.LineBufferSize)) {
        TNodelistLine line;
        line.ParseLine(finder.LineBuffer, 1, 1);
        return Format(layout, text, line.Name, line.Place);
    }
    return std::string(" ") + text + (form ? "" : " ");
}

void TNodelistDialog::AddLeft(const TAddressX& a, uint16_t value) {
    // While filling is above zero the list handlers return at once, so changes made by the program
    // are not taken for the user's. Each increment needs its decrement on every path, or the lists
    // stop reacting.
    ++filling;
    const char* form = mode == ModeZones ? "zone" : mode == ModeNets ? "net" : "boss";
    left->InsertString(ItemText(a, form).c_str(), -1);
    // Row i and leftValues[i] must describe the same item, so the two are added and cleared
    // together.
    leftValues.push_back(value);
    --filling;
}

void TNodelistDialog::AddRight(const TAddressX& a, uint16_t value) {
    ++filling;
    right->InsertString(ItemText(a, nullptr).c_str(), -1);
    rightValues.push_back(value);
    --filling;
}

void TNodelistDialog::SelectLeft(int index) {
    ++filling;
    left->SetSelIndex(index);
    --filling;
}

void TNodelistDialog::ShowZones() {
    TMyCursor wait(*this);
    ReadAddress();
    SetMode(ModeZones);
    ++filling;
    left->ClearList();
    leftValues.clear();
    --filling;
    int select = 0;
    TNodelistData data(finder);
    if (finder.GetZones(data)) {
        std::vector<uint16_t> zones;
        for (unsigned i = 0; i < data.Zones; ++i)
            zones.push_back(data.Zone(i));
        // The numbers were copied out of data beforehand, since AddLeft looks up lines through the
        // same finder.
        for (uint16_t z : zones) {
            if (z == current.Zone) select = int(leftValues.size());
            // A zone is looked up by its own address: zone 2 shows the line of 2:2/0.
            AddLeft(TAddressX(z, z, 0), z);
        }
    }
    leftTitle->SetText(TLangTrans("Zones:"));
    SelectLeft(leftValues.empty() ? -1 : select);
    // Drops the deeper parts, so 2:5020/100 becomes 2:2/0 and FillNodes lists the nodes of that
    // net.
    current = TAddressX(current.Zone, current.Zone, 0);
    FillNodes();
    ShowInfo();
}

void TNodelistDialog::ShowNets(bool onlyRegions) {
    ReadAddress();
    TNodelistData data(finder);
    // If the typed zone has no nets, the item selected on the left is tried, then the zone list.
    // SyncFromLeft has to run before SetMode and the clearing, as it reads the old rows by the old
    // mode.
    if (!finder.GetNets(data, current)) {
        SyncFromLeft();
        ShowInfo();
        if (!finder.GetNets(data, current)) {
            ShowZones();
            return;
        }
    }
    regionsOnly = onlyRegions;
    SetMode(ModeNets);
    char title[100];
    snprintf(title, sizeof title, TLangTrans(onlyRegions ? "Regions in zone %hu:" : "Nets in zone %hu:"),
             current.Zone);
    leftTitle->SetText(title);
    TMyCursor wait(*this);
    ++filling;
    left->ClearList();
    leftValues.clear();
    --filling;
    std::vector<std::pair<uint16_t, uint8_t>> nets;
    for (unsigned i = 0; i < data.Nets; ++i)
        nets.push_back({data.Net(i), data.NetKeyword(i)});
    int select = -1;
    for (auto [net, keyword] : nets) {
        // In the region view just the nets with keyword 1 or 2 get a row, so a net's index and its
        // row differ. That is why select is taken from leftValues: after keywords 0 and 1, a third
        // net with keyword 2 is row 1.
        if (onlyRegions && keyword != 1 && keyword != 2) continue;
        if (net == current.Net && select < 0) select = int(leftValues.size());
        AddLeft(TAddressX(current.Zone, net, 0), net);
    }
    // The current net has no row, as happens to a net left out of the region view. The first row
    // is taken instead, and the old node and point don't belong to it.
    if (select < 0) {
        current.Node = current.Point = 0;
        select = 0;
    }
    if (!leftValues.empty()) {
        SelectLeft(select);
        current.Net = leftValues[select];
    }
    ShowInfo();
    FillNodes();
}

bool TNodelistDialog::NetHasBosses() {
    TNodelistData data(finder);
    // Asks about the net in current, so current must be up to date before the call.
    return finder.GetBosses(data, current) && data.Bosses > 0;
}

void TNodelistDialog::ShowBosses() {
    ReadAddress();
    // Going on from ModeBosses would set allBosses to false below and lose the way back to the
    // zones.
    if (mode == ModeBosses) return;
    if (!NetHasBosses()) {
        ShowNets(false);
        return;
    }
    // Must be read before SetMode overwrites mode. GoUp uses it to choose between the zone list
    // and the net list.
    allBosses = mode == ModeZones;
    SetMode(ModeBosses);
    char title[100];
    if (allBosses)
        snprintf(title, sizeof title, "%s", (const char*)TLangTrans("All boss nodes:"));
    else
        snprintf(title, sizeof title, TLangTrans("Boss nodes in net %u:%u:"), unsigned(current.Zone),
                 unsigned(current.Net));
    leftTitle->SetText(title);
    TMyCursor wait(*this);
    bosses.clear();
    TNodelistData data(finder);
    if (finder.GetBosses(data, current))
        for (unsigned i = 0; i < data.Bosses; ++i)
            bosses.push_back({current.Zone, current.Net, data.Boss(i)});
    // The rows carry indexes into bosses, so the order must be final before the first AddLeft.
    std::sort(bosses.begin(), bosses.end());
    ++filling;
    left->ClearList();
    leftValues.clear();
    --filling;
    int select = 0;
    for (size_t i = 0; i < bosses.size(); ++i) {
        const TBossItem& b = bosses[i];
        if (b.Zone == current.Zone && b.Net == current.Net && b.Node == current.Node && current.Point == 0)
            select = int(i);
        // A boss is three numbers and a row holds one 16-bit value, so the row stores the index
        // and SyncFromLeft looks the boss up.
        AddLeft(TAddressX(b.Zone, b.Net, b.Node), uint16_t(i));
    }
    // The boss of a point address is the item to select as well.
    for (size_t i = 0; i < bosses.size(); ++i)
        if (bosses[i].Zone == current.Zone && bosses[i].Net == current.Net && bosses[i].Node == current.Node)
            select = int(i);
    if (!bosses.empty()) {
        SelectLeft(select);
        const TBossItem& b = bosses[select];
        // The point survives when its boss is the selected row: 2:5020/10.3 stays as it is if 10
        // is listed, otherwise the point becomes 0.
        uint16_t point = b.Node == current.Node && b.Net == current.Net ? current.Point : 0;
        current = TAddressX(b.Zone, b.Net, b.Node, point);
    }
    FillPoints();
    ShowInfo();
}

void TNodelistDialog::FillNodes() {
    ++filling;
    right->ClearList();
    rightValues.clear();
    --filling;
    // The right list is about to hold nodes, so a point from the earlier address is dropped.
    // FillPoints leaves the point alone, so that SelectRight can find it.
    current.Point = 0;
    TNodelistData data(finder);
    if (finder.GetNodes(data, current)) {
        std::vector<uint16_t> nodes;
        for (unsigned i = 0; i < data.Nodes; ++i)
            nodes.push_back(data.Node(i));
        for (uint16_t n : nodes)
            AddRight(TAddressX(current.Zone, current.Net, n), n);
    }
    SelectRight();
}

void TNodelistDialog::FillPoints() {
    ++filling;
    right->ClearList();
    rightValues.clear();
    --filling;
    TNodelistData data(finder);
    if (finder.GetPoints(data, current)) {
        std::vector<uint16_t> points;
        for (unsigned i = 0; i < data.Points; ++i)
            points.push_back(data.Point(i));
        for (uint16_t p : points)
            AddRight(TAddressX(current.Zone, current.Net, current.Node, p), p);
    }
    SelectRight();
}

void TNodelistDialog::SelectRight() {
    // The right list holds points below a boss and nodes in the other modes. If no row matches,
    // the selection stays as it is.
    uint16_t want = mode == ModeBosses ? current.Point : current.Node;
    for (size_t i = 0; i < rightValues.size(); ++i)
        if (rightValues[i] == want) {
            ++filling;
            right->SetSelIndex(int(i));
            --filling;
            return;
        }
}

void TNodelistDialog::SyncFromLeft() {
    int i = left->GetSelIndex();
    // Without a selected row current stays unchanged.
    if (i < 0 || size_t(i) >= leftValues.size()) return;
    uint16_t value = leftValues[i];
    if (mode == ModeZones) {
        current = TAddressX(value, value, 0);
    } else if (mode == ModeNets) {
        // Choosing a left item clears what lies below it: net 5030 in zone 2 gives 2:5030/0.
        current = TAddressX(current.Zone, value, 0);
    } else if (mode == ModeBosses && value < bosses.size()) {
        current = TAddressX(bosses[value].Zone, bosses[value].Net, bosses[value].Node);
    }
}

void TNodelistDialog::EvLeftList(UINT code) {
    if (filling) return;
    if (code == LBN_SELCHANGE) {
        TAddressX before = current;
        SyncFromLeft();
        // The right list is refilled when the address really changed, which saves a lookup for
        // each of its rows.
        if (before.Compare(current) != 0) {
            if (mode == ModeBosses)
                FillPoints();
            else
                FillNodes();
            ShowInfo();
        }
    } else if (code == LBN_DBLCLK) {
        DrillDown();
    }
}

void TNodelistDialog::DrillDown() {
    // The way down is zones, regions, all nets, bosses. A net without bosses is the end, and
    // nothing happens there.
    if (mode == ModeZones)
        ShowNets(true);
    else if (mode == ModeNets && regionsOnly)
        ShowNets(false);
    else if (mode == ModeNets && NetHasBosses())
        ShowBosses();
}

void TNodelistDialog::GoUp() {
    if (mode == ModeZones) {
        // Above the zones the way goes round to the boss list, provided the current net has
        // bosses; otherwise the dialog stays put.
        if (NetHasBosses()) ShowBosses();
    } else if (mode == ModeNets) {
        if (regionsOnly)
            ShowZones();
        else
            ShowNets(true);
    } else if (mode == ModeBosses) {
        if (allBosses)
            ShowZones();
        else
            ShowNets(false);
    }
}

void TNodelistDialog::EvRightList(UINT code) {
    if (filling) return;
    if (code == LBN_SELCHANGE) {
        int i = right->GetSelIndex();
        if (i < 0 || size_t(i) >= rightValues.size()) return;
        // The same row value is a point below a boss and a node elsewhere. A newly chosen node
        // starts without a point.
        if (mode == ModeBosses)
            current.Point = rightValues[i];
        else {
            current.Node = rightValues[i];
            current.Point = 0;
        }
        ShowInfo();
    } else if (code == LBN_DBLCLK) {
        // The click that came before has put the address into the edit field through ShowInfo, so
        // reading it back keeps the choice.
        ReadAddress();
        TZazDialog::CmOk();
    }
}

void TNodelistDialog::EvAddressKillFocus() {
    ReadAddress();
    // A typed address moves the right selection if it has a row there; the left list is not
    // refilled until another view is opened.
    SelectRight();
}

void TNodelistDialog::CmListButton(unsigned id) {
    switch (id) {
    case IdZones:
        ShowZones();
        break;
    case IdRegions:
        ShowNets(true);
        break;
    case IdNets:
        ShowNets(false);
        break;
    case IdBosses:
        ShowBosses();
        break;
    }
}

// ---- entry

TAddressX DefaultBrowseAddress(TMailerProfile& mailer) {
    char text[TEditAddress::TextSize] = "";
    TAddressX a;
    if (mailer.GetString(TMailerProfile::Nodelist(), "DefaultBrowseAddress", text, sizeof text) && text[0])
        a.ParseAddress(text);
    // An address of all zeros counts as not set, so the main address is tried next.
    if (a.Zone == 0 && a.Net == 0 && a.Node == 0 && a.Point == 0) {
        // Emptied so that the earlier setting is not parsed again if the next read brings nothing.
        text[0] = 0;
        mailer.GetString(TMailerProfile::System(), TMailerProfile::MainAddress(), text, sizeof text);
        a = TAddressX();
        a.ParseAddress(text);
    }
    return a;
}

int TNodelistFind::ExecSelectAddressDialog(TWindow& parent, const char* caption) {
    TMailerProfile& mailer = TZazData::GetZazData()->mailer;
    char text[TEditAddress::TextSize] = "";
    mailer.GetString(TMailerProfile::Nodelist(), TMailerProfile::LastAddress(), text, sizeof text);
    SelectedAddress = TAddressX();
    SelectedAddress.ParseAddress(text);
    // The starting address is the last one used, then the default for browsing, then the main
    // address.
    if (SelectedAddress.Zone == 0 && SelectedAddress.Net == 0 && SelectedAddress.Node == 0 &&
        SelectedAddress.Point == 0)
        SelectedAddress = DefaultBrowseAddress(mailer);
    int result;
    {
        TNodelistDialog dlg(&parent, *this, SelectedAddress);
        if (caption && *caption) dlg.SetCaption(caption);
        result = dlg.Execute();
        // Taken after Cancel as well: the address browsed to becomes SelectedAddress and is stored
        // as the last one. Callers must go by the result, 1 for OK and 0 otherwise.
        SelectedAddress = dlg.GetAddress();
    }
    mailer.WriteString(TMailerProfile::Nodelist(), TMailerProfile::LastAddress(),
                       SelectedAddress.GetAddress(text));
    return result == IDOK ? 1 : 0;
}
