// Reading and writing packet files, the inbound directory reader and the set of outgoing packets.
#include "fido/packet.h"

#include "prof/aka.h"
#include "prof/nodes.h"
#include "prof/registry.h"
#include "util/endian.h"
#include "util/strings.h"

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Compares from the last dot, ignoring case, so "A.PKT" matches ".pkt" and "a.pkt.bad" does not. A
// name without a dot matches nothing.
bool HasExt(const char* name, const char* ext) {
    const char* dot = strrchr(name, '.');
    return dot && szicmp(dot, ext) == 0;
}

} // namespace

// ---- the configuration

int TFidoPacketNodesProfile::GetPacketOptions(const TAddress& node, char* password, unsigned size) {
    // The options start zeroed, so if nothing is filled in for the node the password is empty and
    // the result is 0, which TypeForOption turns into type 2+.
    TNodeOptions o{};
    TAddressString tag{TAddressX(node)};
    Nodes.GetData(o, tag.GetString());
    if (password && size) szcopy(password, o.PacketPassword, size);
    return o.AltPktType;
}

// The list given at construction goes first, then the program's registry. An unknown zone or a
// missing list gives an empty string, never null; a name that is found still belongs to the
// configuration.
const char* TFidoPacketNodesProfile::GetDomainName(uint16_t zone) {
    const TAkaList* akas = Akas;
    if (!akas) {
        TZazData* registry = TZazData::GetZazData();
        akas = registry ? &registry->akaList : nullptr;
    }
    const TDomainOptions* d = akas ? akas->FindDomainByZone(zone) : nullptr;
    return d ? d->DomainName : "";
}

// ---- one packet

TFidoPacket::TFidoPacket(TLogWrite& log)
    : TLogOwnerFido(log), File(nullptr, WindowSize, TMemBuffer::Binary), Header(log) {}

// The qualified call picks the plain close, so this destructor neither writes an end mark nor
// gives an outgoing packet its final name.
TFidoPacket::~TFidoPacket() {
    TFidoPacket::ClosePacket();
}

// Damaged, the header and the file name survive the close, because RenameToBad and RemovePacket
// still need the name, and RemovePacket the damage mark, afterwards.
bool TFidoPacket::ClosePacket() {
    File.Close();
    Open = 0;
    Writable = 0;
    MessageAhead = 0;
    return true;
}

// From here IsMessage answers false, which ends the caller's reading loop, and RemovePacket sets
// the file aside instead of deleting it. Opening a packet or setting a read position clears the
// mark.
void TFidoPacket::SetDamaged() {
    Damaged = 1;
    MessageAhead = 0;
}

// The extension alone decides which header format is read. A file that cannot be opened keeps its
// name and can be tried again; one whose header is unusable is renamed, so a later directory scan
// passes over it.
bool TFidoPacket::OpenPacket(const char* name) {
    ClosePacket();
    Damaged = 0;
    File.SetName(name);
    if (!File.Open(TZazFile::ReadOnly, TZazFile::DenyWrite, TZazFile::OpenExisting)) {
        Error("Error opening packet: %s", ShowControls(name).c_str());
        return false;
    }
    Trace(FidoOpen, "Opening packet: %s", ShowControls(name).c_str());
    bool good;
    if (HasExt(name, ".p2k")) {
        unsigned char raw[AType2000HeaderV100::Size];
        File.GetBlock(raw, sizeof raw);
        // The count really read goes along, which leaves the judgement of a short header to
        // Read2000. The other format demands its full size here.
        good = Header.Read2000(raw, (unsigned)File.GetLastCount());
        if (good && IsLevel(FidoHeaderFull)) Header.Raw2000.Dump(log);
    } else {
        File.GetBlock(Header.Raw, TFidoPacketHeader::RawSize);
        const unsigned long got = File.GetLastCount();
        if (got != TFidoPacketHeader::RawSize) {
            Error("Short packet header: %s (%lu bytes)", ShowControls(name).c_str(), got);
            good = false;
        } else {
            good = Header.ReadRaw(File.GetTime());
        }
    }
    if (!good) {
        File.Close();
        RenameToBad();
        return false;
    }
    // One time for the whole packet: ReadMessage stamps it on each message as its arrival date.
    OpenTime.SetCurrentTime();
    ReadPosition = (uint32_t)File.GetPosition();
    // The size is taken once. The end-of-packet checks in IsMessage work from it and from
    // ReadPosition.
    FileSize = (uint32_t)File.GetSize();
    MessageAhead = 0;
    Open = 1;
    Writable = 0;
    return true;
}

void TFidoPacket::RenameToBad() {
    // RemovePacket can arrive here with the file still open, so it is closed before the rename.
    ClosePacket();
    TPath path;
    if (!path.SetPath("", File.GetName(), 1)) {
        Error("Cannot rename packet to 'bad': %s", ShowControls(File.GetName()).c_str());
        return;
    }
    if (!path.Exist()) return;
    // The two formats keep distinct names when set aside: x.pkt becomes x.bad and x.p2k becomes
    // x.p2b. OpenFirstPacket looks for neither.
    const char* ext = HasExt(File.GetName(), ".p2k") ? ".p2b" : ".bad";
    if (path.RenameExt(ext)) {
        Error("Packet renamed to 'bad': %s", ShowControls(path.GetPath()).c_str());
        // The object follows its file, so later calls and reports use the new name.
        File.SetName(path.GetPath());
    } else {
        Error("Cannot rename packet to 'bad': %s", ShowControls(File.GetName()).c_str());
    }
}

void TFidoPacket::RemovePacket() {
    if (Damaged) {
        // Its complete messages were read; what it lost may still be found in it.
        RenameToBad();
        return;
    }
    ClosePacket();
    if (!File.Exist()) return;
    if (File.Remove()) Trace(FidoRemove, "Packet removed: %s", ShowControls(File.GetName()).c_str());
}

// Looks ahead to the next message and remembers the answer in MessageAhead, so repeated calls do
// not consume further bytes. ReadMessage clears it once the message is taken. ReadPosition is left
// at the start of the message, before its type word where there is one.
bool TFidoPacket::IsMessage() {
    if (!Open || Damaged) return false;
    if (IsType2000()) {
        if (!MessageAhead) {
            ReadPosition = (uint32_t)File.GetPosition();
            // This format has no type word, so the remaining size decides: more than a message
            // header must be left. The first comparison keeps the unsigned subtraction from
            // wrapping.
            MessageAhead =
                FileSize > ReadPosition && FileSize - ReadPosition > AType2000HeaderV100::MessageHeaderSize;
            // Nothing left is the normal end. A remainder of one byte up to a full message header
            // is a cut-off packet.
            if (!MessageAhead && FileSize > ReadPosition) {
                Error("Unexpected end of packet: %s", ShowControls(GetName()).c_str());
                SetDamaged();
            }
        }
        return MessageAhead;
    }
    // After the end mark, MessageAhead stays set with TypeWord 0, so further calls answer false
    // without reading on.
    if (MessageAhead) return TypeWord != 0;
    ReadPosition = (uint32_t)File.GetPosition();
    unsigned char word[2];
    File.GetBlock(word, 2);
    // A packet must close with a zero type word, so running out of bytes here means its end was
    // lost.
    if (File.GetLastCount() != 2) {
        Error("Unexpected end of packet: %s", ShowControls(GetName()).c_str());
        SetDamaged();
        return false;
    }
    MessageAhead = 1;
    TypeWord = GetLe16(word);
    if (TypeWord == 0) {
        // Counts the bytes behind the two-byte end mark: size 200 with the mark at 190 leaves 8.
        const long after = (long)FileSize - (long)ReadPosition - 2;
        if (after > 0) {
            // A tail of 100 bytes or more is reported unread. A shorter one is reported only if it
            // holds a nonzero byte, so a little zero padding passes silently. Neither case marks
            // the packet damaged.
            bool extra = after >= 100;
            for (long i = 0; !extra && i < after; i++)
                if (File.GetByte() != 0) extra = true;
            if (extra)
                Error("Extra bytes at the end of packet: %s (%ld)", ShowControls(GetName()).c_str(), after);
        }
    } else if (TypeWord != 2) {
        Error("Wrong message signature: %s, pos=%ld (0x%lX), ver=0x%04hX", ShowControls(GetName()).c_str(),
              (long)ReadPosition, (unsigned long)ReadPosition, TypeWord);
    }
    // A wrong signature still answers true: ReadMessage then refuses it and marks the packet
    // damaged, which keeps it apart from a normal end.
    return TypeWord != 0;
}

// Returns false both at the end of the packet and for a message that cannot be read. Only the
// second sets Damaged, and that is how the two can be told apart.
bool TFidoPacket::ReadMessage(TFidoMsg& msg) {
    if (!IsMessage()) return false;
    bool read;
    if (IsType2000()) {
        MessageAhead = 0;
        read = msg.ReadPkt2000Message(File, Header.Raw2000);
    } else {
        MessageAhead = 0;
        // IsMessage has already consumed the type word, so the file stands just behind it. The
        // packet's destination address goes along to the message reader.
        read = TypeWord == 2 && msg.ReadPackedMessage(File, Header.Key.To);
    }
    if (!read) {
        // After a failed read the start of the next message is unknown, so reading stops here.
        SetDamaged();
        return false;
    }
    msg.Header.SetDateArrived(OpenTime);
    return true;
}

// Resumes at an earlier ReadPosition. Only offsets inside the header are turned away, so the
// caller must pass the start of a message; another offset would have message bytes taken for a
// type word or header.
bool TFidoPacket::SetReadPosition(unsigned long offset) {
    if (!Open || offset < Header.HeaderLength) return false;
    if (!File.Seek((long)offset, TZazFile::FromStart)) return false;
    ReadPosition = (uint32_t)offset;
    // The look-ahead belonged to the old place and is dropped. Damage is forgotten too, since
    // reading starts afresh.
    MessageAhead = 0;
    Damaged = 0;
    return true;
}

// ---- writing one packet

TFidoPacketWrite::TFidoPacketWrite(TFidoPacketsWrite& owner)
    : TFidoPacket(owner.GetLog()), TSmartChainItem<TFidoPacketWrite>(owner), Owner(owner) {}

// The packet counts as open only once its header is in the file. On each failure Open stays 0, so
// WriteMessage refuses it and FindPacketWrite passes over it.
bool TFidoPacketWrite::CreatePacket(const TFidoPacketKey& key) {
    ClosePacket();
    // Made and opened in one step: no empty claim to open a second time.
    if (!Owner.QqqNames.CreateFile(File, TZazFile::ReadWrite, TZazFile::DenyReadWrite, &log, true)) {
        if (IsLevel(FidoLevelError)) Error("Unable to create a unique QQQ file?!");
        return false;
    }
    bool ok;
    if (key.Type == PktType2000) {
        // Only this format carries domain names. Without node settings both are empty.
        const char* od = Owner.GetNodes() ? Owner.GetNodes()->GetDomainName(key.From.Zone) : "";
        const char* dd = Owner.GetNodes() ? Owner.GetNodes()->GetDomainName(key.To.Zone) : "";
        Header.Build2000(key, od, dd);
        unsigned char raw[AType2000HeaderV100::Size];
        Header.Raw2000.Pack(raw);
        ok = File.PutBlock(raw, sizeof raw);
    } else {
        Header.BuildRaw(key);
        ok = File.PutBlock(Header.Raw, sizeof Header.Raw);
    }
    if (!ok) {
        // A temporary without its header holds nothing: it goes.
        Error("Error creating packet: %s", ShowControls(GetName()).c_str());
        File.Close();
        File.Remove();
        return false;
    }
    Open = 1;
    Writable = 1;
    return true;
}

bool TFidoPacketWrite::WriteMessage(TFidoMsg& msg) {
    if (!Open || !Writable) {
        Error("!! Packet is not opened for writing: %s", ShowControls(GetName()).c_str());
        return false;
    }
    if (IsType2000()) return msg.WritePkt2000Message(File, Header.Raw2000);
    // The value 2 in little-endian order, the signature IsMessage expects before each message.
    static const unsigned char type[2] = {2, 0};
    Scratch.Empty();
    // The message is built in memory first and goes out in one write. If it does not fit, nothing
    // of it has reached the file yet, so the direct way below can start again from the type word.
    if (Scratch.PutBlock(type, 2) && msg.WritePackedMessage(Scratch, Header.Key.To))
        return File.PutBlock(Scratch.GetPointer(0), Scratch.GetEndOfData());
    // Too long for one block: straight to the file.
    return File.PutBlock(type, 2) && msg.WritePackedMessage(File, Header.Key.To);
}

// Finishes the packet in a fixed order: end mark, close, then rename. The final extension thus
// appears only on a complete file. A packet not open for writing is just closed.
bool TFidoPacketWrite::ClosePacket() {
    if (!Open || !Writable) return TFidoPacket::ClosePacket();
    bool ok = true;
    if (!IsType2000()) {
        static const unsigned char end[2] = {0, 0};
        // A zero type word marks the end for the reader. The 2000 format has none, as its end is
        // found by size.
        ok = File.PutBlock(end, 2);
    }
    // Close stands first in the condition so that it runs even after a failed write, and its own
    // failure also counts.
    ok = File.Close() && ok;
    Open = 0;
    Writable = 0;
    if (!ok) {
        // Its whole messages are in the file: it keeps its temporary name, and its writer finishes
        // it in another run or removes it. Set aside as bad it would be mail nobody sends.
        Error("Error writing packet: %s", ShowControls(GetName()).c_str());
        return false;
    }
    // All packets of the set share this name maker, and they can be of either format, so the
    // extension is set before each rename.
    Owner.PktNames.SetExt(IsType2000() ? ".p2k" : ".pkt");
    // The finished packet takes the next free name itself: a name is never claimed empty and given
    // up again, so no other program can slip in between.
    TPath final;
    if (!final.SetPath("", GetName(), 1) || !Owner.PktNames.RenameFile(final, &log)) {
        Error("Unable to rename QQQ: %s", ShowControls(GetName()).c_str());
        return false;
    }
    // From here GetName gives the final name instead of the temporary one.
    File.SetName(final.GetPath());
    Trace(FidoClose, "Packet created: %s", ShowControls(final.GetPath()).c_str());
    return true;
}

// Leaves the file under its temporary name, without an end mark, where ClosePacket would finish
// it.
void TFidoPacketWrite::CloseQQQ() {
    TFidoPacket::ClosePacket();
}

// The file is closed first and then deleted, with whatever messages it holds.
void TFidoPacketWrite::DiscardPacket() {
    TFidoPacket::ClosePacket();
    if (File.Exist() && !File.Remove()) Error("Cannot remove packet: %s", ShowControls(GetName()).c_str());
}

// ---- the inbound directory

TFidoPackets::TFidoPackets(TLogWrite& log, TFidoPacketNodes* nodes)
    : TLogOwnerFido(log), Nodes(nodes), Names(5000, 5000) {}

TFidoPackets::TFidoPackets(TLogWrite& log, TNodeProfile& nodes, const TAkaList* akas)
    : TLogOwnerFido(log), OwnNodes(new TFidoPacketNodesProfile(nodes, akas)), Nodes(OwnNodes.get()),
      Names(5000, 5000) {}

void TFidoPackets::SetReadDirectory(const char* dir) {
    Names.Flush();
    NextName = 0;
    // The terminator needs room too, so a path as long as the buffer is already refused. Null is
    // not refused: it becomes empty, which stands for the current directory.
    DirectoryRefused = dir && strlen(dir) >= sizeof Directory;
    if (DirectoryRefused) {
        // Cut, it would name another folder; empty, the current one.
        Directory[0] = '\0';
        Error("Inbound directory longer than %u bytes refused: %s", unsigned(sizeof Directory - 1),
              ShowControls(dir).c_str());
        return;
    }
    szcopy(Directory, dir ? dir : "", sizeof Directory);
}

// The names are all gathered before the first packet is opened, so files that arrive meanwhile
// wait for the next call. A refused directory yields no packets.
bool TFidoPackets::OpenFirstPacket(TFidoPacket& packet) {
    Names.Flush();
    NextName = 0;
    if (DirectoryRefused) return false;
    if (DIR* d = opendir(Directory[0] ? Directory : ".")) {
        while (const dirent* e = readdir(d)) {
            if (!HasExt(e->d_name, ".pkt") && !HasExt(e->d_name, ".p2k")) continue;
            TPath path;
            if (!path.SetPath(Directory, e->d_name, 0)) {
                // Kept where it is, and said so: a deep inbound must not hide mail.
                Error("Packet %s not tossed: its path would pass %u bytes", ShowControls(e->d_name).c_str(),
                      unsigned(kPathFieldSize - 1));
                continue;
            }
            struct stat st;
            // Entries that have vanished since the listing, and directories with a packet's
            // extension, are left out.
            if (stat(path.GetPath(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
            Names.Add(e->d_name);
        }
        closedir(d);
    }
    // The listing's order is the file system's: sorted, packets are tossed in the order written.
    Names.Sort();
    return OpenNextPacket(packet);
}

// The index moves on before the open is tried, so a packet that cannot be opened is passed over
// and the loop goes to the next. False means the list is used up.
bool TFidoPackets::OpenNextPacket(TFidoPacket& packet) {
    while (const char* name = Names.GetString(NextName)) {
        NextName++;
        TPath path;
        if (!path.SetPath(Directory, name, 0)) continue;
        if (packet.OpenPacket(path.GetPath())) return true;
    }
    return false;
}

// ---- the set of outgoing packets

TFidoPacketsWrite::TFidoPacketsWrite(TLogWrite& log, TFidoPacketNodes* nodes)
    : TFidoPackets(log, nodes), TSmartChainOwner<TFidoPacketWrite>(1), PktNames(".pkt", ""),
      QqqNames(".qqq", "") {}

TFidoPacketsWrite::TFidoPacketsWrite(TLogWrite& log, TNodeProfile& nodes, const TAkaList* akas)
    : TFidoPackets(log, nodes, akas), TSmartChainOwner<TFidoPacketWrite>(1), PktNames(".pkt", ""),
      QqqNames(".qqq", "") {}

// Packets not closed by now are left under their temporary names, not finished or deleted.
TFidoPacketsWrite::~TFidoPacketsWrite() {
    CloseAllQQQ();
}

void TFidoPacketsWrite::SetPktDirectory(const char* pktDir, const char* qqqDir) {
    PktNames.SetDirectory(pktDir);
    // Without a directory of their own, the temporary files are made beside the finished packets.
    QqqNames.SetDirectory(qqqDir ? qqqDir : pktDir);
}

// Both addresses must match exactly. Packets that are not open for writing are passed over, so no
// message is added to a finished or failed one.
TFidoPacketWrite* TFidoPacketsWrite::FindPacketWrite(const TAddress& orig, const TAddress& dest) {
    for (TFidoPacketWrite* p = GetFirstChainItem(); p; p = p->GetNextChainItem())
        if (p->Open && p->Writable && p->Header.Key.From == orig && p->Header.Key.To == dest) return p;
    return nullptr;
}

TPktType TFidoPacketsWrite::TypeForOption(int option) {
    switch (option) {
    case 1:
        return PktType2;
    case 45:
        return PktType22;
    case 2100:
        return PktType2000;
    // Every other option value ends here, including the 0 used when there are no node settings.
    default:
        return PktType2Plus;
    }
}

// Reuses the open packet for the address pair, so format and password are looked up only when a
// new one is needed. The set owns the result: the pointer holds until ClosePacket or CloseAllQQQ
// deletes the packet. Null means no file could be made.
TFidoPacketWrite* TFidoPacketsWrite::CreatePacket(const TAddress& orig, const TAddress& dest) {
    if (TFidoPacketWrite* p = FindPacketWrite(orig, dest)) return p;
    char password[31] = {};
    const int option = Nodes ? Nodes->GetPacketOptions(dest, password, sizeof password) : 0;
    TFidoPacketKey key;
    key.Set(TypeForOption(option), orig, dest, password);
    TFidoPacketWrite* p = new TFidoPacketWrite(*this);
    if (!p->CreatePacket(key)) {
        delete p;
        return nullptr;
    }
    return p;
}

bool TFidoPacketsWrite::ClosePacket(TFidoPacketWrite* packet) {
    // The pointer is compared with the chain before it is used, so one that is not in the set is
    // reported and never followed.
    for (TFidoPacketWrite* p = GetFirstChainItem(); p; p = p->GetNextChainItem())
        if (p == packet) {
            // The result is saved first because the packet is deleted either way. After false the
            // caller no longer has an object to try again with.
            const bool ok = p->ClosePacket();
            delete p;
            return ok;
        }
    log.Printf(*log.normalLevel, "Error: TFidoPacketsWrite::ClosePacket()");
    return false;
}

void TFidoPacketsWrite::CloseAllQQQ() {
    // Takes the first packet each time, since the current one is deleted; the loop relies on the
    // deletion taking it off the chain.
    while (TFidoPacketWrite* p = GetFirstChainItem()) {
        p->CloseQQQ();
        delete p;
    }
}
