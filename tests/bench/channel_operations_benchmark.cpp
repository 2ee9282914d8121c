// ADSample on a TEST board against Ping, both over one keep-alive connection
// to the server on 127.0.0.1; prints requests per second and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "board_server.h"

namespace {

using namespace zelm::testing;

int port;

// Sends `request` over keep-alive connections, opening a new one whenever the
// server has closed the last (it closes after 100 requests).
void serve_requests(benchmark::State &state, const std::string &request) {
    std::unique_ptr<Connection> connection = connect_when_listening(port);
    for (auto _ : state) {
        HttpResponse response = connection->exchange(request);
        if (response.status != 200) {
            state.SkipWithError(("unexpected answer: " + answer_of(response)).c_str());
            break;
        }
        if (response.closes()) connection = connect_when_listening(port);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Ping(benchmark::State &state) { serve_requests(state, operation_request("Ping", "", "zelm/soap/")); }

void BM_ADSample(benchmark::State &state) {
    serve_requests(state, operation_request("ADSample", "<channel>8</channel>" + settings(10, 1, "BIPOLAR"),
                                            "zelm/soap/Test1"));
}

BENCHMARK(BM_Ping)->UseRealTime();
BENCHMARK(BM_ADSample)->UseRealTime();

class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            auto items = run.counters.find("items_per_second");
            if (items != run.counters.end()) rates[run.benchmark_name()] = items->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    port = free_port();
    const auto dir = std::filesystem::temp_directory_path() / "zelm_channel_operations_benchmark";
    if (!start_board_server(dir, port, {{"test1", "name=Test1\ntype=VRX_TEST\nbaseaddress=300\nAD8=PUBLIC\n"}})) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ping = reporter.rates["BM_Ping/real_time"], sample = reporter.rates["BM_ADSample/real_time"];
    if (ping > 0 && sample > 0)
        std::printf("ADSample %.0f requests/s, Ping %.0f requests/s, ratio ADSample/Ping %.2f\n", sample, ping,
                    sample / ping);
    return 0;
}
