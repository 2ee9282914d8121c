#pragma once

// What the uninstaller asks of Windows, answered by a simulated Windows system
// kept as plain files under a root folder, so that the program runs (and is
// tested) on Linux. Nothing outside the root is ever read or written: Windows
// paths with "." or ".." parts are refused and symbolic links are never
// followed. Every call is appended to the root's journal with its result.
//
// The root (README.md, "The uninstaller on a simulated Windows"):
//   version            key=value lines: platform (9x or nt), major, minor, windir
//   c/ ...             the files of drive C: (one folder per drive letter);
//                      names are looked up without regard to case
//   registry/HKEY_LOCAL_MACHINE/...   one folder per key; a value is the file
//                      "<name>.<type>" (REG_SZ, REG_EXPAND_SZ, REG_BINARY or
//                      REG_DWORD) holding the value's bytes as written
//   services/<name>    the service control manager's state of the service
//                      whose key is Services\<name>: state (running or
//                      stopped), stop (accept, refuse or pending),
//                      marked_for_deletion (0 or 1); no file: stopped. The
//                      manager opens only when the folder exists (NT).
//   vxd/<DEVICE>       load count of a dynamically loaded VxD; the VxD loader
//                      opens only when the folder exists (Windows 95/98)
//   journal            one line per call: "Call args -> ok|failed <error>"
//   hold               optional named pipe: each wait and each file deletion
//                      first reads one line from it, so that a test can look
//                      at the windows between the steps of a removal

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace win {

// System error codes, as Windows numbers them.
enum Error : unsigned {
  NO_ERROR = 0,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_BUSY = 170,
  ERROR_INVALID_SERVICE_CONTROL = 1052,
  ERROR_SERVICE_REQUEST_TIMEOUT = 1053,
  ERROR_SERVICE_ALREADY_RUNNING = 1056,
  ERROR_SERVICE_DOES_NOT_EXIST = 1060,
  ERROR_SERVICE_NOT_ACTIVE = 1062,
  ERROR_SERVICE_MARKED_FOR_DELETE = 1072,
  ERROR_SERVICE_EXISTS = 1073,
};

// The system's words for one of its error codes.
const char *ErrorText(unsigned error);

enum class Platform { Windows9x, NT, Other };

struct Version {
  Platform platform;
  unsigned major;
  unsigned minor;
};

enum class ValueType { Sz, ExpandSz, Binary, Dword };

enum class ServiceState : unsigned { Stopped = 1, StopPending = 3, Running = 4 };

// Where the keys of services and of static VxDs live under HKEY_LOCAL_MACHINE.
constexpr const char *SERVICES_KEY = "System\\CurrentControlSet\\Services\\";
constexpr const char *VXD_KEY = "System\\CurrentControlSet\\Services\\VxD\\";

// Requests of the VxD loader device.
constexpr unsigned VXDLDR_LOAD = 1;
constexpr unsigned VXDLDR_UNLOAD = 2;
// The unload request's record: a 32-bit device number (-1: by name) and the
// device name, zero-terminated.
constexpr std::size_t VXD_UNLOAD_NAME_SIZE = 256;
constexpr std::size_t VXD_UNLOAD_RECORD_SIZE = 4 + VXD_UNLOAD_NAME_SIZE;

// Flags of the shell's file operation.
constexpr unsigned FOF_NOCONFIRMATION = 0x0010;
constexpr unsigned FOF_NOERRORUI = 0x0400;
constexpr unsigned FOF_NOCONFIRMMKDIR = 0x0200;
constexpr unsigned FOF_NOCOPYSECURITYATTRIBS = 0x0800;

using Handle = std::uint32_t; // 0: none

} // namespace win

class WindowsSystem {
public:
  // An empty root is no root: the version query fails.
  explicit WindowsSystem(const std::filesystem::path &root);

  // The root named by VRX_WINDOWS_ROOT; empty when unset.
  static std::filesystem::path RootFromEnvironment();

  // The error of the last call that failed; calls that succeed leave it.
  unsigned GetLastError() const { return last_error_; }
  void SetLastError(unsigned error) { last_error_ = error; }

  std::optional<win::Version> GetVersion();
  std::optional<std::string> GetWindowsDirectory();
  std::optional<std::string> GetSystemDirectory();

  // The registry under HKEY_LOCAL_MACHINE; `path` is relative to it.
  win::Handle RegCreateKey(const std::string &path, bool &existed);
  win::Handle RegOpenKey(const std::string &path);
  bool RegSetValue(win::Handle key, const std::string &name, win::ValueType type, const void *data,
                   std::size_t size);
  bool RegCloseKey(win::Handle key);
  bool RegDeleteKey(const std::string &path);

  // The service control manager; services are the keys under
  // System\CurrentControlSet\Services.
  win::Handle OpenSCManager();
  win::Handle CreateService(win::Handle manager, const std::string &name, const std::string &display_name,
                            unsigned start_type, const std::string &image_path);
  win::Handle OpenService(win::Handle manager, const std::string &name);
  bool StartService(win::Handle service);
  // The state that the stop request left.
  bool StopService(win::Handle service, win::ServiceState &state);
  bool DeleteService(win::Handle service);
  bool CloseServiceHandle(win::Handle handle);

  // The VxD loader device "\\.\VXDLDR".
  win::Handle OpenVxdLoader();
  bool VxdLoaderRequest(win::Handle loader, unsigned request, const void *input, std::size_t size);
  bool CloseHandle(win::Handle handle);

  // Opens a file for reading and closes it at once.
  bool CanReadFile(const std::string &path);
  // The shell's delete: `list` holds paths, each ended by a zero, and one
  // more zero. 0 when every file went, else the error of the first that did
  // not. Folders are never deleted.
  unsigned ShellDeleteFiles(const std::string &list, unsigned flags);

  // The system's clock is simulated: a wait only goes into the journal
  // (after the root's hold, when it has one).
  void Sleep(unsigned milliseconds);
  // Called again and again while the root's hold keeps a step.
  void SetHoldPump(std::function<void()> pump) { hold_pump_ = std::move(pump); }

  // What the program shows in its windows, journaled in order with the calls.
  void RecordWindow(const std::string &call, const std::string &what, const std::string &text);

private:
  struct Object {
    enum Kind { Key, Manager, Service, VxdLoader } kind;
    std::filesystem::path host; // key or service key folder
    std::string name;           // service name
  };

  struct Lookup {
    std::filesystem::path host;
    unsigned error = win::NO_ERROR; // FILE_NOT_FOUND: `host` is where it would be
  };

  struct VersionFile {
    win::Version version;
    std::string windir;
  };

  std::optional<VersionFile> ReadVersionFile() const;
  std::optional<std::filesystem::path> ImageFile(const std::filesystem::path &key);
  win::Handle Add(Object object);
  const Object *Find(win::Handle handle, Object::Kind kind);
  Lookup Resolve(const std::filesystem::path &base, const std::string &windows_path, bool files) const;
  Lookup ResolveFile(const std::string &windows_path);
  Lookup ResolveKey(const std::string &path) const;
  std::optional<std::filesystem::path> ServiceFile(const std::filesystem::path &key) const;
  std::map<std::string, std::string> ServiceRecord(const std::filesystem::path &key) const;
  void WriteServiceRecord(const std::filesystem::path &key, const std::map<std::string, std::string> &record);
  void RemoveService(const std::filesystem::path &key);
  bool InUse(const std::filesystem::path &file);
  bool Fail(unsigned error) {
    last_error_ = error;
    return false;
  }
  void Hold();
  void Journal(const std::string &line);
  bool Done(const std::string &call, bool ok, const std::string &detail = {});

  std::filesystem::path root_;
  std::function<void()> hold_pump_;
  unsigned last_error_ = win::NO_ERROR;
  win::Handle next_handle_ = 1;
  std::map<win::Handle, Object> objects_;
};
