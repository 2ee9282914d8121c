/*
 * Reads a whole directory into a sorted list up front and then hands out its names one by one. The
 * caller owns the listing and ends it with dir_close; entries created after dir_open do not
 * appear.
 */
#include "directory.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "paths.h"

struct DirListing {
    std::vector<std::string> names;
    size_t next = 0;
};

DirListing *dir_open(const char *path) {
    DIR *dir = opendir(native_path(path).c_str());
    if (!dir) return nullptr;
    auto *listing = new DirListing;
    while (dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        listing->names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(listing->names.begin(), listing->names.end());
    return listing;
}

int dir_next(DirListing *listing, char *name, int size) {
    if (listing->next == listing->names.size()) return 1;
    const std::string &entry = listing->names[listing->next++];
    // Size must be at least 1, for the terminator. With size 5, "Brix.cfg" gives min(8, 4) = 4,
    // hence "Brix".
    size_t len = std::min(entry.size(), static_cast<size_t>(size - 1));
    memcpy(name, entry.data(), len);
    name[len] = '\0';
    return 0;
}

void dir_close(DirListing *listing) { delete listing; }
