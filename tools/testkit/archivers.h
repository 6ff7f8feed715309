// Archiver records (ZIP above all) that test and benchmark installations pack and unpack their bundles with.
#pragma once
#include "prof/compress.h"
#include "util/strings.h"

namespace kaztest {

// An archiver record that packs with `move` and unpacks with `extract`, found by its ident at the
// given offset.
inline void WriteArchiver(TCompressProfile& compress, const char* tag, const char* move, const char* extract,
                          const char* ident, int position = 0) {
    TArchiverOptions o{};
    szcopy(o.Tag, tag, sizeof o.Tag);
    szcopy(o.Name, tag, sizeof o.Name);
    o.Enabled = o.CheckInbound = o.Allowed = 1;
    szcopy(o.Move, move, sizeof o.Move);
    szcopy(o.Extract, extract, sizeof o.Extract);
    szcopy(o.Ident, ident, sizeof o.Ident);
    o.Position = position;
    compress.WriteData(o);
}

inline void WriteZipArchiver(TCompressProfile& compress) {
    WriteArchiver(compress, "ZIP", "/usr/bin/zip -q -j -m", "/usr/bin/unzip -o -qq", "PK\\03\\04");
}

} // namespace kaztest
