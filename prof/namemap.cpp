// The address name map: reading "namemap.txt" into a sorted key table and a text store.
#include "prof/namemap.h"

#include "util/file.h"
#include "util/ini.h"
#include "util/path.h"
#include "util/strings.h"

#include <cstring>

// Only notes the path; the file is read at the first MapAddress.
TMapAddressNames::TMapAddressNames(const TProfilePath& p) : path(p), names(5000) {}

TMapAddressNames::~TMapAddressNames() = default;

int TMapAddressNames::ReadMapTable() {
    // Both are emptied together because the keys hold offsets into names.
    keys.Flush();
    names.Empty();
    // Set before anything can fail, so MapAddress does not try a missing file again at each
    // lookup; calling ReadMapTable directly does.
    loaded = 1;

    if (!path.GetRoot()[0]) return 0;
    TPath dir, file;
    if (!dir.SetPath(path.GetRoot(), DataDirectory(), 0)) return 0;
    if (!file.SetPath(dir.GetPath(), DefaultFileName(), 0)) return 0;
    file.CreatePath();

    TFileBuffer in(file.GetPath(), 4096, TMemBuffer::TextCrLf);
    if (!in.Open(TZazFile::ReadOnly, TZazFile::DenyWrite, TZazFile::OpenExisting)) return 0;
    char line[LineSize];
    while (in.GetLine(line, sizeof line)) {
        // Only the first comma splits: "a,b,c" gives key "a" and name "b,c".
        char* comma = strchr(line, ',');
        if (!comma) continue;
        *comma = 0;
        char* key = line;
        char* name = comma + 1;
        // Tabs count as blanks at both ends.
        for (char* t = key; *t; t++)
            if (*t == '\t') *t = ' ';
        for (char* t = name; *t; t++)
            if (*t == '\t') *t = ' ';
        szstrip(key, 1);
        szstrip(name, 1);
        while (*key == ' ')
            key++;
        while (*name == ' ')
            name++;
        if (!*key || !*name || *key == ';') continue;
        // The offset is taken before PutBlock appends the name, so it marks where that name will
        // start.
        keys.AddString(key, names.GetEndOfData());
        names.PutBlock(name, strlen(name) + 1);
        // Checked after adding, so the entry that passes a limit is kept and the rest of the file
        // is ignored.
        if (keys.GetN() > MaxEntries || names.GetEndOfData() > MaxText) break;
    }
    in.Close();
    keys.SortByString();
    return 1;
}

int TMapAddressNames::MapAddress(const char* key, char* name, int size) {
    if (!name || size <= 0) return 0;
    if (!loaded) ReadMapTable();
    int i = key ? keys.FindString(key) : -1;
    if (i < 0) {
        // An unmapped key is returned as its own name, and the result 0 tells the caller so.
        szcopy(name, key, unsigned(size));
        return 0;
    }
    unsigned long at = keys.GetStringData(i);
    const char* text = at < names.GetEndOfData() ? names.GetPointer(at) : "";
    szcopy(name, text, unsigned(size));
    return 1;
}
