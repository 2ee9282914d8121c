// Test tool, not a product entry point: runs the server as the console would
// from the working directory's zelm.ini, with its log on standard output, until
// it is killed. The load benchmark runs it beside the bare server.
#include <cstdio>
#include <unistd.h>

#include "harness.h"

namespace {
const LogWindow stdout_log = {
    [](const std::vector<std::string> &lines) {
        for (const std::string &line : lines) fputs(line.c_str(), stdout);
        fflush(stdout);
    },
    nullptr,
    nullptr,
};
}  // namespace

int main() {
    if (harness_start(&stdout_log) != 0) return 1;
    for (;;) pause();
}
