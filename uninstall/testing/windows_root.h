#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A simulated Windows system in the test's scratch directory: `root()` as
// scripts/make-windows-root.sh writes it for a family (or empty), beside a
// folder `outside()` that nothing may change.
class WindowsRoot {
public:
  // Family as the script takes it; empty: an empty root.
  explicit WindowsRoot(const std::string &family = "");
  ~WindowsRoot();
  WindowsRoot(const WindowsRoot &) = delete;
  WindowsRoot &operator=(const WindowsRoot &) = delete;

  const std::filesystem::path &root() const { return root_; }
  const std::filesystem::path &outside() const { return outside_; }
  // A file or folder of the root, by its path relative to the root.
  std::filesystem::path operator/(const std::string &relative) const { return root_ / relative; }
  // The folder of a key under HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services.
  std::filesystem::path Service(const std::string &relative) const;

  void Write(const std::string &relative, const std::string &bytes) const;
  std::string Read(const std::string &relative) const;
  bool Exists(const std::string &relative) const;
  std::vector<std::string> Journal() const;
  // Every entry of a tree with its kind and content, in name order; the
  // root's journal is left out.
  static std::string Snapshot(const std::filesystem::path &tree);

private:
  std::filesystem::path scratch_;
  std::filesystem::path root_;
  std::filesystem::path outside_;
};
