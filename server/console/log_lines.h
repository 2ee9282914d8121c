#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

// The text of the console's log view, held as lines, of which it keeps the
// most recent. Text is appended at the end; a line feed starts a new line, so
// the last row is the line being written (empty after a line feed).
class LogLines {
public:
  // Keeps at most `keep` whole lines besides the one being written.
  explicit LogLines(size_t keep) : keep_(keep) {}

  // Appends `text`; returns how many rows went from the front to make room.
  size_t Append(std::string_view text);

  size_t Rows() const { return rows_.size(); }
  const std::string &Row(size_t row) const { return rows_[row]; }
  // Characters (not bytes) of the longest row appended so far.
  size_t WidestRow() const { return widest_; }

  // Rows `first` to `last` as they were appended: rows joined by line feeds,
  // and a line feed after `last` unless it is the row being written.
  std::string Text(size_t first, size_t last) const;
  std::string Text() const { return Text(0, Rows() - 1); }

private:
  void Measure(const std::string &row);

  size_t keep_;
  std::deque<std::string> rows_{1};
  size_t widest_ = 0;
};
