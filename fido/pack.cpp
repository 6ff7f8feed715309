// Packing a message area by copying: the base is renamed to a temporary name, a fresh base is made
// under the area's own name, the surviving messages are copied over with the last-read records
// translated, and the old files are deleted. The old files are deleted only once every message and
// the last-read records have reached the new base; a pack that fails after the rename puts the old
// base back under its own name, so a full disk never costs the area its messages.
#include "app/abort.h"
#include "fido/msgarea.h"

#include "platform/dospath.h"
#include "util/datetime.h"
#include "util/langtrans.h"
#include "util/strings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>

namespace {

// Both the rename and the search for leftovers use this one fixed name, so a directory can hold
// the temporary base of only one pack at a time.
const char kTempName[] = "!@mrok@!";

// Whether any file of the temporary name lies in the base's directory: a pack that stopped half-way
// left it, and starting again would mix two packs.
bool TemporaryFilesExist(const char* basePath) {
    const std::string base = basePath;
    // The separator stays with the directory part: "msg/area" gives "msg/". A path without a
    // separator means the current directory.
    const size_t cut = base.find_last_of("/\\");
    std::string dir;
    // False also comes back when the directory cannot be resolved or listed.
    if (kazplat::DosResolve(cut == std::string::npos ? "." : base.substr(0, cut + 1).c_str(), dir) != 0)
        return false;
    bool found = false;
    if (DIR* d = opendir(dir.c_str())) {
        // With the dot in the prefix, a file whose base name merely begins with the temporary name
        // does not match. Case is ignored in the comparison.
        const std::string prefix = std::string(kTempName) + ".";
        while (dirent* e = readdir(d))
            if (strncasecmp(e->d_name, prefix.c_str(), prefix.size()) == 0) found = true;
        closedir(d);
    }
    return found;
}

// The title is itself the format string and must hold exactly one %s, which takes the tag.
void TraceList(TLogWrite& log, const char* title, const char* tag,
               const std::vector<TFidoMessageStamp*>& list) {
    log.Printf(*log.basicLevels[1], title, tag);
    for (TFidoMessageStamp* s : list) {
        TZazTime t;
        t.SetUnixTime(s->DateWritten);
        char date[20];
        t.GetTimeString(date, 1);
        log.Printf(*log.basicLevels[1], "   %ld %s", (long)s->Number, date);
    }
}

} // namespace

// Runs on the engine of the area being packed, while the caller lends a second area object to
// stand for the renamed old base. Up to the rename, a return leaves the old files as they were.
// After it, each failure must fall through to the end of the method, where the old base gets its
// name back.
void TMsgAreaImp::PackByCopying(TMsgArea& temporary) {
    Abort.Pump();
    TMsgArea& packed = Owner;
    const bool trace = TMsgAreaSwitches::Get().SdmRenumber != 0;
    // The bare file name is kept for the way back: the rename that restores the old base takes it
    // as its argument.
    char original[sizeof packed.GetAreaData().Area.FileName];
    szcopy(original, packed.GetAreaData().Area.FileName, sizeof original);

    // Only the file name is replaced in the copy, and SetFields must follow that change before the
    // area is selected.
    TMsgAreaData copy = packed.GetAreaData();
    szcopy(copy.Area.FileName, kTempName, sizeof copy.Area.FileName);
    copy.SetFields();
    if (!temporary.SelectArea(copy)) {
        log.Printf(*log.errorLevel, "TMsgAreaImp::PackByCopying A1");
        return;
    }
    // This has to come before the rename, which would otherwise bring the old base in among the
    // files of the earlier pack.
    if (TemporaryFilesExist(packed.GetAreaData().Path)) {
        log.Printf(*log.basicLevels[0], TLangTrans("Pack %s: temporary files of an earlier pack exist"),
                   packed.GetTag());
        return;
    }
    if (!packed.Open()) return;
    if (!RenameFiles(kTempName)) {
        log.Printf(*log.basicLevels[0], TLangTrans("Pack: cannot rename to temporary"));
        SetFileNames();
        return;
    }

    // Stays false on every path that does not finish. The block below also ends the lock on the
    // temporary area before the old base is renamed back.
    bool done = false;
    {
        // The guard reports no result of its own, so whether the lock was obtained must be asked
        // of the area.
        TMsgAreaLock tempLock(temporary);
        if (!temporary.IsLocked()) {
            log.Printf(*log.basicLevels[0], TLangTrans("Pack %s: cannot lock temporary area"),
                       packed.GetTag());
        } else if (!SetFileNames() || !packed.Create(1)) {
            log.Printf(*log.basicLevels[0], TLangTrans("Pack %s: cannot create area"), packed.GetTag());
        } else {
            // Set inside the inner block and tested after it, so the guard on the new base has
            // ended before that base is closed and the old one removed.
            bool copied = false;
            {
                TMsgAreaLock lock(packed);
                if (packed.IsLocked()) {
                    // Settings of the base being packed.
                    const TMsgBaseOptions& b = packed.GetBase();
                    // Negative settings count as 0, and keep may not exceed max, or max - keep
                    // below would be negative: keep 50 with max 20 becomes keep 20.
                    int keep = std::max<int>(0, b.PurgeKeepFirst), max = std::max<int>(0, b.PurgeMaxMessages);
                    if (keep > max) keep = max;
                    // Days become seconds, so 30 days are 2592000. With 0 days the age pass is
                    // skipped. Age is measured from DateWritten.
                    const uint32_t maxAge = (uint32_t)b.PurgeSentDays * 86400u;
                    const uint32_t now = (uint32_t)TZazTime::GetCurrentUnixTime();

                    TSmartSimpleArray<TJamLRead> lastRead(20, 20);
                    if (TMsgAreaImp* old = temporary.GetEngine()) old->ReadAllLastRead(lastRead);

                    const int n = temporary.GetNumMessages();
                    // The list borrows its stamps from the temporary area's engine, which owns
                    // them, so that area must not be rescanned or reselected while the list is in
                    // use.
                    std::vector<TFidoMessageStamp*> list;
                    for (int i = 0; i < n; i++)
                        if (TFidoMessageStamp* s = temporary.GetMessageStamp(i)) list.push_back(s);
                    if (trace) TraceList(log, "Pack %s: old messages", packed.GetTag(), list);

                    if (maxAge) {
                        std::vector<TFidoMessageStamp*> kept;
                        // The first keep messages are exempt from the age limit. A date at or
                        // after now is tested first, because the unsigned subtraction would wrap
                        // to a huge age; a message exactly maxAge old stays.
                        for (size_t i = 0; i < list.size(); i++)
                            if ((int)i < keep || list[i]->DateWritten >= now ||
                                now - list[i]->DateWritten <= maxAge)
                                kept.push_back(list[i]);
                        list.swap(kept);
                    }
                    if ((int)list.size() > max) {
                        auto rest = list.begin() + std::min<size_t>((size_t)keep, list.size());
                        // Everything behind the first keep messages is ordered by date, oldest
                        // first, and the surplus is cut from the front. With 10 messages, keep 2
                        // and max 5, eight are sorted, the five oldest go and three stay beside
                        // the first two. The stable sort drops the earlier of two equally dated
                        // messages first.
                        std::stable_sort(rest, list.end(),
                                         [](auto* a, auto* c) { return a->DateWritten < c->DateWritten; });
                        list.erase(rest, list.end() - (max - keep));
                        // The erase invalidated the iterator, so it is taken again. The tail
                        // returns to number order, which the search for last-read numbers depends
                        // on.
                        rest = list.begin() + keep;
                        std::sort(rest, list.end(), [](auto* a, auto* c) { return a->Number < c->Number; });
                    }
                    if (trace) TraceList(log, "Pack %s: rest messages", packed.GetTag(), list);

                    std::vector<unsigned long> oldNumbers, newNumbers;
                    TFidoMsg msg(log);
                    bool failed = false;
                    for (TFidoMessageStamp* s : list) {
                        // Between two messages is the place to pump, since a pump can dispatch
                        // timers and commands.
                        Abort.Pump();
                        if (!temporary.ReadMessage(msg, s)) continue;
                        if (!packed.WriteMessage(msg)) {
                            failed = true;
                            break;
                        }
                        // Both lists grow together, so one position pairs an old number with its
                        // new one. The new number is taken from the message after the write.
                        oldNumbers.push_back(s->Number);
                        newNumbers.push_back(msg.MsgNum);
                    }
                    if (!failed) {
                        if (n != (int)oldNumbers.size())
                            log.Printf(*log.normalLevel, TLangTrans("Packed %s: %d -> %d"), packed.GetTag(),
                                       n, (int)oldNumbers.size());
                        // A binary search, valid only while oldNumbers ascends. If messages 5, 8
                        // and 12 were copied as 1, 2 and 3, a record at 8 becomes 2.
                        auto translate = [&](uint32_t number) -> uint32_t {
                            auto it =
                                std::lower_bound(oldNumbers.begin(), oldNumbers.end(), (unsigned long)number);
                            return it == oldNumbers.end() ? 0 : (uint32_t)newNumbers[it - oldNumbers.begin()];
                        };
                        for (int i = 0; i < lastRead.GetN(); i++) {
                            TJamLRead& r = lastRead[i];
                            // Both values are worked out before the record is changed, so the
                            // trace can show old and new side by side.
                            const uint32_t last = translate(r.LastRead), high = translate(r.HighRead);
                            if (trace)
                                log.Printf(*log.basicLevels[1],
                                           "lastread id=%ld(0x%lX) last=%ld->%ld high=%ld->%ld",
                                           (long)r.UserId, (unsigned long)r.UserId, (long)r.LastRead,
                                           (long)last, (long)r.HighRead, (long)high);
                            r.LastRead = last;
                            r.HighRead = high;
                        }
                        // A failure to store these records counts like a failed message: copied
                        // stays false and the old base is put back.
                        copied = WriteAllLastRead(lastRead) != 0;
                    }
                }
            }
            if (copied) {
                packed.Close();
                temporary.Remove();
                done = true;
            }
        }
    }
    if (done) return;

    // The old base goes back under its own name; the new one, as far as it got, is dropped.
    SetFileNames();
    // The engine had to take the area's own name again just before this: if the temporary lock
    // failed, it has not done so since the rename, and Remove would be aimed at the old messages.
    packed.Remove();
    temporary.Close();
    // The temporary area's engine goes by the temporary name, so it is the one that can rename the
    // old files back.
    TMsgAreaImp* old = temporary.GetEngine();
    if (old && old->RenameFiles(original))
        log.Printf(*log.basicLevels[0], TLangTrans("Pack %s: not packed, the messages are kept"),
                   packed.GetTag());
    else
        log.Printf(*log.basicLevels[0], TLangTrans("Pack %s: the old messages are left under the name %s"),
                   packed.GetTag(), kTempName);
    SetFileNames();
}
