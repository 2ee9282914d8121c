/*
 * Checks that rows and text come back unchanged however the input is split, that trimming counts
 * whole lines apart from the unfinished one, and that the width is counted in characters.
 */
#include "log_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LogLines, TextComesBackAsItWasAppendedInAnyPieces) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {{}, {""}},
      {{"one\n"}, {"one", ""}},
      {{"one\ntwo\n"}, {"one", "two", ""}},
      {{"par", "tial\n", "next"}, {"partial", "next"}},
      {{"\n\n"}, {"", "", ""}},
      {{"a\n", "", "\nb"}, {"a", "", "b"}},
  };
  for (const Case &c : cases) {
    // The limit of 100 is above what any case appends, so nothing is dropped and the text must
    // match in full.
    LogLines lines(100);
    std::string whole;
    for (const std::string &piece : c.pieces) {
      EXPECT_EQ(lines.Append(piece), 0u);
      whole += piece;
    }
    std::vector<std::string> rows;
    for (size_t row = 0; row < lines.Rows(); ++row)
      rows.push_back(lines.Row(row));
    EXPECT_EQ(rows, c.rows) << whole;
    EXPECT_EQ(lines.Text(), whole);
  }
}

TEST(LogLines, KeepsTheMostRecentWholeLines) {
  LogLines lines(3);
  EXPECT_EQ(lines.Append("1\n2\n3\n"), 0u);
  EXPECT_EQ(lines.Append("4\n5"), 1u) << "the row being written is kept besides three whole lines";
  EXPECT_EQ(lines.Text(), "2\n3\n4\n5");
  // The line feed completes row "5", which makes four whole lines, so row "2" goes.
  EXPECT_EQ(lines.Append("\n"), 1u);
  EXPECT_EQ(lines.Text(), "3\n4\n5\n");
}

TEST(LogLines, ARangeOfRowsEndsInALineFeedUnlessItReachesTheRowBeingWritten) {
  LogLines lines(10);
  lines.Append("a\nb\nc");
  EXPECT_EQ(lines.Text(0, 0), "a\n");
  EXPECT_EQ(lines.Text(1, 2), "b\nc");
  EXPECT_EQ(lines.Text(1, 99), "b\nc") << "a range past the end stops at the last row";
}

TEST(LogLines, TheWidestRowCountsCharactersAndOutlivesItsRow) {
  LogLines lines(1);
  lines.Append("short\n");
  lines.Append("gr\xC3\xBC\xC3\x9F"
               "e\n"); // five characters in seven bytes
  EXPECT_EQ(lines.WidestRow(), 5u);
  lines.Append("a much longer row");
  EXPECT_EQ(lines.WidestRow(), 17u) << "the row being written counts too";
  // With a limit of 1 this leaves only "x" and the empty row, so the 17 comes from a row already
  // gone.
  lines.Append("\nx\n");
  EXPECT_EQ(lines.WidestRow(), 17u) << "the view does not narrow when the widest row goes";
}

} // namespace
