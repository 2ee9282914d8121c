/*
 * Turns backslashes into slashes in a copy of the path.
 */
#include "paths.h"

#include <algorithm>

std::string native_path(const char *path) {
    std::string native(path);
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}
