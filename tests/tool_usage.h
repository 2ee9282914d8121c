#pragma once
// The command line of the test tools and benchmarks, which take no arguments:
// --help prints what the tool does and ends it; anything else is refused with
// the same text.

inline constexpr const char *kToolExitStatus =
    "Exit status: 0 done; 1 wrong arguments (with this text on standard error),\n"
    "or it failed.\n";

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"

inline void take_no_arguments(int argc, char **argv, const char *usage) {
    if (argc == 1) return;
    const bool help = AsksForHelp(argc, argv);
    if (help) {
        std::fputs(usage, stdout);
    } else {
        const char *slash = std::strrchr(argv[0], '/');
        RefuseArgument(slash ? slash + 1 : argv[0], argv[1], usage);
    }
    std::fputs(kToolExitStatus, help ? stdout : stderr);
    std::exit(help ? 0 : 1);
}
