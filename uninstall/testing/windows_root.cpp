/*
 * Builds a throwaway folder tree that stands for a Windows system and lets tests write to it and
 * read it back. Construction makes a unique scratch folder holding the root and its outside
 * neighbour, and destruction deletes both. Relative paths are resolved against the root, and the
 * journal is read through the same path.
 */
#include "windows_root.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

fs::path MakeScratch() {
  const char *tmp = std::getenv("TEST_TMPDIR");
  std::string pattern = (fs::path(tmp ? tmp : "/tmp") / "windows-root-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer; the unique name lets one
  // test hold two roots.
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("no scratch directory");
  return pattern;
}

} // namespace

WindowsRoot::WindowsRoot(const std::string &family)
    : scratch_(MakeScratch()), root_(scratch_ / "root"), outside_(scratch_ / "outside") {
  fs::create_directories(outside_);
  std::ofstream(outside_ / "windrvr.sys") << "not part of the simulated system\n";
  if (family.empty()) {
    fs::create_directories(root_);
    return;
  }
  const std::string command = std::string("'") + MAKE_WINDOWS_ROOT + "' '" + root_.string() + "' " + family;
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("make-windows-root.sh failed for " + family);
}

WindowsRoot::~WindowsRoot() {
  std::error_code error;
  // The error_code form keeps a failed cleanup from throwing out of the destructor.
  fs::remove_all(scratch_, error);
}

fs::path WindowsRoot::Service(const std::string &relative) const {
  return root_ / "registry/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services" / relative;
}

void WindowsRoot::Write(const std::string &relative, const std::string &bytes) const {
  fs::create_directories((root_ / relative).parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are readable when Write
  // returns.
  std::ofstream(root_ / relative, std::ios::binary | std::ios::trunc) << bytes;
}

std::string WindowsRoot::Read(const std::string &relative) const {
  // A missing file reads as empty, so a root without a journal gives no lines.
  std::ifstream file(root_ / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

bool WindowsRoot::Exists(const std::string &relative) const {
  std::error_code error;
  // Does not follow links: a dangling link still exists.
  return fs::exists(fs::symlink_status(root_ / relative, error));
}

std::vector<std::string> WindowsRoot::Journal() const {
  std::vector<std::string> lines;
  std::istringstream text(Read("journal"));
  for (std::string line; std::getline(text, line);)
    lines.push_back(line);
  return lines;
}

std::string WindowsRoot::Snapshot(const fs::path &tree) {
  // Sorted by name, because directory iteration has no fixed order and snapshots are compared as
  // text.
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), tree).string();
    if (name == "journal")
      continue;
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      entries[name] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      entries[name] = "folder";
    } else {
      std::ifstream file(it->path(), std::ios::binary);
      entries[name] = "file " + std::string(std::istreambuf_iterator<char>(file), {});
    }
  }
  std::string snapshot;
  for (const auto &[name, entry] : entries)
    snapshot += name + ": " + entry + "\n";
  return snapshot;
}
