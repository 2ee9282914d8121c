#pragma once
// The command line as every program with a window answers it: --help among
// the arguments prints the usage; a wrong argument is named before the usage,
// so that a long command line shows which word was refused.

#include <cstdio>
#include <cstring>

inline bool AsksForHelp(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--help")) return true;
  return false;
}

// A file name never begins with "-": such a word is a mistyped option.
inline bool IsOption(const char *argument) { return argument[0] == '-'; }

inline void RefuseArgument(const char *program, const char *argument, const char *usage) {
  std::fprintf(stderr, "%s: unknown %s: %s\n", program, IsOption(argument) ? "option" : "argument", argument);
  std::fputs(usage, stderr);
}

// A form that lacks an argument: what it lacks.
inline void RefuseMissing(const char *program, const char *missing, const char *usage) {
  std::fprintf(stderr, "%s: %s\n", program, missing);
  std::fputs(usage, stderr);
}
