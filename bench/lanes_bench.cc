// The lane split and merge of one 16 KiB block in place, as the BIN
// conversions move it between a read and a write (from half a block further
// on), against memcpy of the same block (the best any move can do). Each
// runs on the program's own batch buffer. The repetitions are
// taken in turns, and the fastest of them is the figure: on a busy machine
// anything slower measures the machine, not the move. At the end each move
// is given as a multiple of memcpy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/program_state.h"
#include "image/lanes.h"
#include "lane_reference.h"

namespace {

std::uint8_t* const Result = State.Batch;
std::uint8_t* const Image = State.Batch + LaneHalfSize;  // where a batch is read
std::uint8_t* const Next = State.Batch + 2 * BlockSize;

void FillImage() {
    for (int n = 0; n < BlockSize; n++) Image[n] = static_cast<std::uint8_t>(n * 7 + 3);
}

template <typename Move>
void Run(benchmark::State& state, Move move) {
    FillImage();
    for (auto _ : state) {
        move();
        benchmark::DoNotOptimize(State.Batch);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BlockSize);
}

void Memcpy(benchmark::State& state) {
    Run(state, [] { std::memcpy(Next, Image, BlockSize); });
}

// BIN to SMD and BIN to MGD2: a block's bytes into its two halves.
void Split(benchmark::State& state) {
    Run(state, [] { SplitBlocks(Image, Result, 1); });
}

// SMD to BIN and MGD2 to BIN: two halves into one block.
void Merge(benchmark::State& state) {
    Run(state, [] { MergeBlocks(Image, Result, 1); });
}

// The byte loops, as far as the compiler makes them fast by itself, from the
// block into another.
void SplitReference(benchmark::State& state) {
    Run(state, [] {
        ExtractLaneReference(Image, Next, OddLane, LaneHalfSize);
        ExtractLaneReference(Image, Next + LaneHalfSize, EvenLane, LaneHalfSize);
    });
}

void MergeReference(benchmark::State& state) {
    Run(state, [] { MergeLanesReference(Image, Image + LaneHalfSize, Next, LaneHalfSize); });
}

double Fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

// The console report, keeping the fastest repetition of each move.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                fastest_[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const {
        auto memcpy = fastest_.find("Memcpy");
        if (memcpy == fastest_.end() || memcpy->second <= 0) return;
        std::printf("\nFastest repetition as a multiple of memcpy of 16 KiB:\n");
        for (const auto& [name, time] : fastest_)
            if (name != "Memcpy") std::printf("  %-16s %.2f\n", name.c_str(), time / memcpy->second);
    }

  private:
    std::map<std::string, double> fastest_;
};

}  // namespace

int main(int argc, char** argv) {
    // Defaults first, so that the same flags given on the command line win.
    std::vector<char*> args{argv[0]};
    std::string defaults[] = {"--benchmark_repetitions=20", "--benchmark_min_time=0.05",
                              "--benchmark_enable_random_interleaving=true",
                              "--benchmark_report_aggregates_only=true"};
    for (std::string& flag : defaults) args.push_back(flag.data());
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    struct Move {
        const char* Name;
        void (*Function)(benchmark::State&);
    };
    const Move moves[] = {{"Memcpy", Memcpy},
                          {"Split", Split},
                          {"Merge", Merge},
                          {"SplitReference", SplitReference},
                          {"MergeReference", MergeReference}};
    for (const Move& move : moves)
        benchmark::RegisterBenchmark(move.Name, move.Function)->ComputeStatistics("min", Fastest);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
