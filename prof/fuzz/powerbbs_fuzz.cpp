// Fuzz target of the PowerBBS forum file: the first input byte is the template's record number,
// the rest becomes POWRCONF.BBS, which is listed, read, has a forum appended and a description
// changed; the input's records must keep every other byte.
#include "prof/powerbbs.h"

#include "prof/debug.h"
#include "prof/msgarea.h"
#include "util/strings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Folder() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/kfuzz-pbbs-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string file = Folder() + "/POWRCONF.BBS";
    if (FILE* f = fopen(file.c_str(), "wb")) {
        if (size > 1) fwrite(data + 1, 1, size - 1, f);
        fclose(f);
    }
    TProfileFullPath dir(Folder().c_str());
    TMailerProfile zaz(dir);
    static bool once = [&] {
        TPowerBBSOptions o{};
        szcopy(o.PowerConfPath, file.c_str(), sizeof o.PowerConfPath);
        zaz.WriteData(o);
        TDebugOptions::GetDebugOptions().CommentImp = 1;
        return true;
    }();
    (void)once;
    zaz.WriteInt("PowerBBS", "ForumTemplate", int(int8_t(data[0])));
    TLogWrite& quiet = TLogWrite::GetNoLog();
    TPowerBBSForums forums(quiet, zaz);
    forums.PrintAllForums(quiet);
    TPowerBBSForum0 tpl;
    if (forums.ReadForumTemplate(tpl)) {
        TPowerBBSForum f;
        f.SetPacked(tpl);
        szcopy(f.Name, "NEWFORUM", sizeof f.Name);
        f.GetPacked(tpl);
        int number = 0;
        forums.WriteForum(tpl, number);
    }
    if (forums.ReadForumFileNames()) {
        TMsgAreaOptions area{};
        szcopy(area.name, "A description", sizeof area.name);
        TStringList& list = forums.GetForumList();
        if (list.GetCount() > 0 && list.GetString(list.GetCount() - 1))
            forums.UpdateForumComment(list.GetString(list.GetCount() - 1), area);
    }
    // Whole records of the input stay byte for byte, but for the description of at most one.
    std::string after;
    if (FILE* f = fopen(file.c_str(), "rb")) {
        int c;
        while ((c = fgetc(f)) != EOF)
            after.push_back(char(c));
        fclose(f);
    }
    const size_t whole = (size - 1) / TPowerBBSForum0::Size * TPowerBBSForum0::Size;
    if (after.size() < whole) abort();
    int changed = 0;
    for (size_t at = 0; at < whole; at += TPowerBBSForum0::Size) {
        const char* was = reinterpret_cast<const char*>(data + 1 + at);
        const char* now = after.data() + at;
        if (memcmp(was, now, TPowerBBSForum0::DescOffset) != 0) abort();
        if (memcmp(was + TPowerBBSForum0::DescOffset, now + TPowerBBSForum0::DescOffset,
                   TPowerBBSForum0::DescSize) != 0)
            ++changed;
    }
    if (changed > 1) abort();
    remove(file.c_str());
    return 0;
}
