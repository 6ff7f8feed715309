// The ZIP archiver record that test and benchmark installations pack and unpack their bundles with.
#pragma once
#include "prof/compress.h"
#include "util/strings.h"

namespace kaztest {

inline void WriteZipArchiver(TCompressProfile& compress) {
    TArchiverOptions zip{};
    szcopy(zip.Tag, "ZIP", sizeof zip.Tag);
    szcopy(zip.Name, "ZIP", sizeof zip.Name);
    zip.Enabled = zip.CheckInbound = zip.Allowed = 1;
    szcopy(zip.Move, "/usr/bin/zip -q -j -m", sizeof zip.Move);
    szcopy(zip.Extract, "/usr/bin/unzip -o -qq", sizeof zip.Extract);
    szcopy(zip.Ident, "PK\\03\\04", sizeof zip.Ident);
    compress.WriteData(zip);
}

} // namespace kaztest
