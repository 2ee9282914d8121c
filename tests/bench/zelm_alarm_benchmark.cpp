// CPU cost of the watchers: 256 A/D alarms with a one-second period on the
// channels of a TEST board, started from alarm files as the server start does.
// Prints the process's CPU time over the wall time they ran, as a share of one
// core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <thread>

#include "alarm_files.h"
#include "alarm_table.h"
#include "boards.h"
#include "log.h"
#include "settings.h"
#include "vrx.h"

namespace {

namespace fs = std::filesystem;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void prepare(const fs::path &root) {
    fs::remove_all(root);
    fs::create_directories(root / "boards");
    fs::create_directories(root / "alarms");
    fs::create_directories(root / "locks");
    setenv("ZELM_LOCK_DIR", (root / "locks").c_str(), 1);
    std::ofstream board(root / "boards" / "tb");
    board << "name=tb\ntype=VRX_TEST\nbaseaddress=300\n";
    for (int channel = 0; channel < 32; ++channel) board << "AD" << channel << "=PUBLIC\n";
    for (int i = 0; i < MAX_ALARMS; ++i) {
        // Limits wide enough that the alarms stay quiet: only the sampling is measured.
        // Appended rather than "a" + std::string, which GCC 12 at -O3 misreads (-Wrestrict).
        fs::path file = root / "alarms" / "a";
        file += std::to_string(1000 + i);
        std::ofstream(file)
            << "actiontype=LOG\nchanneltype=AD\nlowvalue=-32768\nhighvalue=32767\npolarity=BIPOLAR\nrange=10\n"
               "gain=1\nchannel="
            << i % 32 << "\nperiod=1\nduration=86400\npostalarmpause=1\nboard=tb\n";
    }
}

void BM_WatchersAtOneSecond(benchmark::State &state) {
    const fs::path root = fs::temp_directory_path() / "zelm_alarm_benchmark";
    prepare(root);
    log_level = 2;
    if (vrxInit(VRX_HEADER_VERSION) != 0 || load_boards((root / "boards").c_str()) != 0 ||
        create_board_mutexes() != 0) {
        state.SkipWithError("TEST board not configured");
        return;
    }
    alarm_table_init();
    if (load_default_alarms((root / "alarms").c_str()) != 0 || alarm_list().size() != size_t(MAX_ALARMS)) {
        state.SkipWithError("alarms not started");
        return;
    }
    const auto seconds = std::chrono::seconds(state.range(0));
    for (auto _ : state) {
        const double cpu_before = cpu_seconds();
        const auto wall_before = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(seconds);
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_before;
        state.counters["cpu_share_of_one_core"] = (cpu_seconds() - cpu_before) / wall.count();
    }
    for (const AlarmSnapshot &alarm : alarm_list()) alarm_cancel(alarm.id.c_str());
    alarm_table_wait_empty(20000);
    vrxFree();
}

BENCHMARK(BM_WatchersAtOneSecond)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
