/*
 * Cuts appended text at line feeds into rows, drops the oldest beyond the limit and joins rows
 * back into the same text.
 */
#include "log_lines.h"

#include <algorithm>

size_t LogLines::Append(std::string_view text) {
  for (size_t start = 0; start <= text.size();) {
    // With no line feed left, find returns npos and min turns it into the text's end.
    const size_t feed = std::min(text.find('\n', start), text.size());
    rows_.back().append(text.substr(start, feed - start));
    if (feed == text.size())
      break;
    Measure(rows_.back());
    rows_.emplace_back();
    start = feed + 1;
  }
  Measure(rows_.back());
  // With keep_ 3, five rows drop 5 - 3 - 1 = 1; comparing first keeps the unsigned difference from
  // wrapping.
  const size_t dropped = rows_.size() > keep_ + 1 ? rows_.size() - keep_ - 1 : 0;
  rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(dropped));
  return dropped;
}

void LogLines::Measure(const std::string &row) {
  // UTF-8: every byte but a continuation byte starts a character.
  const size_t chars = std::count_if(row.begin(), row.end(), [](char c) { return (c & 0xC0) != 0x80; });
  widest_ = std::max(widest_, chars);
}

std::string LogLines::Text(size_t first, size_t last) const {
  std::string text;
  for (size_t row = first; row <= last && row < rows_.size(); ++row) {
    text += rows_[row];
    if (row + 1 < rows_.size())
      text += '\n';
  }
  return text;
}
