/*
 * Answers a set of Windows registry, service, VxD loader and file calls from a folder tree on the
 * host. A Windows path or registry path goes through Resolve, which turns it into a host path
 * below root_. Registry keys are folders, their values are files, and service states and VxD load
 * counts are small text files. Open calls put an Object in objects_ and hand out its number, which
 * later calls look up by kind, so a service needs a manager handle first and then a handle of its
 * own. Calls end in Done, which appends the outcome to the journal, with last_error_ when they
 * failed.
 */
#include "windows_system.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using namespace win;

namespace {

// The type is stored as the extension of a value's file: a Dword named Start lives in
// "Start.REG_DWORD". Renaming an entry here makes existing values unfindable, and the order is the
// order in which FindValueFile tries the types.
constexpr std::array<std::pair<ValueType, const char *>, 4> VALUE_TYPE_NAMES{{
    {ValueType::Sz, "REG_SZ"},
    {ValueType::ExpandSz, "REG_EXPAND_SZ"},
    {ValueType::Binary, "REG_BINARY"},
    {ValueType::Dword, "REG_DWORD"},
}};

const char *TypeName(ValueType type) {
  for (const auto &[t, name] : VALUE_TYPE_NAMES)
    if (t == type)
      return name;
  return "";
}

// ASCII letters only and independent of the locale; other bytes pass through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(const std::string &a, const std::string &b) {
  // The sizes must be compared first, because std::equal is given no end for b and would read past
  // a shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string UpperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), Upper);
  return text;
}

// Line feeds are escaped so that a journal entry stays on one line. Backslashes are kept as they
// are, so C:\a is written as "C:\a".
std::string Quoted(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '"')
      out += "\\\"";
    else
      out += c;
  }
  return out + "\"";
}

// symlink_status looks at the entry itself and not at its target. The two tests below do the same,
// so a link to a folder is no directory for them, and an entry that cannot be examined fails all
// three.
bool IsLink(const fs::path &path) {
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(path, error));
}

bool IsDirectory(const fs::path &path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

bool IsRegularFile(const fs::path &path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error));
}

// The entry of `dir` named `name` without regard to case; an exact match first.
std::optional<fs::path> FindEntry(const fs::path &dir, const std::string &name) {
  // A link counts as found, which lets Resolve see it and refuse it.
  if (IsRegularFile(dir / name) || IsDirectory(dir / name) || IsLink(dir / name))
    return dir / name;
  std::error_code error;
  // The scan returns the name as it is spelled on disk. If several entries differ only in case,
  // the first one the directory yields wins, in no fixed order.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
    if (SameName(it->path().filename().string(), name))
      return it->path();
  return std::nullopt;
}

// Reads a plain file of the root; a symbolic link is not read.
std::optional<std::string> ReadFile(const fs::path &path) {
  // O_NOFOLLOW guards the last component only; links in the folders between a base and the file
  // are caught by Resolve.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  // The loop ends on 0 at the end of the file and on -1 for an error. After an error the part
  // already read is dropped, so callers never work on half a file.
  if (n < 0)
    return std::nullopt;
  return text;
}

// The default mode replaces the content; Journal passes O_APPEND instead to add to it.
bool WriteFile(const fs::path &path, const void *data, std::size_t size, int mode = O_TRUNC) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | mode, 0644);
  if (fd < 0)
    return false;
  const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
  // close comes first in the expression so that the descriptor is released even when the write
  // fell short. A short write and a failing close both count as failure.
  return ::close(fd) == 0 && written;
}

// Splits at the first equals sign, so "a=b=c" gives a the value "b=c". Lines without the sign are
// skipped, spaces are kept, and the last of several equal names wins.
std::map<std::string, std::string> ParseKeyValues(const std::string &text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const auto equals = line.find('=');
    if (equals != std::string::npos)
      values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

std::optional<unsigned> ParseNumber(const std::string &text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits must fill the whole text: "10" gives 10, while "10 ", "-1", an empty text and a
  // number too large for unsigned give nothing.
  if (error != std::errc() || end != text.data() + text.size() || text.empty())
    return std::nullopt;
  return value;
}

// A load count: a number on a line of its own.
unsigned ParseCount(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  // "2\n" gives 2; text that is no number counts as 0, the same as a device that is not loaded.
  return ParseNumber(text).value_or(0);
}

// Empty parts are dropped, so leading, doubled and trailing separators do not matter: "\a\\b\"
// gives a and b. Without slash_separates a slash stays inside its part, where PlainName later
// refuses it; that is how registry paths are treated.
std::vector<std::string> SplitPath(const std::string &path, bool slash_separates) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || (slash_separates && c == '/')) {
      if (!part.empty())
        parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty())
    parts.push_back(part);
  return parts;
}

// A name that stays one entry of one folder on the host.
bool PlainName(const std::string &name) {
  // A zero byte would cut the name short once it is passed on as a C string. A backslash is
  // allowed here, so callers that need a single registry name test for it themselves.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// "X:\..." without "." or ".." parts.
bool ValidWindowsPath(const std::string &path) {
  // The length is tested before the characters are indexed. "C:" is refused, while "C:\" passes,
  // since it leaves no parts to check.
  if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
      (path[2] != '\\' && path[2] != '/'))
    return false;
  const auto parts = SplitPath(path.substr(3), true);
  return std::all_of(parts.begin(), parts.end(), PlainName);
}

std::string JoinWindowsPath(const std::string &dir, const std::string &name) {
  // A drive root already ends in a backslash: "C:\" and "a" give "C:\a", and "C:\WINNT" and "a"
  // give "C:\WINNT\a".
  return !dir.empty() && dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

} // namespace

const char *win::ErrorText(unsigned error) {
  static constexpr std::pair<unsigned, const char *> texts[] = {
      {NO_ERROR, "The operation completed successfully."},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {ERROR_ACCESS_DENIED, "Access is denied."},
      {ERROR_INVALID_HANDLE, "The handle is invalid."},
      {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
      {ERROR_BUSY, "The requested resource is in use."},
      {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
      {ERROR_SERVICE_REQUEST_TIMEOUT, "The service did not stop in time: its stop request timed out."},
      {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
      {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
      {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
      {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
      {ERROR_SERVICE_EXISTS, "The specified service already exists."},
  };
  // A code outside the table falls through to a fixed text, so the result is never null.
  for (const auto &[code, text] : texts)
    if (code == error)
      return text;
  return "Unknown error.";
}

WindowsSystem::WindowsSystem(const fs::path &root) {
  std::error_code error;
  // root_ stays empty when the folder does not exist, and lookups then fail with
  // ERROR_FILE_NOT_FOUND while Journal writes nothing. Links in the root's own path are resolved
  // once here, before Resolve starts refusing links below it.
  if (!root.empty() && fs::is_directory(root, error))
    root_ = fs::canonical(root, error);
}

fs::path WindowsSystem::RootFromEnvironment() {
  const char *root = std::getenv("VRX_WINDOWS_ROOT");
  return root ? fs::path(root) : fs::path();
}

void WindowsSystem::Journal(const std::string &line) {
  if (root_.empty())
    return;
  const std::string text = line + "\n";
  // The result is ignored on purpose of control flow: a journal that cannot be written does not
  // change the outcome of the call it records.
  WriteFile(root_ / "journal", text.data(), text.size(), O_APPEND);
}

// Writes lines such as: RegCreateKeyEx "SOFTWARE\X" -> ok created. A failure prints last_error_ in
// place of the detail, so the code must be set before Done runs; callers do this by passing
// Fail(...) as the argument. Returning ok lets a caller finish with the call to Done.
bool WindowsSystem::Done(const std::string &call, bool ok, const std::string &detail) {
  Journal(call + " -> " + (ok ? "ok" + (detail.empty() ? "" : " " + detail) : "failed " + std::to_string(last_error_)));
  return ok;
}

// Numbers come from a counter and not from freed entries, so closing a handle does not give its
// number to the next object.
win::Handle WindowsSystem::Add(Object object) {
  const win::Handle handle = next_handle_++;
  objects_.emplace(handle, std::move(object));
  return handle;
}

// A handle of another kind is treated like an unknown one. The error is set here, which is why
// callers pass a plain false to Done after a null result.
const WindowsSystem::Object *WindowsSystem::Find(win::Handle handle, Object::Kind kind) {
  const auto it = objects_.find(handle);
  if (it == objects_.end() || it->second.kind != kind) {
    last_error_ = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return &it->second;
}

// The file is read again at each use, so a change to it takes effect with the next call. All four
// fields are required.
std::optional<WindowsSystem::VersionFile> WindowsSystem::ReadVersionFile() const {
  const auto text = root_.empty() ? std::nullopt : ReadFile(root_ / "version");
  if (!text)
    return std::nullopt;
  auto values = ParseKeyValues(*text);
  const auto major = ParseNumber(values["major"]);
  const auto minor = ParseNumber(values["minor"]);
  // This reference outlives the lookup of "windir" below, which may insert an entry; std::map
  // keeps references valid on insertion.
  const std::string &platform = values["platform"];
  if (!major || !minor || platform.empty() || !ValidWindowsPath(values["windir"]))
    return std::nullopt;
  // Any other platform name is accepted as Other, which gets neither the service manager nor the
  // VxD loader.
  const Platform kind = platform == "9x" ? Platform::Windows9x : platform == "nt" ? Platform::NT : Platform::Other;
  return VersionFile{{kind, *major, *minor}, values["windir"]};
}

std::optional<Version> WindowsSystem::GetVersion() {
  const auto file = ReadVersionFile();
  // The comma operator journals the failure first and then yields the empty result. Functions that
  // return a handle use the same form with 0.
  if (!file)
    return Done("GetVersionEx", Fail(ERROR_FILE_NOT_FOUND)), std::nullopt;
  const Version &version = file->version;
  const char *platform = version.platform == Platform::Windows9x ? "9x" : version.platform == Platform::NT ? "nt" : "other";
  Done("GetVersionEx", true, std::string(platform) + " " + std::to_string(version.major) + "." +
                                 std::to_string(version.minor));
  return version;
}

std::optional<std::string> WindowsSystem::GetWindowsDirectory() {
  const auto file = ReadVersionFile();
  if (!file)
    return Done("GetWindowsDirectory", Fail(ERROR_FILE_NOT_FOUND)), std::nullopt;
  Done("GetWindowsDirectory", true, Quoted(file->windir));
  return file->windir;
}

std::optional<std::string> WindowsSystem::GetSystemDirectory() {
  const auto file = ReadVersionFile();
  if (!file)
    return Done("GetSystemDirectory", Fail(ERROR_FILE_NOT_FOUND)), std::nullopt;
  // With C:\WINDOWS as windir, 9x gives C:\WINDOWS\SYSTEM; both NT and Other give the System32
  // folder.
  std::string system = JoinWindowsPath(file->windir, file->version.platform == Platform::Windows9x ? "SYSTEM" : "System32");
  Done("GetSystemDirectory", true, Quoted(system));
  return system;
}

// Walks `windows_path` down from `base` without following a link and
// without leaving `base`.
WindowsSystem::Lookup WindowsSystem::Resolve(const fs::path &base, const std::string &windows_path, bool files) const {
  // Callers tell the failures apart by host as well as by error. ERROR_FILE_NOT_FOUND with a host
  // means that the path is free and could be created there; an empty host means that nothing may
  // be created.
  if (root_.empty())
    return {{}, ERROR_FILE_NOT_FOUND};
  auto parts = SplitPath(windows_path, files);
  // All parts are checked before the disk is touched, so a ".." late in the path is refused before
  // any of it is walked.
  if (!std::all_of(parts.begin(), parts.end(), PlainName))
    return {{}, ERROR_INVALID_PARAMETER};
  fs::path host = base;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto entry = FindEntry(host, parts[i]);
    // The rest of the path is appended unchecked against the disk, since nothing can exist below a
    // missing folder. If only SOFTWARE exists, "software\Foo\Bar" gives base/SOFTWARE/Foo/Bar with
    // ERROR_FILE_NOT_FOUND.
    if (!entry) {
      for (; i < parts.size(); ++i)
        host /= parts[i];
      return {host, ERROR_FILE_NOT_FOUND};
    }
    // This holds for the last part too, so a link is refused even when it is the target itself.
    if (IsLink(*entry))
      return {{}, ERROR_ACCESS_DENIED};
    host = *entry;
    // A file in the middle of the path leaves host empty, so RegCreateKey does not try to create
    // folders below it. The last part may be a file or a folder; the caller has to check which.
    if (i + 1 < parts.size() && !IsDirectory(host))
      return {{}, ERROR_FILE_NOT_FOUND};
  }
  return {host};
}

WindowsSystem::Lookup WindowsSystem::ResolveFile(const std::string &windows_path) {
  if (!ValidWindowsPath(windows_path))
    return {{}, ERROR_INVALID_PARAMETER};
  // Drives are folders with lower-case names in the root: "C:\WINNT\a.sys" is looked up as
  // c/WINNT/a.sys. The check above guarantees the three characters that are cut off here.
  const std::string drive(1, Lower(windows_path[0]));
  return Resolve(root_, drive + "\\" + windows_path.substr(3), true);
}

WindowsSystem::Lookup WindowsSystem::ResolveKey(const std::string &path) const {
  Lookup key = Resolve(root_ / "registry" / "HKEY_LOCAL_MACHINE", path, false);
  // Values are files, so a path that ends at one names no key.
  if (key.error == NO_ERROR && !IsDirectory(key.host))
    key.error = ERROR_FILE_NOT_FOUND;
  return key;
}

namespace {

std::optional<fs::path> FindValueFile(const fs::path &key, const std::string &name) {
  // A value may have been stored under any of the types, so the name is tried with each extension,
  // without regard to case.
  for (const auto &[type, type_name] : VALUE_TYPE_NAMES)
    if (auto file = FindEntry(key, name + "." + type_name); file && IsRegularFile(*file))
      return file;
  return std::nullopt;
}

bool WriteValue(const fs::path &key, const std::string &name, ValueType type, const void *data, std::size_t size) {
  // An empty name passes, because the extension is added before the check: it is stored as
  // ".REG_SZ" and the like. A backslash would make the name look like a path.
  if (!PlainName(name + "." + TypeName(type)) || name.find('\\') != std::string::npos)
    return false;
  // The type is part of the file name, so overwriting alone would leave an old "Start.REG_SZ"
  // beside a new "Start.REG_DWORD", and FindValueFile would return the old one. Each pass removes
  // one file or gives up, so the loop ends.
  while (const auto old = FindValueFile(key, name)) {
    std::error_code error;
    if (!fs::remove(*old, error))
      return false;
  }
  return WriteFile(key / (name + "." + TypeName(type)), data, size);
}

bool WriteDword(const fs::path &key, const std::string &name, std::uint32_t value) {
  // The low byte comes first whatever the byte order of the host: 3 is stored as 03 00 00 00.
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return WriteValue(key, name, ValueType::Dword, bytes, sizeof bytes);
}

bool WriteText(const fs::path &key, const std::string &name, ValueType type, const std::string &text) {
  // The extra byte stores the terminating zero with the text; ReadText cuts it off again.
  return WriteValue(key, name, type, text.c_str(), text.size() + 1);
}

// A text value up to its terminating zero.
std::optional<std::string> ReadText(const fs::path &key, const std::string &name) {
  const auto file = FindValueFile(key, name);
  auto bytes = file ? ReadFile(*file) : std::nullopt;
  // c_str() supplies a zero even when the file has none, so strlen stays in bounds. Bytes after
  // the first zero are dropped.
  if (bytes)
    bytes->resize(std::strlen(bytes->c_str()));
  return bytes;
}

} // namespace

win::Handle WindowsSystem::RegCreateKey(const std::string &path, bool &existed) {
  const std::string call = "RegCreateKeyEx " + Quoted(path);
  Lookup key = ResolveKey(path);
  // Taken before anything is created, and false as well when the call fails.
  existed = key.error == NO_ERROR;
  // A host next to this error is the place Resolve found free; missing parent keys are created
  // along with the key.
  if (key.error == ERROR_FILE_NOT_FOUND && !key.host.empty()) {
    std::error_code error;
    fs::create_directories(key.host, error);
    key.error = error ? ERROR_ACCESS_DENIED : NO_ERROR;
  }
  if (key.error != NO_ERROR)
    return Done(call, Fail(key.error)), 0;
  const win::Handle handle = Add({Object::Key, key.host, {}});
  Done(call, true, existed ? "opened" : "created");
  return handle;
}

win::Handle WindowsSystem::RegOpenKey(const std::string &path) {
  const std::string call = "RegOpenKeyEx " + Quoted(path);
  const Lookup key = ResolveKey(path);
  // Unlike RegCreateKey, a missing key is a failure here and nothing is created.
  if (key.error != NO_ERROR)
    return Done(call, Fail(key.error)), 0;
  const win::Handle handle = Add({Object::Key, key.host, {}});
  Done(call, true);
  return handle;
}

bool WindowsSystem::RegSetValue(win::Handle key, const std::string &name, ValueType type, const void *data,
                                std::size_t size) {
  const std::string call = "RegSetValueEx " + Quoted(name) + " " + TypeName(type) + " " + std::to_string(size);
  const Object *object = Find(key, Object::Key);
  if (!object)
    return Done(call, false);
  // Fail is evaluated only when WriteValue returned false, and before Done runs, so the journal
  // shows this error. Whatever stopped the write is reported as access denied.
  return Done(call, WriteValue(object->host, name, type, data, size) || Fail(ERROR_ACCESS_DENIED));
}

bool WindowsSystem::RegCloseKey(win::Handle key) {
  // erase returns the number of entries removed, 1 here. A handle of another kind is stopped by
  // Find and stays open.
  const bool ok = Find(key, Object::Key) && objects_.erase(key);
  return Done("RegCloseKey", ok);
}

bool WindowsSystem::RegDeleteKey(const std::string &path) {
  const std::string call = "RegDeleteKey " + Quoted(path);
  // HKEY_LOCAL_MACHINE itself is no key to delete.
  if (SplitPath(path, false).empty())
    return Done(call, Fail(ERROR_ACCESS_DENIED));
  const Lookup key = ResolveKey(path);
  if (key.error != NO_ERROR)
    return Done(call, Fail(key.error));
  // The NT registry deletes only keys without subkeys; Windows 95 and 98
  // delete the whole tree.
  const auto system = ReadVersionFile();
  // Without a readable version file the whole tree is deleted, as on 9x.
  if (system && system->version.platform == Platform::NT) {
    std::error_code error;
    // Folders are subkeys and files are values, so a key that holds values alone can still be
    // deleted. The check must finish before remove_all, which would take subkeys along.
    for (fs::directory_iterator it(key.host, error), end; !error && it != end; it.increment(error))
      if (IsDirectory(it->path()))
        return Done(call, Fail(ERROR_ACCESS_DENIED));
  }
  std::error_code error;
  fs::remove_all(key.host, error);
  return Done(call, !error || Fail(ERROR_ACCESS_DENIED));
}

// A service's record is tied to its key by name alone: the key folder Foo belongs to services/Foo,
// in whatever case that file is spelled. If there is no such file, the path for a new one is
// returned; without the services folder there is no record at all.
std::optional<fs::path> WindowsSystem::ServiceFile(const fs::path &key) const {
  const fs::path folder = root_ / "services";
  if (!IsDirectory(folder))
    return std::nullopt;
  const std::string name = key.filename().string();
  return FindEntry(folder, name).value_or(folder / name);
}

std::map<std::string, std::string> WindowsSystem::ServiceRecord(const fs::path &key) const {
  // These defaults apply wherever the file is silent, so a service without a file is stopped,
  // accepts a stop and is not marked. Fields unknown to this code are kept and survive the next
  // WriteServiceRecord.
  std::map<std::string, std::string> record{{"state", "stopped"}, {"stop", "accept"}, {"marked_for_deletion", "0"}};
  const auto file = ServiceFile(key);
  if (const auto text = file ? ReadFile(*file) : std::nullopt)
    for (const auto &[name, value] : ParseKeyValues(*text))
      record[name] = value;
  return record;
}

void WindowsSystem::WriteServiceRecord(const fs::path &key, const std::map<std::string, std::string> &record) {
  // The file is replaced as a whole, so callers must pass a complete record from ServiceRecord
  // with their changes made in it.
  std::string text;
  for (const auto &[name, value] : record)
    text += name + "=" + value + "\n";
  if (const auto file = ServiceFile(key))
    WriteFile(*file, text.data(), text.size());
}

void WindowsSystem::RemoveService(const fs::path &key) {
  std::error_code error;
  fs::remove_all(key, error);
  // ServiceFile needs just the name of the key, so it still works after the key's folder is gone.
  if (const auto file = ServiceFile(key))
    fs::remove(*file, error);
}

win::Handle WindowsSystem::OpenSCManager() {
  const auto system = ReadVersionFile();
  // Services exist on NT only, and the root must have a services folder to hold their records.
  if (!system || system->version.platform != Platform::NT || !IsDirectory(root_ / "services"))
    return Done("OpenSCManager", Fail(ERROR_ACCESS_DENIED)), 0;
  const win::Handle handle = Add({Object::Manager, {}, {}});
  Done("OpenSCManager", true);
  return handle;
}

win::Handle WindowsSystem::CreateService(win::Handle manager, const std::string &name, const std::string &display_name,
                                         unsigned start_type, const std::string &image_path) {
  const std::string call = "CreateService " + Quoted(name) + " " + std::to_string(start_type) + " " + Quoted(image_path);
  if (!Find(manager, Object::Manager))
    return Done(call, false), 0;
  // The name becomes one folder below SERVICES_KEY; a separator in it would create a key somewhere
  // deeper.
  if (!PlainName(name) || name.find('\\') != std::string::npos)
    return Done(call, Fail(ERROR_INVALID_PARAMETER)), 0;
  const std::string path = std::string(SERVICES_KEY) + name;
  Lookup key = ResolveKey(path);
  // An existing key blocks the name even while its service waits for deletion; the mark decides
  // which of the two errors is reported.
  if (key.error == NO_ERROR)
    return Done(call, Fail(ServiceRecord(key.host)["marked_for_deletion"] == "1" ? ERROR_SERVICE_MARKED_FOR_DELETE
                                                                                  : ERROR_SERVICE_EXISTS)),
           0;
  std::error_code error;
  // host is empty when a link or a file blocks the path. create_directories also returns false
  // when it created nothing, which counts as failure too.
  if (key.host.empty() || !fs::create_directories(key.host, error))
    return Done(call, Fail(ERROR_ACCESS_DENIED)), 0;
  const bool written = WriteDword(key.host, "Type", 1) && WriteDword(key.host, "Start", start_type) &&
                       WriteDword(key.host, "ErrorControl", 1) &&
                       WriteText(key.host, "ImagePath", ValueType::ExpandSz, image_path) &&
                       WriteText(key.host, "DisplayName", ValueType::Sz, display_name);
  if (!written)
    return Done(call, Fail(ERROR_ACCESS_DENIED)), 0;
  // Reading before writing fills in the defaults. Without an earlier file the new one holds
  // marked_for_deletion=0, state=stopped and stop=accept, in the sorted order of the map.
  WriteServiceRecord(key.host, ServiceRecord(key.host));
  const win::Handle handle = Add({Object::Service, key.host, key.host.filename().string()});
  Done(call, true);
  return handle;
}

win::Handle WindowsSystem::OpenService(win::Handle manager, const std::string &name) {
  const std::string call = "OpenService " + Quoted(name);
  if (!Find(manager, Object::Manager))
    return Done(call, false), 0;
  const Lookup key = name.find('\\') == std::string::npos ? ResolveKey(std::string(SERVICES_KEY) + name)
                                                          : Lookup{{}, ERROR_INVALID_PARAMETER};
  // A missing key is reported in service terms; other errors pass through unchanged.
  if (key.error != NO_ERROR)
    return Done(call, Fail(key.error == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : key.error)), 0;
  // The stored name is the spelling on disk, so journal lines for this handle can differ in case
  // from the name that was passed in.
  const win::Handle handle = Add({Object::Service, key.host, key.host.filename().string()});
  Done(call, true);
  return handle;
}

bool WindowsSystem::StartService(win::Handle service) {
  const Object *object = Find(service, Object::Service);
  const std::string call = "StartService " + Quoted(object ? object->name : "");
  if (!object)
    return Done(call, false);
  auto record = ServiceRecord(object->host);
  if (record["marked_for_deletion"] == "1")
    return Done(call, Fail(ERROR_SERVICE_MARKED_FOR_DELETE));
  // Anything but stopped counts as running, including stop_pending.
  if (record["state"] != "stopped")
    return Done(call, Fail(ERROR_SERVICE_ALREADY_RUNNING));
  // The image must be an existing file at this moment. From the change to running on, InUse
  // reports that file as held.
  const auto image = ImageFile(object->host);
  if (!image || !IsRegularFile(*image))
    return Done(call, Fail(ERROR_FILE_NOT_FOUND));
  record["state"] = "running";
  WriteServiceRecord(object->host, record);
  return Done(call, true);
}

bool WindowsSystem::StopService(win::Handle service, ServiceState &state) {
  const Object *object = Find(service, Object::Service);
  const std::string call = "ControlService " + Quoted(object ? object->name : "") + " stop";
  if (!object)
    return Done(call, false);
  auto record = ServiceRecord(object->host);
  // The caller gets a state even when the stop then fails: Stopped for an inactive service,
  // otherwise Running. With an invalid handle it is left untouched.
  state = record["state"] == "stopped" ? ServiceState::Stopped : ServiceState::Running;
  if (record["state"] == "stopped")
    return Done(call, Fail(ERROR_SERVICE_NOT_ACTIVE));
  if (record["stop"] == "refuse")
    return Done(call, Fail(ERROR_INVALID_SERVICE_CONTROL));
  // The request succeeds although the service has not stopped. While the record says pending,
  // repeated stops end here again, so a caller that waits needs a limit of its own.
  if (record["stop"] == "pending") {
    state = ServiceState::StopPending;
    record["state"] = "stop_pending";
    WriteServiceRecord(object->host, record);
    return Done(call, true, "stop_pending");
  }
  state = ServiceState::Stopped;
  // A service marked for deletion goes once it has stopped.
  if (record["marked_for_deletion"] == "1") {
    // Completes what DeleteService began on a running service. The handle stays in objects_ until
    // it is closed.
    RemoveService(object->host);
  } else {
    record["state"] = "stopped";
    WriteServiceRecord(object->host, record);
  }
  return Done(call, true, "stopped");
}

bool WindowsSystem::DeleteService(win::Handle service) {
  const Object *object = Find(service, Object::Service);
  const std::string call = "DeleteService " + Quoted(object ? object->name : "");
  if (!object)
    return Done(call, false);
  auto record = ServiceRecord(object->host);
  if (record["marked_for_deletion"] == "1")
    return Done(call, Fail(ERROR_SERVICE_MARKED_FOR_DELETE));
  // A stopped service goes at once. Otherwise it is just marked: its key stays, StartService and
  // CreateService refuse the name, and StopService removes it when the stop completes.
  if (record["state"] == "stopped") {
    RemoveService(object->host);
    return Done(call, true, "deleted");
  }
  record["marked_for_deletion"] = "1";
  WriteServiceRecord(object->host, record);
  return Done(call, true, "marked_for_deletion");
}

bool WindowsSystem::CloseServiceHandle(win::Handle handle) {
  const auto it = objects_.find(handle);
  // Two kinds are valid here, so Find, which tests for one, does not fit. A registry key handle is
  // refused.
  const bool ok = it != objects_.end() && (it->second.kind == Object::Manager || it->second.kind == Object::Service);
  // The text is built before the erase below, which destroys the stored name.
  const std::string call = "CloseServiceHandle" + (ok && it->second.kind == Object::Service ? " " + Quoted(it->second.name) : "");
  if (!ok)
    return Done(call, Fail(ERROR_INVALID_HANDLE));
  objects_.erase(it);
  return Done(call, true);
}

win::Handle WindowsSystem::OpenVxdLoader() {
  const std::string call = "CreateFile \"\\\\.\\VXDLDR\"";
  const auto system = ReadVersionFile();
  // The loader exists on 9x only, and the vxd folder must be there to hold the load counts.
  if (!system || system->version.platform != Platform::Windows9x || !IsDirectory(root_ / "vxd"))
    return Done(call, Fail(ERROR_FILE_NOT_FOUND)), 0;
  const win::Handle handle = Add({Object::VxdLoader, {}, {}});
  Done(call, true);
  return handle;
}

bool WindowsSystem::VxdLoaderRequest(win::Handle loader, unsigned request, const void *input, std::size_t size) {
  const auto *bytes = static_cast<const char *>(input);
  std::string device;
  std::string call = "DeviceIoControl";
  bool valid = false;
  // The last byte must be zero so that reading the path as a C string stops within the input.
  if (request == VXDLDR_LOAD && size > 0 && bytes[size - 1] == '\0') {
    const std::string path(bytes);
    call += " load " + Quoted(path);
    const Lookup file = ResolveFile(path);
    if (file.error != NO_ERROR || !IsRegularFile(file.host))
      return Done(call, Fail(file.error != NO_ERROR ? file.error : ERROR_FILE_NOT_FOUND));
    // The device is named after the file: C:\WINDOWS\SYSTEM\foo.vxd becomes FOO.
    device = UpperCase(file.host.stem().string());
    valid = true;
  } else if (request == VXDLDR_UNLOAD && size >= VXD_UNLOAD_RECORD_SIZE) {
    std::int32_t number;
    // Copied byte by byte because the input need not be aligned for a 32-bit number.
    std::memcpy(&number, bytes, sizeof number);
    // The name field may be filled to the end without a zero, so its length is bounded. The record
    // size must cover the 4 bytes of the number plus this field.
    device.assign(bytes + 4, strnlen(bytes + 4, VXD_UNLOAD_NAME_SIZE));
    call += " unload " + Quoted(device);
    // The name becomes a file name in the vxd folder, so it must be plain.
    valid = number == -1 && PlainName(device);
  }
  if (!valid)
    return Done(call, Fail(ERROR_INVALID_PARAMETER));
  // Checked after the input, so a malformed request reports a bad parameter even on a bad handle.
  if (!Find(loader, Object::VxdLoader))
    return Done(call, false);
  const fs::path count_file = FindEntry(root_ / "vxd", device).value_or(root_ / "vxd" / device);
  const auto text = ReadFile(count_file);
  unsigned count = text ? ParseCount(*text) : 0;
  if (request == VXDLDR_UNLOAD) {
    // Loads and unloads must balance: two loads give 1 and 2, two unloads give 1 and 0, and a
    // third unload fails here. The file stays behind with 0 in it, which InUse reads as not
    // loaded.
    if (count == 0)
      return Done(call, Fail(ERROR_FILE_NOT_FOUND));
    --count;
  } else {
    ++count;
  }
  const std::string written = std::to_string(count) + "\n";
  if (!WriteFile(count_file, written.data(), written.size()))
    return Done(call, Fail(ERROR_ACCESS_DENIED));
  return Done(call, true, "count=" + std::to_string(count));
}

bool WindowsSystem::CloseHandle(win::Handle handle) {
  const bool ok = Find(handle, Object::VxdLoader) && objects_.erase(handle);
  return Done("CloseHandle", ok);
}

bool WindowsSystem::CanReadFile(const std::string &path) {
  const std::string call = "fopen " + Quoted(path) + " rb";
  const Lookup file = ResolveFile(path);
  if (file.error != NO_ERROR)
    return Done(call, Fail(file.error));
  // Folders resolve without error, so they have to be refused here.
  if (!IsRegularFile(file.host))
    return Done(call, Fail(ERROR_ACCESS_DENIED));
  // The file is really opened, so the permissions on the host decide too.
  const int fd = ::open(file.host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return Done(call, Fail(ERROR_ACCESS_DENIED));
  ::close(fd);
  return Done(call, true);
}

// Where a service's ImagePath leads: under the Windows directory when it
// starts with \SystemRoot\ or is relative.
std::optional<fs::path> WindowsSystem::ImageFile(const fs::path &key) {
  const auto image = ReadText(key, "ImagePath");
  const auto system = ReadVersionFile();
  if (!image || !system)
    return std::nullopt;
  std::string path = *image;
  constexpr std::string_view SYSTEM_ROOT = "\\SystemRoot\\";
  constexpr std::string_view NT_PREFIX = "\\??\\";
  if (SameName(path.substr(0, SYSTEM_ROOT.size()), std::string(SYSTEM_ROOT)))
    path = JoinWindowsPath(system->windir, path.substr(SYSTEM_ROOT.size()));
  else if (path.starts_with(NT_PREFIX))
    path = path.substr(NT_PREFIX.size());
  else if (!ValidWindowsPath(path))
    path = JoinWindowsPath(system->windir, path);
  const Lookup file = ResolveFile(path);
  if (file.error != NO_ERROR)
    return std::nullopt;
  return file.host;
}

// A driver that runs keeps its file open: a running service's image, a
// loaded VxD's file.
bool WindowsSystem::InUse(const fs::path &file) {
  std::error_code error;
  for (fs::directory_iterator it(root_ / "services", error), end; !error && it != end; it.increment(error)) {
    const Lookup key = ResolveKey(std::string(SERVICES_KEY) + it->path().filename().string());
    // A service in stop_pending still holds its file. Entries in the services folder without a
    // registry key are passed over.
    if (key.error != NO_ERROR || ServiceRecord(key.host)["state"] == "stopped")
      continue;
    const auto image = ImageFile(key.host);
    // Compares the files themselves and not their paths, so another name for the same file matches
    // too.
    if (image && fs::equivalent(*image, file, error))
      return true;
  }
  if (!SameName(file.extension().string(), ".vxd"))
    return false;
  // Load counts are kept by device name, so a loaded FOO holds any foo.vxd, in whatever folder it
  // lies.
  const auto count_file = FindEntry(root_ / "vxd", UpperCase(file.stem().string()));
  const auto count = count_file ? ReadFile(*count_file) : std::nullopt;
  return count && ParseCount(*count) > 0;
}

unsigned WindowsSystem::ShellDeleteFiles(const std::string &list, unsigned flags) {
  // Waits before the paths are looked up, so the checks below see the tree as it is after the
  // wait.
  Hold();
  std::vector<std::string> paths;
  std::size_t at = 0;
  bool ended = false;
  // The list holds paths that each end in a zero, with one more zero to close it. In "C:\a\0\0"
  // the first zero is at 4, so the path is 0 to 4 and at becomes 5; the zero found at 5 is an
  // empty entry and ends the list. Anything behind it is ignored.
  while (at < list.size()) {
    const std::size_t zero = list.find('\0', at);
    if (zero == std::string::npos)
      break;
    if (zero == at) {
      ended = true;
      break;
    }
    paths.push_back(list.substr(at, zero - at));
    at = zero + 1;
  }
  char flag_text[16];
  // The flags go into the journal and have no effect on the deletion.
  std::snprintf(flag_text, sizeof flag_text, "0x%04x", flags);
  std::string call = "SHFileOperation delete";
  for (const auto &path : paths)
    call += " " + Quoted(path);
  call += std::string(" flags=") + flag_text;
  // A list without its closing zero is refused as a whole, before any file is deleted.
  if (!ended || paths.empty())
    return Done(call, Fail(ERROR_INVALID_PARAMETER)), ERROR_INVALID_PARAMETER;
  // Files go in list order and the first failure ends the call, so files before it are already
  // gone. The result is the error code itself, not a bool.
  for (const auto &path : paths) {
    const Lookup file = ResolveFile(path);
    unsigned result = file.error;
    if (result == NO_ERROR && !IsRegularFile(file.host))
      result = ERROR_ACCESS_DENIED;
    else if (result == NO_ERROR && InUse(file.host))
      result = ERROR_SHARING_VIOLATION;
    std::error_code error;
    if (result == NO_ERROR && !fs::remove(file.host, error))
      result = ERROR_ACCESS_DENIED;
    if (result != NO_ERROR)
      return Done(call, Fail(result)), result;
  }
  Done(call, true);
  return NO_ERROR;
}

void WindowsSystem::Hold() {
  const fs::path hold = root_.empty() ? fs::path() : root_ / "hold";
  std::error_code error;
  // Without a FIFO named hold in the root there is no wait at all.
  if (hold.empty() || !fs::is_fifo(fs::symlink_status(hold, error)))
    return;
  // A blocking open would hang until a writer appears, with the pump not running; O_NONBLOCK
  // returns at once and leaves the waiting to poll.
  const int fd = ::open(hold.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return;
  // Until a whole line came, or every writer went; the program's windows
  // are kept drawn meanwhile.
  constexpr int PUMP_MS = 20;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, PUMP_MS);
    if (polled > 0 && (ready.revents & POLLIN)) {
      char c = 0;
      const ssize_t n = ::read(fd, &c, 1);
      // Reading single bytes leaves a further line in the FIFO for the next Hold, as long as a
      // writer keeps it open. A read of 0 means that no writer is left.
      if (n <= 0 || c == '\n')
        break;
    } else if (polled > 0 || polled < 0) {
      // A hang-up without data or a failed poll ends the wait; a timeout, where polled is 0, runs
      // the pump and polls again.
      break;
    } else if (hold_pump_) {
      hold_pump_();
    }
  }
  ::close(fd);
}

void WindowsSystem::Sleep(unsigned milliseconds) {
  // The given time is recorded but not waited for; the delay comes from Hold alone, so without the
  // FIFO this returns right away.
  Hold();
  Done("Sleep " + std::to_string(milliseconds), true);
}

void WindowsSystem::RecordWindow(const std::string &call, const std::string &what, const std::string &text) {
  // A pure journal entry, logged as a success, which puts window activity in sequence with the
  // system calls.
  Done(call + " " + Quoted(what) + " " + Quoted(text), true);
}
