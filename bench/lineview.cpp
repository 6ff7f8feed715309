// Benchmark: the line view offscreen. Lines appended to a shown log window (the window follows
// each one), and one full repaint of a 50-row view over a source of 1,000,000 lines against the
// same over 1,000 lines: painting must cost per visible row, so the ratio stays near 1.
#include "app/lineview.h"
#include "app/logwin.h"
#include "platform/win/application.h"
#include "platform/win/testing.h"
#include "tools/testkit/scratch.h"
#include "util/strings.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A source of numbered lines, as long as asked.
class TNumberedOwner : public TSmartViewOwner {
public:
    class TData : public TSmartViewData {
    public:
        explicit TData(TNumberedOwner& owner) : TSmartViewData(owner, 0) {}
        long GetNumLines() override { return count; }
        int GetLine(long n, TSmartViewLine& line) override {
            if (n < 0 || n >= count) return 0;
            int len = snprintf(text, sizeof text, "%s 26 Dec 22:10:%02ld\tline %07ld of the outbound queue",
                               n % 7 == 0 ? "!" : " ", n % 60, n);
            line.text = text;
            line.length = uint16_t(len);
            return 1;
        }
        long count = 0;
        char text[200];
    };
    explicit TNumberedOwner(long lines) { data.count = lines; }
    TSmartViewData& GetViewData() override { return data; }
    int GetNumberOfCells() override { return 2; }
    TData data{*this};
};

// The window text of a log, in a view of its own.
class TLogOwner : public TSmartViewOwner {
public:
    TLogOwner() : text(*this, 30000) {}
    TSmartViewData& GetViewData() override { return text; }
    int GetNumberOfCells() override { return 2; }
    TSmartLogData text;
};

// A shown top-level window holding a view of the owner, rows high.
struct THost {
    THost(TSmartViewOwner& owner, int rows) {
        top = new TWindow(nullptr, "Bench");
        top->Attr.W = 640;
        top->Attr.H = 400;
        view = new TSmartView(owner, top);
        view->Attr.X = view->Attr.Y = 0;
        view->Attr.W = 640;
        view->Attr.H = 400;
        top->Create();
        top->Show(SW_SHOWNORMAL);
        kazwin::ProcessEvents(10);
        int h = view->GetTextLineHeight();
        int bars = view->GetWindowRect().Height() - view->GetClientRect().Height();
        top->MoveWindow(0, 0, 640, rows * h + bars);
        view->MoveWindow(0, 0, 640, rows * h + bars);
        kazwin::ProcessEvents(10);
        view->UpdateWindow();
    }
    ~THost() { delete top; }
    TWindow* top;
    TSmartView* view;
};

TApplication* gApp = nullptr;
double gLinesPerSecond = 0;
double gRepaintBig = 0, gRepaintSmall = 0;

void BM_LogAppendShown(benchmark::State& state) {
    TLogOwner owner;
    THost host(owner, 50);
    char buffer[200];
    long n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100000; ++i, ++n) {
            TStringCat line(buffer, sizeof buffer);
            line.Printf("%s 26 Dec 22:10:11\tline %ld of a busy session", n % 7 == 0 ? "!" : " ", n);
            owner.text.AddLine(line);
        }
        kazwin::ProcessEvents();
    }
    state.counters["lines/s"] =
        benchmark::Counter(double(state.iterations()) * 100000, benchmark::Counter::kIsRate);
}

void Repaint(benchmark::State& state, long lines, double& out) {
    TNumberedOwner owner(lines);
    THost host(owner, 50);
    host.view->Scroller->ScrollTo(0, host.view->Scroller->YRange / 2);
    // Warm the glyph caches, so the first benchmark pays no more than the second.
    for (int i = 0; i < 20; ++i) {
        host.view->Invalidate(false);
        host.view->UpdateWindow();
    }
    for (auto _ : state) {
        host.view->Invalidate(false);
        host.view->UpdateWindow();
    }
    state.counters["rows"] = double(lines);
    out = state.iterations();
}

void BM_RepaintOverMillion(benchmark::State& state) {
    Repaint(state, 1000000, gRepaintBig);
}
void BM_RepaintOverThousand(benchmark::State& state) {
    Repaint(state, 1000, gRepaintSmall);
}

BENCHMARK(BM_LogAppendShown)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RepaintOverMillion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepaintOverThousand)->Unit(benchmark::kMicrosecond);

// Keeps the real time per iteration of each benchmark for the headline.
class TReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            double perIteration = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            std::string name = r.benchmark_name();
            if (name.find("LogAppend") != std::string::npos) gLinesPerSecond = 100000 / perIteration;
            if (name.find("Million") != std::string::npos) gRepaintBig = perIteration;
            if (name.find("Thousand") != std::string::npos) gRepaintSmall = perIteration;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A run directory of our own, never the user's.
    std::string run = kaztest::MakeScratchDir("kaz-bench-view");
    if (!run.empty()) setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    gApp = new TApplication("ViewBench");
    benchmark::Initialize(&argc, argv);
    TReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    delete gApp;
    kaztest::RemoveTree(run);
    if (gRepaintBig > 0 && gRepaintSmall > 0) {
        double ratio = gRepaintBig / gRepaintSmall;
        printf(
            "log append: %.0f lines/s shown; repaint of 50 rows: %.3f ms over 1,000,000 lines, %.3f ms over "
            "1,000; ratio %.2f (goal 1.5)\n",
            gLinesPerSecond, gRepaintBig * 1e3, gRepaintSmall * 1e3, ratio);
    }
    return 0;
}
