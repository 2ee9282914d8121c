/*
 * Holds the console's icon as XPM text compiled into the program and builds a wxIcon from it, so
 * no image file is needed at run time.
 */
#include "console_icon.h"

namespace {
// The first string gives width, height, number of colours and characters per pixel. Three colour
// lines follow, then 32 rows of 32 characters each. A change to the size or the palette must be
// made in that first string as well, since XPM readers go by it.
const char *const zelm_xpm[] = {
  "32 32 3 1",
  ". c None",
  "b c #1F4E9A",
  "w c #FFFFFF",
  "................................",
  "................................",
  "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb..",
  "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb..",
  "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb..",
  "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb..",
  "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb..",
  "..bbbbbwwwwwwwwwwwwwwwwwwbbbbb..",
  "..bbbbbwwwwwwwwwwwwwwwwwwbbbbb..",
  "..bbbbbwwwwwwwwwwwwwwwwwwbbbbb..",
  "..bbbbbwwwwwwwwwwwwwwwwwwbbbbb..",
  "..bbbbbbbbbbbbbbbbbbbwwwwbbbbb..",
  "..bbbbbbbbbbbbbbbbbwwwwwbbbbbb..",
  "..bbbbbbbbbbbbbbbwwwwwbbbbbbbb..",
  "..bbbbbbbbbbbbbbwwwwwbbbbbbbbb..",
  "..bbbbbbbbbbbbwwwwwbbbbbbbbbbb..",
  "..bbbbbbbbbbwwwwwbbbbbbbbbbbbb..",
  "..bbbbbbbbbwwwwwbbbbbbbbbbbbbb..",
  "..bbbbbbbwwwwwbbbbbbbbbbbbbbbb..",
  "..bbbbbwwwwwbbbbbbbbbbbbbbbbbb..",
  "..bbbbbwwwbbbbbbbbbbbbbbbbbbbb..",
  "..bbbbbwwwwwwwwwwwwwwwwwwbbbbb..",
  "..bbbbbwwwwwwwwwwwwwwwwwwbbbbb..",
  "..bbbbbwwwwwwwwwwwwwwwwwwbbbbb..",
  "..bbbbbwwwwwwwwwwwwwwwwwwbbbbb..",
  "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb..",
  "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb..",
  "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb..",
  "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb..",
  "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb..",
  "................................",
  "................................"};
} // namespace

wxIcon ConsoleIcon() { return wxIcon(zelm_xpm); }
