// Fuzz target of the language files. First input byte even: the rest is a translation text file,
// which is listed, compiled to an index, opened again from that index and used. Odd: a fixed text
// file is compiled and the rest of the input changes its index (entry count, entries or only their
// file positions), which is then opened and every text translated through it.
#include "util/langindex.h"
#include "util/langtrans.h"
#include "util/log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* kEnglish[] = {"A", "File %s", "Count %d of %ld", "", "Long text here", "%s%s%s%s"};

const char kFixed[] = "# Language: de\n# English name: German\n# Native name: Deutsch\n# Translators: T\n\n"
                      "\"A\"\nde: \"B\"\n\n\"File %s\"\nde: \"Datei %s\"\n\n"
                      "\"Count %d of %ld\"\nde: \"Zahl %d von %ld\"\n\n\"Long text \"\n\"here\"\n"
                      "de: \"Langer \"\n\"Text\"\n\n\"%s%s%s%s\"\nde: \"%s%s%s%s\"\n";

std::string Folder() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/kfuzz-lang-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

void WriteFile(const std::string& path, const void* data, size_t size) {
    if (FILE* f = fopen(path.c_str(), "wb")) {
        if (size) fwrite(data, 1, size, f);
        fclose(f);
    }
}

void TranslateAll() {
    char out[200];
    for (const char* e : kEnglish) {
        TLanguageTranslation::Translate(e, out, sizeof out);
        TLanguageTranslation::Translate(e, out, 2);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    XLogBase quiet;
    quiet.enabled = 0;
    const std::string text = Folder() + "/lang.txt";
    const std::string index = Folder() + "/language.idx";
    remove(index.c_str());
    if (!(data[0] & 1)) {
        WriteFile(text, data + 1, size - 1);
        XLogBase quietArray;
        quietArray.enabled = 0;
        TLangArray array(quietArray);
        TLanguageTranslation::ReadLangArray(array, text.c_str());
        TLangOptions options;
        if (TLanguageTranslation::ReadLangOptions(options, text.c_str(), nullptr)) {
            if (TLanguageTranslation::SetTranslationFile(quiet, text.c_str(), index.c_str(), options, 0)) {
                TranslateAll();
                TLanguageTranslation::SetNoTranslation();
                if (TLanguageTranslation::SetTranslationFile(quiet, text.c_str(), index.c_str(), options, 0))
                    TranslateAll();
            }
        }
        TLanguageTranslation::SetTranslationFile(quiet, text.c_str(), index.c_str(), "de", 0);
    } else {
        WriteFile(text, kFixed, sizeof kFixed - 1);
        if (TLanguageTranslation::SetTranslationFile(quiet, text.c_str(), index.c_str(), "de", 0)) {
            TLanguageTranslation::SetNoTranslation();
            std::vector<unsigned char> idx;
            if (FILE* f = fopen(index.c_str(), "rb")) {
                int c;
                while ((c = fgetc(f)) != EOF)
                    idx.push_back(uint8_t(c));
                fclose(f);
            }
            size_t k = 1;
            // Bit 1: the next four bytes become the header's entry count (its check value made
            // to match); bit 2: the input replaces whole entries, else only their positions.
            if ((data[0] & 2) && size >= 5 && idx.size() >= TLangIndexHeader::Size) {
                TLangIndexHeader h;
                h.Load(idx.data());
                h.entries = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 |
                            uint32_t(data[4]) << 24;
                h.crc = h.ComputeCrc();
                h.Store(idx.data());
                k = 5;
            }
            if (data[0] & 4) {
                for (size_t at = TLangIndexHeader::Size; k < size; ++at, ++k) {
                    if (at >= idx.size()) idx.push_back(0);
                    idx[at] = data[k];
                }
            } else {
                for (size_t at = TLangIndexHeader::Size + 4; at + 4 <= idx.size() && k + 4 <= size;
                     at += 8, k += 4)
                    for (int b = 0; b < 4; ++b)
                        idx[at + b] = data[k + b];
            }
            WriteFile(index, idx.data(), idx.size());
            if (TLanguageTranslation::SetTranslationFile(quiet, text.c_str(), index.c_str(), "de", 0))
                TranslateAll();
        }
    }
    TLanguageTranslation::SetNoTranslation();
    return 0;
}
