// Tossing received packets: the order of the inbound files, one packet's checks, resuming a packet
// after an abort or a kill, and the netmail and echomail branches of one message with its storage
// and its export to the area's links.
#include "tosser/tosser.h"

#include "app/abort.h"
#include "app/infowin.h"
#include "platform/profile.h"
#include "tosser/vovirgate.h"
#include "util/checksum.h"
#include "util/cmdline.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool FileStat(const char* path, unsigned long& time, unsigned long& size) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    time = (unsigned long)st.st_mtime;
    size = (unsigned long)st.st_size;
    return true;
}

const char* BaseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// What tells two stored copies of one message apart from two messages.
bool SameMessage(TFidoMsg& a, TFidoMsg& b) {
    return !strcmp(a.Header.fromUserName, b.Header.fromUserName) &&
           !strcmp(a.Header.toUserName, b.Header.toUserName) && !strcmp(a.Header.subject, b.Header.subject) &&
           !strcmp(TFidoSubFields::GetText(a.SubFields.MsgId), TFidoSubFields::GetText(b.SubFields.MsgId)) &&
           a.Header.dateWritten.date == b.Header.dateWritten.date &&
           a.Header.dateWritten.time == b.Header.dateWritten.time;
}

template <size_t N> std::string Field(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// What identifies a netmail in the duplicate table: its MSGID with the address it came from, or,
// without one, a digest of the header and the text. A copy that only looks alike (another
// recipient, another date, another text) is another message. The prefix keeps the entries apart
// from those of echomail.
std::string NetmailIdentity(TFidoMsg& msg) {
    const TAddressString orig{TAddressX(msg.Orig)};
    const char* id = TFidoSubFields::GetText(msg.SubFields.MsgId);
    std::string text;
    if (*id) {
        text = std::string("NETMAIL ") + orig.GetString() + " " + id;
        if (text.size() <= (size_t)TDupeCheck::MaxIdentity) return text;
    } else {
        const TAddressString dest{TAddressX(msg.Dest)};
        const TFidoMsgHeader& h = msg.Header;
        for (const std::string& field :
             {std::string(orig.GetString()), std::string(dest.GetString()), Field(h.fromUserName),
              Field(h.toUserName), Field(h.subject), Field(h.DateTime)})
            text += field + '\0';
        text.append(msg.GetTextStart(), msg.GetTextLength());
    }
    // 64-bit FNV-1a and the CRC-32: two unrelated sums, so that two texts share both only by design.
    uint64_t fnv = 14695981039346656037ull;
    for (unsigned char c : text)
        fnv = (fnv ^ c) * 1099511628211ull;
    TCrc32C crc;
    crc.Update(text.data(), (unsigned)text.size());
    char digest[64];
    snprintf(digest, sizeof digest, "NETMAIL #%016llx%08lx %lu", (unsigned long long)fnv,
             (unsigned long)crc.GetCrc(), (unsigned long)text.size());
    return digest;
}

// The bases keep no AREA line (Squish no FROM line either): a parked message carries both at the
// head of its text, where the BADECHO retoss takes them out again.
void ParkKludgesInText(TFidoMsg& msg) {
    TLongBuffer head(400, 400);
    msg.SubFields.HeadFromSet.WriteKludges(head);
    msg.SubFields.HeadAreaSet.WriteKludges(head);
    std::string text(head.GetPointer(head.GetReadMark()), head.GetUnread());
    text.append(msg.GetTextStart(), msg.GetTextLength());
    msg.Text.Empty();
    msg.Text.PutBlock(text.data(), (unsigned)text.size());
    TFidoSubFields::SetLine(msg.SubFields.FromLine, nullptr);
    TFidoSubFields::SetLine(msg.SubFields.AreaLine, nullptr);
}

} // namespace

// ---- the journal

namespace {
constexpr uint32_t JournalMagic = 0x4a54534bu; // "KSTJ"
constexpr unsigned JournalPathSize = 256;
struct TJournalRecord {
    uint32_t Magic;
    uint32_t Time;
    uint32_t Size;
    char Path[JournalPathSize];
    // Rewritten before each message.
    uint32_t Position;
    int32_t Phase;
    // Everything for the messages before it is in the files.
    uint32_t Durable;
    // The messages since Durable, in order.
    uint32_t WindowCount;
    TTossJournal::TSlot Window[TTossJournal::WindowSize];
};
} // namespace

TTossJournal::~TTossJournal() {
    Close();
}

// The record is a shared mapping of the file: what is stored in it is in the page cache at once,
// so it survives the process being killed without a system call per message.
bool TTossJournal::Open(const char* dir) {
    if (Record) return true;
    std::string path = std::string(dir) + "/tossing.jnl";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st;
    // The blocks are reserved now: a store into a hole of the mapping on a full disk would kill us.
    bool ok = fstat(fd, &st) == 0 && posix_fallocate(fd, 0, (off_t)sizeof(TJournalRecord)) == 0;
    void* map =
        ok ? mmap(nullptr, sizeof(TJournalRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    close(fd);
    if (map == MAP_FAILED) return false;
    Record = map;
    return true;
}

void TTossJournal::Close() {
    if (Record) munmap(Record, sizeof(TJournalRecord));
    Record = nullptr;
}

bool TTossJournal::Begin(const char* path, unsigned long time, unsigned long size, unsigned long position) {
    if (!Record || strlen(path) >= JournalPathSize) return false;
    auto* r = static_cast<TJournalRecord*>(Record);
    if (r->Magic == JournalMagic && !strcmp(r->Path, path) && r->Time == (uint32_t)time &&
        r->Size == (uint32_t)size) {
        // The same packet taken up again: the record stands as it is (never a moment without a
        // valid one) until the message it names is reached.
        return true;
    }
    r->Magic = 0;
    r->Time = (uint32_t)time;
    r->Size = (uint32_t)size;
    memset(r->Path, 0, sizeof r->Path);
    strcpy(r->Path, path);
    r->Position = (uint32_t)position;
    r->Phase = Starting;
    r->Durable = (uint32_t)position;
    r->WindowCount = 0;
    // Valid only once complete.
    __atomic_store_n(&r->Magic, JournalMagic, __ATOMIC_RELEASE);
    return true;
}

TTossJournal::TSlot* TTossJournal::FindSlot(unsigned long position) {
    auto* r = static_cast<TJournalRecord*>(Record);
    const uint32_t n = std::min<uint32_t>(r->WindowCount, WindowSize);
    for (uint32_t i = n; i-- > 0;)
        if (r->Window[i].Position == (uint32_t)position) return &r->Window[i];
    return nullptr;
}

bool TTossJournal::IsWindowFull() {
    return Record && static_cast<TJournalRecord*>(Record)->WindowCount >= WindowSize;
}

void TTossJournal::Note(unsigned long position, int32_t kind, int side, unsigned long number) {
    if (!Record) return;
    TSlot* slot = FindSlot(position);
    if (!slot) return;
    if (number) __atomic_store_n(&slot->Number[side ? 1 : 0], (uint32_t)number, __ATOMIC_RELEASE);
    if (kind != KindNone) __atomic_store_n(&slot->Kind, kind, __ATOMIC_RELEASE);
}

std::vector<TTossJournal::TSlot> TTossJournal::ReadWindow() {
    std::vector<TSlot> window;
    if (!Record) return window;
    auto* r = static_cast<TJournalRecord*>(Record);
    const uint32_t n = std::min<uint32_t>(r->WindowCount, WindowSize);
    window.assign(r->Window, r->Window + n);
    return window;
}

void TTossJournal::Mark(unsigned long position, int32_t phase) {
    if (!Record) return;
    auto* r = static_cast<TJournalRecord*>(Record);
    // The position never goes back: the messages a resume checks again lie before it, and a
    // tosser killed while it checks them resumes at the same message again.
    if ((uint32_t)position < r->Position) return;
    // A message met again on resume keeps what its slot says; a new one gets an empty slot, whole
    // before it is counted in.
    if (!FindSlot(position) && r->WindowCount < WindowSize) {
        TSlot& slot = r->Window[r->WindowCount];
        slot.Position = (uint32_t)position;
        slot.Kind = KindNone;
        slot.Number[0] = slot.Number[1] = 0;
        __atomic_store_n(&r->WindowCount, r->WindowCount + 1, __ATOMIC_RELEASE);
    }
    // The phase first: a record read between the two stores is never "stored" at a new position.
    r->Phase = Starting;
    __atomic_store_n(&r->Position, (uint32_t)position, __ATOMIC_RELEASE);
    __atomic_store_n(&r->Phase, phase, __ATOMIC_RELEASE);
}

void TTossJournal::SetDurable(unsigned long position) {
    if (!Record) return;
    auto* r = static_cast<TJournalRecord*>(Record);
    // The slots before the new durable point are never looked at again.
    __atomic_store_n(&r->Durable, (uint32_t)position, __ATOMIC_RELEASE);
    __atomic_store_n(&r->WindowCount, 0u, __ATOMIC_RELEASE);
}

void TTossJournal::End() {
    if (Record) __atomic_store_n(&static_cast<TJournalRecord*>(Record)->Magic, 0u, __ATOMIC_RELEASE);
}

bool TTossJournal::Read(std::string& path, unsigned long& time, unsigned long& size, unsigned long& position,
                        int32_t& phase, unsigned long& durable) {
    if (!Record) return false;
    TJournalRecord r = *static_cast<TJournalRecord*>(Record);
    if (r.Magic != JournalMagic) return false;
    r.Path[JournalPathSize - 1] = 0;
    path = r.Path;
    time = r.Time;
    size = r.Size;
    position = r.Position;
    phase = r.Phase;
    durable = r.Durable <= r.Position ? r.Durable : r.Position;
    return true;
}

// ---- the job

// Opens (and locks) an area, creating it when it does not exist. A base that opens but cannot be
// locked may be one whose creation was cut off by a kill: its files are empty and it is created
// again; the engine never empties a base that holds data.
void CloseArea(TMsgArea& area) {
    // The lock is counted: a count left over would make the next lock of the area a no-op.
    while (area.GetLockCount() > 0)
        area.Unlock();
    area.Close();
}

bool OpenOrCreateArea(TMsgArea& area, bool lock) {
    if (area.IsOpen() && (!lock || area.IsLocked())) return true;
    // Quiet: an area met for the first time is created here, not reported missing.
    if (area.IsOpen() || area.Open(1)) {
        if (!lock || area.Lock()) return true;
        area.Unlock();
        area.Close();
        // A JAM base without index and text whose header is not whole holds no message: its
        // creation was cut off, and it is made again.
        if (area.GetFormatKind() == TMsgBaseOptions::TFormat::Jam) {
            struct stat hdr, txt, idx;
            const std::string path = area.GetPath();
            if (stat((path + ".jhr").c_str(), &hdr) == 0 && hdr.st_size <= 1024 &&
                stat((path + ".jdt").c_str(), &txt) == 0 && txt.st_size == 0 &&
                stat((path + ".jdx").c_str(), &idx) == 0 && idx.st_size == 0)
                area.Remove();
        }
    }
    if (!area.Create(1)) {
        // Neither opened nor made: now it is worth the line.
        area.Open();
        return false;
    }
    if (!area.IsOpen() && !area.Open()) return false;
    if (!lock || area.Lock()) return true;
    area.Unlock();
    return false;
}

bool TFidoTosser::TossIncomingMail() {
    return RunJob(&TMarrokCmdOptions::toss, "Tossing incoming mail", 1, TJobEnd::EndStep,
                  [this] { return UpdateNodelists() && TossInbound(); });
}

bool TFidoTosser::TossInbound() {
    for (;;) {
        if (Abort.IsAbortedPump()) return false;
        if (!ResumeAbortedPacket()) return false;
        Packets.SetReadDirectory(Paths.Inbound);
        if (!TossPackets()) return false;
        Packets.SetReadDirectory(Paths.PacketsIn);
        if (!TossPackets()) return false;
        if (!DecompressXmail()) return true;
    }
}

bool TFidoTosser::ResumeAbortedPacket() {
    char value[600] = {};
    Tossing.GetString(TTossingProfile::TossPacket(), TTossingProfile::AbortedPacket(), value, sizeof value);
    if (value[0])
        Tossing.WriteString(TTossingProfile::TossPacket(), TTossingProfile::AbortedPacket(), nullptr);
    char* comma = strchr(value, ',');
    char* comma2 = comma ? strchr(comma + 1, ',') : nullptr;
    if (!comma2 || !comma2[1]) return ResumeFromJournal();
    *comma = *comma2 = 0;
    const char* path = value;
    const unsigned long position = strtoul(comma + 1, nullptr, 10);
    unsigned long time = 0, size = 0;
    char now[60];
    if (!FileStat(path, time, size)) return true;
    snprintf(now, sizeof now, "%lu %lu", time, size);
    if (strcmp(now, comma2 + 1) != 0) return true;
    log.Printf("Resuming packet %s aborted at %ld (0x%lx)", path, (long)position, position);
    TFidoPacket packet(log);
    if (!packet.OpenPacket(path) || !packet.SetReadPosition(position)) {
        log.Printf(1, "Could not resume aborted packet");
        return true;
    }
    return TossPacket(packet);
}

// A tosser that was killed left no resume record, only its journal: the packet it was in is taken
// up at the message it was working on, which may already be stored.
bool TFidoTosser::ResumeFromJournal() {
    std::string path;
    unsigned long time = 0, size = 0, position = 0, nowTime = 0, nowSize = 0, durable = 0;
    int32_t phase = 0;
    if (!Journal.Read(path, time, size, position, phase, durable)) return true;
    // The record stays until the packet's own record replaces it: a tosser killed again before
    // that resumes at the same message.
    if (!FileStat(path.c_str(), nowTime, nowSize) || nowTime != time || nowSize != size) {
        Journal.End();
        return true;
    }
    log.Printf("Resuming packet %s aborted at %ld (0x%lx)", path.c_str(), (long)position, position);
    TFidoPacket packet(log);
    // From where the exported copies are safe: the messages from there up to the one it was
    // working on are stored already and only go out again.
    if (!packet.OpenPacket(path.c_str()) || !packet.SetReadPosition(durable)) {
        log.Printf(1, "Could not resume aborted packet");
        return true;
    }
    Resume.Resuming = true;
    Resume.End = position;
    Resume.EndPhase = phase;
    Resume.Window = Journal.ReadWindow();
    const bool ok = TossPacket(packet);
    Resume.Resuming = false;
    Resume.Window.clear();
    Resume.Slot = nullptr;
    return ok;
}

bool TFidoTosser::TossPackets() {
    Abort.Pump();
    TFidoPacket packet(log);
    for (bool more = Packets.OpenFirstPacket(packet); more; more = Packets.OpenNextPacket(packet)) {
        if (!TossPacket(packet)) return false;
        if (Abort.IsAbortedPump()) return false;
    }
    return true;
}

bool TFidoTosser::TossPacket(TFidoPacket& packet) {
    PktOrig = packet.Header.Key.From;
    PktDest = packet.Header.Key.To;
    TAddressString destText(PktDest);
    Nodes.GetData(Node, destText.GetString());
    const bool listGate = Node.listGate != 0;
    if (listGate) log.Printf("Packet from listgate (%s)", Node.name);
    const char* skip = nullptr;
    if (!Options.tossLocal && IsOwnAddress(PktOrig))
        skip = "Skipping local packet: %s";
    else if (listGate)
        PktOrig = PktDest;
    else if (!Options.tossOrphan && !IsOwnAddress(PktDest))
        skip = "Skipping orphan packet: %s";
    if (skip) {
        log.Printf(skip, BaseName(packet.GetName()));
        packet.ClosePacket();
        packet.Header.PrintHeader(log, 0);
        return true;
    }
    char size[20];
    char line[300];
    snprintf(line, sizeof line, "Tossing packet: %s (%s)", BaseName(packet.GetName()),
             FormatSize(size, packet.FileSize));
    if (Info) Info->SetText(line);
    log.Printf("%s", line);
    packet.Header.PrintHeader(log, 0);

    TAddressString origText(PktOrig);
    Nodes.GetData(Node, origText.GetString());
    if (Node.CheckPassword && strcasecmp(Node.PacketPassword, packet.Header.Key.Password) != 0) {
        log.Printf(1, "Wrong packet password");
        packet.ClosePacket();
        return true;
    }
    const bool ok = TossPacketMessages(packet);
    packet.ClosePacket();
    CloseArea(StoreArea1);
    CloseArea(StoreArea2);
    Reopen = 1;
    return ok;
}

bool TFidoTosser::WriteResumeRecord(TFidoPacket& packet, unsigned long position, bool stored) {
    packet.ClosePacket();
    // The record says that everything before position is done: only once the batched stores are
    // in their files. Otherwise the journal stays, and the next toss checks each of them.
    if (!FlushDurable()) return StopWithJournal(packet);
    unsigned long time = 0, size = 0;
    FileStat(packet.GetName(), time, size);
    char value[600];
    snprintf(value, sizeof value, "%s,%lu,%lu %lu", packet.GetName(), position, time, size);
    // The record may stand for the journal only when the copies exported before position are in
    // their packet files and the record itself is on disk; else the journal keeps the place, and
    // the retry takes the messages from its last safe point as after a kill.
    const bool flushed = FlushPackets();
    // A resume record would have the next toss take a stored message for its own duplicate and
    // never export it; the journal resumes it as stored.
    if (flushed && stored) {
        Journal.SetDurable(position);
    } else if (flushed &&
               Tossing.WriteString(TTossingProfile::TossPacket(), TTossingProfile::AbortedPacket(), value)) {
        Journal.End();
    } else {
        // What the journal knows of the message it names stays (it may say "stored").
        if (position != Resume.Position) Journal.Mark(position, TTossJournal::Starting);
        // The copies exported before position are in their files now; else the messages since
        // the last safe point are taken again, and must not meet themselves in the table.
        if (flushed)
            Journal.SetDurable(position);
        else if (!Dupes.ForgetSince(Resume.DupesAtDurable))
            log.Printf(1, "Duplicate table rolled over: messages since the last safe point may be taken for "
                          "duplicates");
        log.Printf(1, "Unable to write the resume record: the toss journal keeps the place in %s",
                   packet.GetName());
    }
    log.Printf("Packet resume position: %ld (0x%lx)", (long)position, position);
    return false;
}

bool TFidoTosser::TossPacketMessages(TFidoPacket& packet) {
    StoresLost = false;
    unsigned long time = 0, size = 0;
    FileStat(packet.GetName(), time, size);
    if (!Journal.Begin(packet.GetName(), time, size, packet.GetReadPosition()))
        log.Printf(1, "Packet path longer than 255 bytes, tossed without a journal: %s", packet.GetName());
    Resume.DupesAtDurable = Dupes.GetMark();
    while (packet.IsMessage()) {
        if (Abort.IsAbortedPump()) return WriteResumeRecord(packet, packet.GetReadPosition());
        const unsigned long position = packet.GetReadPosition();
        Resume.Position = position;
        const TMessagePhase phase = Resume.PhaseAt(position);
        // Stores and exported copies go to the files in batches; the journal notes up to where
        // they are, and what each message since came to.
        if ((++Resume.SinceFlush >= TResumeState::FlushEvery || Journal.IsWindowFull()) && !Resume.Resuming) {
            if (!FlushDurable()) return StopWithJournal(packet);
            // Copies that did not reach their files are made again from the last safe point.
            if (!FlushPackets()) return WriteResumeRecord(packet, position);
            Journal.SetDurable(position);
            Resume.DupesAtDurable = Dupes.GetMark();
            Resume.SinceFlush = 0;
        }
        Journal.Mark(position, TTossJournal::Starting);
        if (!packet.ReadMessage(Msg)) {
            Journal.End();
            packet.RenameToBad();
            return true;
        }
        if (Msg.IsNetmail()) {
            Count.NetRead++;
            if (TraceMsg)
                log.Printf("--- Netmail from packet (%ld): subj=%s", (long)Count.NetRead, Msg.Header.subject);
        } else {
            Count.EchoRead++;
            if (TraceMsg)
                log.Printf("--- Echomail from packet (%ld): subj=%s", (long)Count.EchoRead,
                           Msg.Header.subject);
        }
        Resume.Current = phase;
        Resume.Journaling = true;
        Resume.CurrentStored = false;
        const bool ok = ProcessPacketMessage(FromPacket, phase);
        Resume.Journaling = false;
        Resume.Current = TMessagePhase::New;
        Resume.Slot = nullptr;
        if (!ok) return WriteResumeRecord(packet, position, Resume.CurrentStored);
        // Going on without the duplicate table would store the same mail again later: stop after
        // this message (FlushDurable says so, and the journal keeps the place).
        const bool noDupes = Dupes.IsOpen() && Dupes.HasWriteFailed();
        if (noDupes || Abort.IsAbortedPump()) {
            packet.IsMessage();
            return WriteResumeRecord(packet, packet.GetReadPosition());
        }
    }
    log.Printf("All done with packet: %s", BaseName(packet.GetName()));
    const bool damaged = packet.IsDamaged();
    // The packet goes only once its stores and exported copies are in their files.
    if (!FlushDurable()) return StopWithJournal(packet);
    if (!FlushPackets()) return WriteResumeRecord(packet, packet.GetReadPosition());
    packet.RemovePacket();
    Journal.End();
    if (!damaged) Count.PacketsTossed++;
    return true;
}

bool TFidoTosser::ProcessPacketMessage(int kind, TMessagePhase phase) {
    return Msg.IsNetmail() ? ProcessNetmail(kind, phase) : ProcessEchomail(kind, phase);
}

TMessagePhase TResumeState::PhaseAt(unsigned long position) {
    Slot = nullptr;
    if (Resuming && position > End) Resuming = false;
    if (!Resuming) return TMessagePhase::New;
    for (const TTossJournal::TSlot& slot : Window)
        if (slot.Position == (uint32_t)position) Slot = &slot;
    // A store the journal noted went to a batch that may not have reached its file.
    if (position < End)
        return Slot && (Slot->Number[0] || Slot->Number[1]) ? TMessagePhase::Noted : TMessagePhase::Stored;
    return EndPhase == TTossJournal::Stored ? TMessagePhase::UncertainStored : TMessagePhase::Uncertain;
}

// The stores of the messages since the durable point did not all reach their files: the packet
// and the journal stay, and the next toss takes the packet up there, checking each message.
bool TFidoTosser::StopWithJournal(TFidoPacket& packet) {
    packet.ClosePacket();
    StoresLost = false;
    // The retry exports the messages since the durable point again: the outgoing packets are cut
    // back to it and kept for the next run.
    PacketsFailed = true;
    if (!Dupes.ForgetSince(Resume.DupesAtDurable))
        log.Printf(1, "Duplicate table rolled over: messages since the last safe point may be taken for "
                      "duplicates");
    log.Printf(1, "Messages could not be stored; the packet is kept: %s", BaseName(packet.GetName()));
    Abort.AbortNow("Toss aborted");
    return false;
}

// A failure stays noted until the toss stops on it: a flush that failed on the way (an area
// switch) must not let a later resume record say that everything before it is stored.
bool TFidoTosser::FlushStores() {
    for (TMsgArea* area : {&StoreArea1, &StoreArea2, &NetArea, &DupesArea})
        if (!area->Flush()) StoresLost = true;
    return !StoresLost;
}

// At a durable point the duplicate table's records follow the stores: a resume from the journal
// makes the entries of what it finds stored again, so none is lost and none stands for mail not
// stored.
bool TFidoTosser::FlushDurable() {
    if (!FlushStores()) return false;
    if (Dupes.IsOpen() && !Dupes.FlushRecords()) {
        log.Printf(1, "Duplicate table cannot be written: toss stopped");
        StoresLost = true;
    }
    return !StoresLost;
}

void TFidoTosser::NoteKind(int32_t kind) {
    if (Resume.Journaling) Journal.Note(Resume.Position, kind, 0, 0);
}

// Whether the area holds this message under the number a killed tosser noted for it.
bool TFidoTosser::HasStored(TMsgArea& area, unsigned long number) {
    if (!area.IsOpen() && !area.Open(1)) return false;
    if (area.GetNumMessages() <= 0) return false;
    const int index = area.Num2Idx(number, 1);
    TFidoMsg stored(log);
    return index >= 0 && area.ReadMessage(stored, index) && SameMessage(stored, Msg);
}

bool TFidoTosser::StoreOnce(TMsgArea& area, int side, int32_t kind) {
    const unsigned long noted = Resume.Slot ? Resume.Slot->Number[side ? 1 : 0] : 0;
    bool there = false;
    if (noted)
        there = HasStored(area, noted);
    else if (IsUncertainPhase(Resume.Current))
        // Killed inside this message: a base that wrote at once may hold it without a note.
        there = IsSameAsLastStored(area, Msg);
    if (there) {
        if (Resume.Journaling) Journal.Note(Resume.Position, kind, side, noted);
        return true;
    }
    // The journal notes each message of a packet, so its stores may wait for the durable point.
    // Only this write: a later job's store through the same area (a netmail move that deletes its
    // original next) must reach the files at once.
    area.SetBatching(Resume.Journaling);
    const bool written = area.WriteMessage(Msg);
    area.SetBatching(false);
    if (!written) return false;
    if (Resume.Journaling) Journal.Note(Resume.Position, kind, side, Msg.MsgNum);
    return true;
}

// Whether the last message of an area is this one: a killed tosser may have stored it just before.
bool TFidoTosser::IsSameAsLastStored(TMsgArea& area, TFidoMsg& msg) {
    if (!area.IsOpen() && !area.Open(1)) return false;
    area.ScanMsgNumbers();
    const int n = area.GetNumMessages();
    if (n <= 0) return false;
    TFidoMsg last(log);
    if (!area.ReadMessage(last, n - 1)) return false;
    return SameMessage(last, msg);
}

bool TFidoTosser::ProcessNetmail(int kind, TMessagePhase phase) {
    Abort.Pump();
    Stat.CountMessage(Msg);
    // Before the attributes are cleared: the gateway reads the attach bit.
    if (kind != FromVovir && Vovir->IsVovirAddress(Msg.Dest)) {
        if (phase == TMessagePhase::Stored) return true;
        if (Vovir->ImportMail()) return true;
    }
    // A remote system must not make us send, request or delete our files, nor pass its mail off
    // as our own.
    Msg.Attr = (Msg.Attr & ~NetmailClearMask) | TFidoAttr::KillSent;
    // The same attributes named in a FLAGS line would come back when the message is read.
    TFidoAttr named;
    named.SetAttrFTS53(TFidoSubFields::GetText(Msg.SubFields.Flags), 1);
    if (named & NetmailClearMask) {
        char flags[200];
        TStringCat text(flags, sizeof flags);
        TFidoAttr(named & ~NetmailClearMask).GetAttrFTS53(text, 1);
        TFidoSubFields::SetLine(Msg.SubFields.Flags, flags[0] ? flags : nullptr);
    }
    // A packet sent again by a line killed before it heard that we had it brings the same netmail
    // twice; netmail made here (the Vovir gateway) is not checked.
    const bool checked = kind == FromPacket && Dupes.IsOpen();
    const std::string identity = checked ? NetmailIdentity(Msg) : std::string();
    if (checked) {
        // As for echomail: on resume the journal says what the message came to.
        const int32_t was = Resume.Slot ? Resume.Slot->Kind : TTossJournal::KindNone;
        if (was != TTossJournal::KindNet &&
            (was == TTossJournal::KindNetDupe ||
             (!IsUncertainPhase(phase) && Dupes.IsDupe(identity.c_str(), nullptr)))) {
            NoteKind(TTossJournal::KindNetDupe);
            const TAddressString from{TAddressX(Msg.Orig)};
            log.Printf("Duplicate netmail skipped: from %s (%s), subj=%s", Msg.Header.fromUserName,
                       from.GetString(), Msg.Header.subject);
            return true;
        }
    }
    if (phase != TMessagePhase::Stored) {
        if (!StoreOnce(NetArea, 0, TTossJournal::KindNet)) return false;
        Count.NetIn++;
    }
    // Recorded only once stored, as echomail is.
    if (checked) Dupes.AddMessage(identity.c_str(), nullptr);
    return true;
}

bool TFidoTosser::HandleBadEcho(int kind, const char* tag, TMessagePhase phase) {
    Count.EchoBad++;
    if (Options.newDelete) {
        if (TraceMsg)
            log.Printf("Bad message deleted (%ld): area=%s", (long)Count.EchoBad, tag);
        else if (FirstBad) {
            FirstBad = 0;
            log.Printf("Deleting bad messages");
        }
        return true;
    }
    // An area that could not be configured is no reason to stop: the packet would stop every
    // later toss at the same message.
    if (kind != FromBadEcho && (Options.newBad || Options.newConfigure)) return StoreInBadEcho(tag, phase);
    log.Printf(1, "Message area not defined: %s", tag);
    Abort.AbortNow("Toss aborted");
    return false;
}

// Parks the message in BADECHO with the sender in its FROM line; false (toss stopped, the message
// read again next time) only when BADECHO cannot take it.
bool TFidoTosser::StoreInBadEcho(const char* tag, TMessagePhase phase) {
    TAddressString from(PktOrig);
    TFidoSubFields::SetLine(Msg.SubFields.FromLine, from.GetString());
    // What the area held back goes out before it is closed.
    bool ok = FlushStores();
    CloseArea(StoreArea1);
    ok = ok && StoreArea1.SelectArea("BADECHO", 0);
    Reopen = 1;
    if (ok && phase == TMessagePhase::Stored) return true;
    if (ok) ParkKludgesInText(Msg);
    ok = ok && OpenOrCreateArea(StoreArea1, false) && StoreOnce(StoreArea1, 0, TTossJournal::KindBad);
    if (ok) {
        if (TraceMsg)
            log.Printf("Bad message stored in BADECHO (%ld): area=%s", (long)Count.EchoBad, tag);
        else if (FirstBad) {
            FirstBad = 0;
            log.Printf("Storing bad messages in BADECHO");
        }
        return true;
    }
    log.Printf(1, "BADECHO area not defined or write error");
    Abort.AbortNow("Toss aborted");
    return false;
}

bool TFidoTosser::ProcessEchomail(int kind, TMessagePhase phase) {
    Abort.Pump();
    Stat.CountMessage(Msg);
    char tag[80];
    szcopy(tag, TFidoSubFields::GetText(Msg.SubFields.AreaLine), sizeof tag);
    if (!FindMsgArea(tag, true)) return HandleBadEcho(kind, tag, phase);
    // Echomail only comes from the area's links: anything else could be injected by any system
    // that can reach us. It is kept aside whatever the choice for unknown areas, and the toss goes on.
    if (kind == FromPacket && Area.Nodes.Find(PktOrig) == TAddressList::NotFound) {
        TAddressString from(PktOrig);
        log.Printf(1, "Echomail from %s, which is not linked to area %s, stored in BADECHO", from.GetString(),
                   tag);
        Count.EchoBad++;
        return StoreInBadEcho(tag, phase);
    }
    const bool resumed = IsUncertainPhase(phase);
    // On resume the journal says what a message came to: the duplicate table of the run that
    // stopped may hold one it stored, or have lost one it found a duplicate.
    const int32_t was = Resume.Slot ? Resume.Slot->Kind : TTossJournal::KindNone;
    // Recorded only once stored: a message whose storage fails is read again on resume and must
    // not be taken for its own duplicate then.
    if (was != TTossJournal::KindEcho &&
        (was == TTossJournal::KindDupe || (!resumed && Options.dupeCheck && Dupes.IsDupe(Msg)))) {
        Count.EchoDupe++;
        NoteKind(TTossJournal::KindDupe);
        if (!Options.dupeStore) {
            if (TraceMsg) log.Printf("Duplicate message deleted (%ld): area=%s", (long)Count.EchoDupe, tag);
            return true;
        }
        TAddressString from(PktOrig);
        TFidoSubFields::SetLine(Msg.SubFields.FromLine, from.GetString());
        if (phase == TMessagePhase::Stored) return true;
        if (DupesArea.SelectArea("DUPES", 0) && OpenOrCreateArea(DupesArea, false) &&
            StoreOnce(DupesArea, 0, TTossJournal::KindDupe)) {
            if (TraceMsg)
                log.Printf("Duplicate message stored in DUPES (%ld): area=%s", (long)Count.EchoDupe, tag);
            return true;
        }
        log.Printf(1, "Message area 'DUPES' not defined or write error");
        Abort.AbortNow("Toss aborted");
        return false;
    }

    TFidoSubFields::SetLine(Msg.SubFields.AreaLine, nullptr);
    SeenCopy = Msg.Imp->SeenByIn;
    const unsigned long number = Msg.MsgNum;
    // Each store is checked on its own on resume (StoreOnce): the bases write in batches.
    if (phase != TMessagePhase::Stored && !StoreEchomail(kind)) return false;
    NoteKind(TTossJournal::KindEcho);
    if (Options.dupeCheck) {
        // Under the tag it was looked up with.
        TFidoSubFields::SetLine(Msg.SubFields.AreaLine, tag);
        Dupes.AddMessage(Msg);
    }
    if (kind == FromPacket && phase != TMessagePhase::Stored)
        Journal.Mark(Resume.Position, TTossJournal::Stored);
    if (kind == FromPacket) Resume.CurrentStored = true;

    Msg.Echomail = 1;
    TFidoSubFields::SetLine(Msg.SubFields.AreaLine, Area.Area.tag);
    Msg.SubFields.SeenByHidden.Flush();
    Msg.Imp->SeenByIn = SeenCopy;
    Msg.MsgNum = number;
    if (kind == FromScan1 || kind == FromScan2 || kind == FromVovir) {
        if (!TFidoSubFields::GetText(Msg.SubFields.Tear)[0]) Msg.SubFields.SetTear(nullptr);
        if (!TFidoSubFields::GetText(Msg.SubFields.Origin)[0]) {
            TAddressX a;
            a.ParseAddress(Area.Base.OriginAka);
            Msg.SubFields.SetOrigin(Area.Base.OriginLine, a);
        }
    }
    PrepareExport();
    return ExportEchomail(kind);
}

// ---- areas and storage

bool TFidoTosser::IsBaseUsable(const TMsgAreaData& area, int side, bool anyType) {
    const TMsgBaseOptions& base = side ? area.Base2 : area.Base;
    const char* file = side ? area.Area.FileName2 : area.Area.FileName;
    if (area.Area.IsAreaTemplate && !file[0]) return false;
    if (!TMsgAreaList::IsFormatSupported(base) || base.GetFormat() == TMsgBaseOptions::TFormat::PassThrough)
        return false;
    if (!anyType && base.Type != 2) return false;
    return true;
}

bool TFidoTosser::IsStoreBase(const TMsgAreaData& area, int side) {
    const TMsgBaseOptions& base = side ? area.Base2 : area.Base;
    const TMsgBaseOptions::TFormatRow* row = TMsgBaseOptions::FindFormat(base.Format);
    return IsBaseUsable(area, side, false) && row && row->stores;
}

bool TFidoTosser::FindMsgArea(const char* tag, bool allowNew) {
    if (!tag || !tag[0]) {
        log.Printf(1, "TFidoTosser::FindMsgArea() ?");
        return false;
    }
    if (!strcasecmp(tag, Area.Area.tag)) return true;
    Reopen = 1;
    if (AreaList.LoadArea(Area, tag)) {
        if (Area.Area.IsAreaTemplate) return true;
        if ((Area.Base.FormatHasPath() && !Area.Area.FileName[0]) ||
            (Area.Area.Base2[0] && Area.Base2.FormatHasPath() && !Area.Area.FileName2[0])) {
            log.Printf(1, "'File / directory' not defined for message area %s", tag);
            Area.Clear();
            return false;
        }
        return true;
    }
    Area.Clear();
    if (!allowNew || !Options.newConfigure) return false;
    if (NewAreasMade >= MaxNewAreasPerJob) {
        if (!NewAreasLimitSaid)
            log.Printf(
                1, "Limit of %d new message areas in one run reached: %s and further new areas go to BADECHO",
                MaxNewAreasPerJob, tag);
        NewAreasLimitSaid = true;
        return false;
    }
    if (!AreaList.ConfigureArea(Area, tag, PktOrig)) {
        Area.Clear();
        return false;
    }
    TMsgArea* stores[] = {&StoreArea1, &StoreArea2};
    for (int side = 0; side < 2; side++) {
        if (!IsStoreBase(Area, side)) continue;
        TMsgArea& a = *stores[side];
        a.Close();
        if (!a.SelectArea(Area.Area.tag, side) || !a.Create(1)) {
            Area.Clear();
            return false;
        }
        a.Close();
    }
    NewAreasMade++;
    return true;
}

bool TFidoTosser::OpenStoreAreas() {
    TMsgArea* stores[] = {&StoreArea1, &StoreArea2};
    if (!Reopen) {
        bool all = true;
        for (int side = 0; side < 2; side++)
            if (IsStoreBase(Area, side) && !stores[side]->IsOpen()) all = false;
        if (all) return true;
    }
    Reopen = 0;
    // What the areas held back goes out before they are closed.
    if (!FlushStores()) return false;
    CloseArea(StoreArea1);
    CloseArea(StoreArea2);
    for (int side = 0; side < 2; side++) {
        if (!IsStoreBase(Area, side)) continue;
        TMsgArea& a = *stores[side];
        // Locked until the packet is done: the base is not locked and re-read for each message.
        if (!a.SelectArea(Area.Area.tag, side) || !OpenOrCreateArea(a, true)) {
            CloseArea(StoreArea1);
            Reopen = 1;
            return false;
        }
    }
    return true;
}

bool TFidoTosser::StoreEchomail(int kind) {
    if (kind == FromScan1 || kind == FromScan2) return true;
    Abort.Pump();
    if (!OpenStoreAreas()) {
        if (TraceMsg) log.Printf("StoreEchomail E1");
        return false;
    }
    if (StoreArea1.IsOpen() || StoreArea2.IsOpen()) {
        if (!Area.Base.import)
            Msg.ClearSeenList();
        else if (Area.Base.hide)
            Msg.HideSeenList();
        return StoreInBase(StoreArea1) && StoreInBase(StoreArea2);
    }
    Count.EchoPassThru++;
    if (TraceMsg)
        log.Printf("Pass-through message (%ld): %s, %s", (long)Count.EchoPassThru, Area.Area.tag,
                   Area.Area.name);
    return true;
}

bool TFidoTosser::StoreInBase(TMsgArea& area) {
    if (!area.IsOpen()) return true;
    Msg.Attr = Msg.Attr & 0x03000F12u;
    using F = TMsgBaseOptions::TFormat;
    const F format = area.GetFormatKind();
    if (format == F::PCBoard145 || format == F::PCBoard15 || format == F::PowerBbs)
        Msg.Attr = Msg.Attr | 0x40000000u;
    if (!StoreOnce(area, &area == &StoreArea2 ? 1 : 0, TTossJournal::KindEcho)) {
        if (TraceMsg) log.Printf("StoreEchomail !msgArea.WriteMessage");
        return false;
    }
    Count.EchoIn++;
    if (TraceMsg || IsLevel(FidoWrite))
        log.Printf("Stored in messagebase (%ld): area=%s, %s", (long)Count.EchoIn, Area.Area.tag,
                   area.GetPath());
    return true;
}

// ---- export to the area's links

void TFidoTosser::PrepareExport() {
    Abort.Pump();
    if (Area.Base.check) SeenCopy.SortList(1);
    if (Area.Base.tiny) Msg.ClearSeenList();
    Msg.AddSeenList(Area.Nodes);
}

bool TFidoTosser::ExportEchomail(int kind) {
    const int links = Area.Nodes.GetItemsInContainer();
    for (int i = 0; i < links; i++) {
        Abort.Pump();
        const TAddress link = Area.Nodes.GetItem(i);
        TAddress own;
        Akas.GetOneMatch(link, own);
        PktDest = own;
        if (link == PktOrig) continue;
        if (kind == FromPacket && Area.Base.check &&
            SeenCopy.Find(TAddressX(link)) != TAddressList::NotFound) {
            Count.EchoSeenDupe++;
            if (TraceMsg) {
                TAddressString a{TAddressX(link)};
                log.Printf("SEEN-BY check failed (%ld): area=%s address=%s", (long)Count.EchoSeenDupe,
                           Area.Area.tag, a.GetString());
            }
            continue;
        }
        if (Holidays.Find(TAddressX(link)) != TAddressList::NotFound) continue;
        Msg.SetAddresses(own, link);
        Msg.SetSeenPathKludges(own, link);
        if (Vovir->IsVovirAddress(link)) {
            if (!Vovir->ImportConferenceMessage()) return false;
            continue;
        }
        TFidoPacketWrite* packet = GetLinkPacket(own, link);
        if (!packet) return false;
        if (!packet->WriteMessage(Msg)) {
            PacketsFailed = true;
            log.Printf(1, "Unable to write message to packet: %s", packet->GetName());
            return false;
        }
        Count.EchoWritten++;
        if (TraceMsg) {
            TAddressString a{TAddressX(link)};
            log.Printf("Written to packet (%ld): area=%s address=%s", (long)Count.EchoWritten, Area.Area.tag,
                       a.GetString());
        }
    }
    return true;
}

bool TFidoTosser::FlushPackets() {
    bool ok = true;
    for (TFidoPacketWrite* p = Packets.GetFirstChainItem(); p; p = p->GetNextChainItem()) {
        unsigned long time = 0, size = 0;
        if (p->File.WriteBuffer() && FileStat(p->GetName(), time, size))
            FlushedSize[p] = size;
        else
            ok = false;
    }
    if (!ok) PacketsFailed = true;
    return ok;
}

TFidoPacketWrite* TFidoTosser::GetLinkPacket(const TAddress& from, const TAddress& to) {
    if (TFidoPacketWrite* p = Packets.FindPacketWrite(from, to)) return p;
    TFidoPacketWrite* p = Packets.CreatePacket(from, to);
    unsigned long time = 0, size = 0;
    if (p && p->File.WriteBuffer() && FileStat(p->GetName(), time, size)) FlushedSize[p] = size;
    return p;
}

// After a failed write the packets keep what was safely written, under their temporary names:
// the next job finishes them (RecoverQQQ) and the toss resumes from the point they hold.
bool TFidoTosser::KeepFailedPackets() {
    if (!PacketsFailed) return false;
    while (TFidoPacketWrite* p = Packets.GetFirstChainItem()) {
        const std::string name = p->GetName();
        p->CloseQQQ();
        const auto at = FlushedSize.find(p);
        if (truncate(name.c_str(), at == FlushedSize.end() ? 0 : (off_t)at->second) != 0)
            log.Printf(1, "Unable to cut packet back to its whole messages: %s", name.c_str());
        log.Printf(1, "Outgoing packet kept for the next run: %s", name.c_str());
        delete p;
    }
    FlushedSize.clear();
    PacketsFailed = false;
    return true;
}

void TFidoTosser::StorePacketsInfo() {
    if (!Packets.GetFirstChainItem()) return;
    if (KeepFailedPackets()) return;
    log.Printf("Storing packets information");
    // The entries go in one rewrite of the state after the packets are in place: a kill before it
    // leaves packets PktOut does not list, which the next packing takes up from their headers.
    std::vector<std::pair<std::string, std::string>> entries;
    while (TFidoPacketWrite* p = Packets.GetFirstChainItem()) {
        Abort.Pump();
        const TAddressX from(p->Header.Key.From), to(p->Header.Key.To);
        if (p->ClosePacket()) {
            Count.PacketsCreated++;
            TAddressString f(from), t(to);
            char value[80], size[20];
            snprintf(value, sizeof value, "%s,%s", f.GetString(), t.GetString());
            unsigned long time = 0, bytes = 0;
            FileStat(p->GetName(), time, bytes);
            if (IsSafeProfileKey(p->GetName())) entries.emplace_back(p->GetName(), value);
            log.Printf("%s %s (%s) %s: %s -> %s", "Packet", p->GetName(), FormatSize(size, bytes),
                       GetTypeString(p->Header.Key.Type), f.GetString(), t.GetString());
        } else {
            // Still under its temporary name: the next job finishes it (RecoverQQQ).
            log.Printf(1, "Outgoing packet kept for the next run: %s", p->GetName());
        }
        delete p;
    }
    FlushedSize.clear();
    std::vector<ProfileEntryWrite> writes;
    for (const auto& [name, value] : entries)
        writes.push_back({TTossingProfile::PktOut(), name.c_str(), value.c_str()});
    if (!writes.empty()) WritePrivateProfileStrings(writes.data(), writes.size(), Tossing.GetFullPath());
}

// A temporary packet holds whole messages up to the point where its writer was killed: it keeps
// those, gets its end mark and its final name, and is recorded like any packet closed at the end
// of a job, so the mail already exported is not lost.
void TFidoTosser::RecoverQQQ() {
    std::vector<std::string> names;
    if (DIR* d = opendir(Paths.PacketsTemp)) {
        while (const dirent* e = readdir(d)) {
            const size_t n = strlen(e->d_name);
            if (n > 4 && !strcasecmp(e->d_name + n - 4, ".qqq")) names.emplace_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = std::string(Paths.PacketsTemp) + "/" + name;
        TFidoPacket packet(log);
        unsigned long time = 0, bytes = 0;
        // Cut back to nothing by a failed write: it holds no message.
        if (FileStat(path.c_str(), time, bytes) && bytes == 0) {
            unlink(path.c_str());
            continue;
        }
        // The reader takes a ".qqq" as a Type 2 family packet by its header.
        if (!packet.OpenPacket(path.c_str())) continue;
        const TFidoPacketKey key = packet.Header.Key;
        unsigned long good = packet.GetReadPosition();
        unsigned long messages = 0;
        TFidoMsg scratch(log);
        while (packet.IsMessage() && packet.ReadMessage(scratch)) {
            messages++;
            // The next message's start is the end of this one.
            packet.IsMessage();
            good = packet.GetReadPosition();
        }
        packet.ClosePacket();
        static const unsigned char end[2] = {0, 0};
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ftruncate(fd, (off_t)good) == 0 && pwrite(fd, end, 2, (off_t)good) == 2;
        if (fd >= 0) close(fd);
        if (!ok) {
            log.Printf(1, "Unable to recover packet: %s", path.c_str());
            continue;
        }
        if (!messages) {
            unlink(path.c_str());
            continue;
        }
        TPath file;
        file.SetPath("", path.c_str(), 1);
        Packets.PktNames.SetExt(".pkt");
        if (!Packets.PktNames.RenameFile(file, &log)) {
            log.Printf(1, "Unable to rename QQQ: %s", path.c_str());
            continue;
        }
        TAddressString f{TAddressX(key.From)}, t{TAddressX(key.To)};
        char value[80];
        snprintf(value, sizeof value, "%s,%s", f.GetString(), t.GetString());
        if (IsSafeProfileKey(file.GetPath()))
            Tossing.WriteString(TTossingProfile::PktOut(), file.GetPath(), value);
        log.Printf("Recovered packet %s (%lu message%s)", file.GetPath(), messages, OneS((long)messages));
    }
}
