// Compiles the nodelists of a configuration folder as the server's compile command does, headless:
// bench_nlcompile_run INI_FOLDER. The log goes to standard output; exit status 0 when the index was
// written.
#include "nodelist/compile.h"
#include "prof/nodelist.h"

#include <cstdio>

namespace {

class TStdoutLog : public TLogWrite {
public:
    int PutOneLine(const TLogLevel& level, const char* text, unsigned n) override {
        if (!level.enabled) return 0;
        if (level.mark) std::fputc(level.mark, stdout);
        if (text) std::fwrite(text, 1, n, stdout);
        std::fputc('\n', stdout);
        return 1;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s INI_FOLDER\n", argv[0]);
        return 2;
    }
    TStdoutLog log;
    TProfileFullPath ini(argv[1]);
    TNodelistProfile profile(ini);
    TNodelistHost host{log, profile, nullptr, TNodelistAbort::None()};
    return MakeNodelistIndex(host) == 1 ? 0 : 1;
}
