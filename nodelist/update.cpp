// Checking nodelist files against their first-line CRC and applying nodelist difference files.
#include "nodelist/update.h"

#include "nodelist/compile.h"
#include "nodelist/find.h"
#include "platform/dosfile.h"
#include "util/langtrans.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Verifies nodelists against the CRC their first line announces, and builds the next nodelist from
// an old one and a difference file. Both jobs walk the profile's tags and the files found for
// each. An update pairs old lists with differences by their first lines, runs the A, C and D
// commands, and passes the output through Emit, which sums it, and FlushOut, which writes it to a
// temporary file. After a success the same tag is tried again, so differences can chain. The index
// is compiled once at the end.
const char kCrLf[] = "\r\n";

void Translated(TLogWrite& log, const char* english) {
    TLangTrans text(english);
    // The translated text goes through "%s", so a percent sign in it is not read as a format.
    log.Printf("%s", text.GetString());
}

// The first line of an open reader as a text; false when there is none.
bool FirstLine(TNlLineReader& r, std::string& line) {
    const char* text;
    unsigned length;
    uint32_t offset;
    if (!r.Next(text, length, offset)) return false;
    line.assign(text, length);
    return true;
}

} // namespace

bool ParseCrcLine(const char* line, uint16_t& crc) {
    // The line is read backwards: for ";A x:   7" the digits are found to start at the 7, then
    // colon steps back over the spaces to just after the ':'. More than five digits are refused,
    // which also keeps strtoul from overflowing.
    size_t end = strlen(line);
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t'))
        --end;
    size_t digits = end;
    while (digits > 0 && isdigit((unsigned char)line[digits - 1]))
        --digits;
    if (digits == end || end - digits > 5) return false;
    size_t colon = digits;
    while (colon > 0 && line[colon - 1] == ' ')
        --colon;
    if (colon == 0 || line[colon - 1] != ':') return false;
    unsigned long v = strtoul(std::string(line + digits, end - digits).c_str(), nullptr, 10);
    if (v > 0xFFFF) return false;
    crc = uint16_t(v);
    return true;
}

int CheckNodelistFiles(TNodelistHost& host) {
    TNodelistCheck job(host);
    return job.Run();
}

int UpdateNodelistFiles(TNodelistHost& host) {
    if (host.Finder) host.Finder->DeinitNodelist();
    int result;
    {
        TNodelistUpdate job(host);
        result = job.Run();
    }
    MakeNodelistIndex(host);
    return result;
}

// ---- TNodelistCheck

int TNodelistCheck::Run() {
    Translated(log, "Checking nodelist files");
    profile.GetData(paths);
    TStringList tags(1000, 1000);
    profile.GetTagList(TNodelistProfile::Nodelist(), tags);
    checked = 0;
    for (unsigned i = 0;; ++i) {
        const char* tag = tags.GetString(i);
        if (!tag) break;
        if (!CheckNodelist(tag)) return 0;
    }
    if (!checked) Translated(log, "No files found to check");
    return 1;
}

int TNodelistCheck::CheckNodelist(const char* tag) {
    profile.GetData(record, tag);
    if (!record.Enabled) return 1;
    std::string main = JoinNodelistPath(paths.Files, record.MainFile);
    if (main.empty()) {
        log.Printf(0, "Nodelist path longer than %zu characters (%s)", kNodelistMaxPath, record.Name);
        return 1;
    }
    for (const TNodelistFile& f : FindNodelistFiles(main)) {
        if (!file.Open(f.path.c_str())) {
            log.Printf(1, "Unable to open nodelist file %s", f.path.c_str());
            continue;
        }
        ++checked;
        CheckFile(f);
        file.Close();
        // CheckFile returns 0 for a bad file as well as for an abort, so its result is not used
        // and the abort is asked for here.
        if (abort.CheckAborted()) return 0;
    }
    return 1;
}

int TNodelistCheck::CheckFile(const TNodelistFile& f) {
    std::string first;
    uint16_t expected = 0;
    if (!FirstLine(file, first) || !ParseCrcLine(first.c_str(), expected)) {
        log.Printf(2, "File %s not checked", f.path.c_str());
        return 1;
    }
    log.Printf(2, "Checking nodelist file %s", f.path.c_str());
    TCrc16R crc;
    const char* text;
    unsigned length;
    uint32_t offset;
    bool cut = false;
    while (file.Next(text, length, offset)) {
        if (abort.CheckAborted()) return 0;
        // A cut line did not arrive whole, so the sum proves nothing and the file is reported as
        // failed whatever it comes to.
        if (file.GetCut()) cut = true;
        crc.Update(text, length);
        // The line ends are put back as CR LF whatever the file has, so a list stored with LF
        // alone gives the same sum.
        crc.Update(kCrLf, 2);
    }
    // Next returns false at a read error as well as at the end; without this test a half-read file
    // would be reported as a CRC failure.
    if (file.GetError()) {
        log.Printf(1, "Unable to read nodelist file %s", f.path.c_str());
        return 0;
    }
    if (!cut && crc.GetCrc() == expected) {
        log.Printf("File %s o.k.", f.path.c_str());
        return 1;
    }
    log.Printf(1, "CRC check failed for file %s", f.path.c_str());
    return 0;
}

// ---- TNodelistUpdate

int TNodelistUpdate::Run() {
    Translated(log, "Updating nodelist files");
    profile.GetData(paths);
    TStringList tags(1000, 1000);
    profile.GetTagList(TNodelistProfile::Nodelist(), tags);
    found = updated = 0;
    for (unsigned i = 0;; ++i) {
        const char* tag = tags.GetString(i);
        if (!tag) break;
        std::string t = tag; // the list stays, but the tag is read again on every turn
        // Each success makes a list that the next difference may fit: with 123 on disk, 130 and
        // 137 are applied on the first two turns and the third returns 0. If neither the old list
        // nor the difference could be deleted, the next turn does not apply them again, because
        // the new file already exists.
        while (UpdateNodelist(t.c_str()) == 1) {
        }
    }
    if (!found) Translated(log, "No files found to update");
    return updated ? 1 : 0;
}

int TNodelistUpdate::UpdateNodelist(const char* tag) {
    profile.GetData(record, tag);
    if (!record.MainFile[0] || !record.DiffFile[0]) return 0;
    std::string main = JoinNodelistPath(paths.Files, record.MainFile);
    std::string diffs = JoinNodelistPath(paths.Files, record.DiffFile);
    if (main.empty() || diffs.empty()) {
        log.Printf(0, "Nodelist path longer than %zu characters (%s)", kNodelistMaxPath, record.Name);
        return 0;
    }
    for (const TNodelistFile& old : FindNodelistFiles(main))
        for (const TNodelistFile& diff : FindNodelistFiles(diffs)) {
            if (abort.CheckAborted()) return 0;
            int applied = ApplyDifference(old, diff);
            oldFile.Close();
            diffFile.Close();
            if (!applied) continue;
            ++updated;
            kazplat::DosSetFileTime(newPath.c_str(), diff.mtime);
            if (crcKnown)
                log.Printf("New nodelist file created: %s", newPath.c_str());
            else
                log.Printf("New nodelist file created: %s (CRC check not performed)", newPath.c_str());
            // The old list and the difference go only now, when the new list is complete under its
            // own name. A failed delete is logged but does not undo the update.
            if (kazplat::DosRemove(old.path.c_str()) == 0)
                log.Printf("Old nodelist file %s deleted", old.path.c_str());
            else
                log.Printf(*log.errorLevel, "Unable to delete old nodelist file %s", old.path.c_str());
            if (kazplat::DosRemove(diff.path.c_str()) == 0)
                log.Printf("Difference file %s deleted", diff.path.c_str());
            else
                log.Printf(*log.errorLevel, "Unable to delete difference file %s", diff.path.c_str());
            // Leaves both loops at once, since the two file lists no longer match the directory;
            // the caller starts a fresh search.
            return 1;
        }
    return 0;
}

int TNodelistUpdate::ApplyDifference(const TNodelistFile& old, const TNodelistFile& diff) {
    oldPath = old.path;
    diffPath = diff.path;
    if (!oldFile.Open(oldPath.c_str())) {
        log.Printf(*log.errorLevel, "Unable to open nodelist file %s", oldPath.c_str());
        return 0;
    }
    if (!diffFile.Open(diffPath.c_str())) {
        log.Printf(*log.errorLevel, "Unable to open nodelist difference file %s", diffPath.c_str());
        return 0;
    }
    std::string oldFirst, diffFirst;
    if (!FirstLine(oldFile, oldFirst) || !FirstLine(diffFile, diffFirst)) return 0;
    // The whole line is compared, with its date and CRC. A mismatch is normal when several files
    // are paired, so it does not count in found.
    if (oldFirst != diffFirst) {
        log.Printf(2, "Difference file %s is not meant for nodelist %s", diffPath.c_str(), oldPath.c_str());
        return 0;
    }
    size_t slash = oldPath.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? std::string() : oldPath.substr(0, slash + 1);
    // For example, NODELIST.123 with NODEDIFF.130 gives NODELIST.130 in the old list's directory.
    newPath = dir + BaseOf(old.name) + ExtensionOf(diff.name);
    ++found;
    log.Printf("Updating nodelist %s with difference file %s", oldPath.c_str(), diffPath.c_str());
    if (newPath.size() + 4 > kNodelistMaxPath) {
        log.Printf(*log.errorLevel, "Nodelist path longer than %zu characters: %s", kNodelistMaxPath - 4,
                   newPath.c_str());
        return 0;
    }
    if (kazplat::DosExists(newPath.c_str())) {
        log.Printf(*log.errorLevel, "File %s already exists - nodelist %s not updated", newPath.c_str(),
                   oldPath.c_str());
        return 0;
    }
    // The new list takes its name only when it is whole and right.
    tempPath = newPath + ".tmp";
    int fd = -1;
    if (kazplat::DosOpen(tempPath.c_str(), kazplat::DosAccess::ReadWrite, kazplat::DosShare::DenyAll,
                         kazplat::DosCreate::CreateOrTruncate, fd) != 0) {
        log.Printf(*log.errorLevel, "Unable to create new file %s", newPath.c_str());
        return 0;
    }
    newFd = fd;
    int ok = ApplyCommands();
    // The data is synced before the rename, so the final name does not come to stand for contents
    // still waiting to be written.
    if (ok && kazplat::DosSyncFd(newFd) != 0) {
        log.Printf(*log.errorLevel, "Unable to write new file %s", newPath.c_str());
        ok = 0;
    }
    kazplat::DosClose(newFd);
    newFd = -1;
    if (ok && kazplat::DosRename(tempPath.c_str(), newPath.c_str()) != 0) {
        log.Printf(*log.errorLevel, "File %s already exists - nodelist %s not updated", newPath.c_str(),
                   oldPath.c_str());
        ok = 0;
    }
    if (!ok) kazplat::DosRemove(tempPath.c_str());
    return ok;
}

bool TNodelistUpdate::FlushOut() {
    size_t at = 0;
    while (!writeFailed && at < out.size()) {
        ssize_t n = kazplat::DosWrite(newFd, out.data() + at, out.size() - at);
        if (n <= 0)
            writeFailed = true;
        else
            at += size_t(n);
    }
    out.clear();
    if (writeFailed) log.Printf(*log.errorLevel, "Unable to write new file %s", newPath.c_str());
    return !writeFailed;
}

bool TNodelistUpdate::Emit(const char* text, unsigned length) {
    // The first line put out, whether copied or added, is the new list's own first line: it
    // announces the CRC and is not part of the sum.
    if (firstLine) {
        firstLine = false;
        std::string first(text, length);
        crcKnown = ParseCrcLine(first.c_str(), newCrc);
    } else {
        crc.Update(text, length);
        crc.Update(kCrLf, 2);
    }
    out.append(text, length);
    out.append(kCrLf, 2);
    if (out.size() >= TNlLineReader::BlockSize) return FlushOut();
    return true;
}

int TNodelistUpdate::ApplyCommands() {
    out.clear();
    writeFailed = false;
    // ApplyDifference has already read both first lines. The old one must be read again, since the
    // commands start with it (a leading D1 drops it); the one in the difference file is skipped
    // next.
    if (!oldFile.Rewind() || !diffFile.Rewind()) return 0;
    const char* text;
    unsigned length;
    uint32_t offset;
    if (!diffFile.Next(text, length, offset)) return 0;
    diffLine = 1;
    crc.Reset();
    firstLine = true;
    crcKnown = false;
    for (;;) {
        // The end of the difference file is good only here, where a command is due. Old lines that
        // no command has reached are not copied.
        if (!diffFile.Next(text, length, offset)) {
            if (diffFile.GetError()) {
                log.Printf(*log.errorLevel, "Unable to read nodelist difference file %s", diffPath.c_str());
                return 0;
            }
            if (crcKnown && crc.GetCrc() != newCrc) {
                log.Printf("CRC check failed for new file %s", BaseOf(newPath).c_str());
                return 0;
            }
            out.push_back(0x1A);
            return FlushOut() ? 1 : 0;
        }
        ++diffLine;
        std::string command(text, length);
        char kind = command.empty() ? 0 : command[0];
        // "C3" gives 'C' and 3. An empty line gives 0 for both and fails as an unknown command; a
        // letter without a number gives count 0 and fails in the test after that.
        long count = command.empty() ? 0 : atol(command.c_str() + 1);
        if (kind != 'A' && kind != 'C' && kind != 'D') {
            log.Printf("Error in difference file %s on line %ld", diffPath.c_str(), long(diffLine));
            return 0;
        }
        if (count <= 0) {
            log.Printf(*log.errorLevel, "Error in difference file %s on line %ld", diffPath.c_str(),
                       long(diffLine));
            return 0;
        }
        for (long k = 0; k < count; ++k) {
            if (abort.CheckAborted()) return 0;
            // A takes its lines from the difference file itself; C and D both use up lines of the
            // old list, and D just does not emit them.
            TNlLineReader& from = kind == 'A' ? diffFile : oldFile;
            if (!from.Next(text, length, offset)) {
                if (kind == 'A')
                    log.Printf("Unexpected end of file: %s", diffPath.c_str());
                else
                    log.Printf(*log.errorLevel, "Unexpected end of file: %s", oldPath.c_str());
                return 0;
            }
            // Copying a cut line would put a shortened one into the new list, so the update is
            // given up; a D is held to the same rule.
            if (from.GetCut()) {
                log.Printf(*log.errorLevel, "Line longer than %u characters in %s", TNlLineReader::BlockSize,
                           kind == 'A' ? diffPath.c_str() : oldPath.c_str());
                return 0;
            }
            // Added lines are lines of the difference file too; without this the line number in
            // error messages would be too small.
            if (kind == 'A') ++diffLine;
            if (kind != 'D' && !Emit(text, length)) return 0;
        }
    }
}
