#pragma once

#include <string>

namespace zelm::controls {

// Writes `text` as the whole new content of `path`: into a new file beside
// it, then renamed over it, so that a failed write leaves the old file whole.
bool ReplaceFile(const std::string &path, const std::string &text, std::string &error);

}  // namespace zelm::controls
