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

inline void take_no_arguments(int argc, char **argv, const char *usage) {
    if (argc == 1) return;
    bool help = false;
    for (int i = 1; i < argc; ++i) help = help || !std::strcmp(argv[i], "--help");
    if (!help) {
        const char *slash = std::strrchr(argv[0], '/');
        std::fprintf(stderr, "%s: unknown %s: %s\n", slash ? slash + 1 : argv[0],
                     argv[1][0] == '-' ? "option" : "argument", argv[1]);
    }
    std::fputs(usage, help ? stdout : stderr);
    std::fputs(kToolExitStatus, help ? stdout : stderr);
    std::exit(help ? 0 : 1);
}
