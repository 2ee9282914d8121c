#pragma once

// Listing of a directory's entries, files and subdirectories alike, sorted by
// name, without "." and "..".

struct DirListing;

// The listing of `path` (backslashes taken as "/"), or nullptr when the
// directory cannot be read.
DirListing *dir_open(const char *path);
// 0 and the next name, cut to size - 1 characters; 1 at the end of the listing.
int dir_next(DirListing *listing, char *name, int size);
void dir_close(DirListing *listing);
