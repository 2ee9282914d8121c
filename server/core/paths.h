#pragma once

#include <string>

// Path settings keep the backslashes of their defaults (".\boards") so that they
// are shown and saved as written; they become "/" only where a path is opened.
std::string native_path(const char *path);
