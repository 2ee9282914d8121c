#pragma once

#include <string>

// Client texts (identifiers, targets, messages) in the log and in mail: every
// control character becomes a visible escape, so that no client can start a
// line of its own there.
std::string escape_controls(const char *text);

// Copies text into a fixed field of `size` bytes, cut and always terminated.
void copy_field(char *field, int size, const char *text);
