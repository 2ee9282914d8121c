/*
 * Installs, removes, loads and unloads a driver under Windows NT, as a Windows 98 .SYS or as a
 * VxD, with all system access going through a WindowsSystem object. CreateDriverInstaller picks
 * the class for the running platform, and that class's constructor opens what it needs. Configure
 * must succeed next, because the four operations return 0 until it has. The base class holds the
 * names, the message text with its error and warning flags, and the registry work; the derived
 * classes supply the handle, the default image path and the operations. Results are 1 for success
 * and 0 for failure.
 */
#include "driver_installer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace win;

namespace {

constexpr int SERVICE_ERROR_NORMAL = 1;
constexpr int SERVICE_KERNEL_DRIVER = 1;

constexpr const char *CANNOT_OPEN_MANAGER = "Cannot open service control manager\n";
constexpr const char *CANNOT_OPEN_KEY = "Cannot open registry key\n";
constexpr const char *WIN98_LOAD_REFUSED =
    "Dynamic Loading of (SYS) driver not available for WIN 98.\nThis is a Windows 98 limitation. Please reboot the "
    "system.\nFor a reboot free installation on 98, use the -VXD option\n";
constexpr const char *WIN98_UNLOAD_REFUSED =
    "Dynamic unloading of (SYS)driver not available for WIN 98.\nThis is a Windows 98 limitation. Please reboot the "
    "system.\nFor a reboot free installation on 98, use the -VXD option\n";
constexpr const char *VXD_NOT_UNLOADED = "Could not unload driver, or driver was previously loaded.\n";

// Keeps at most size - 1 characters, as a buffer of that size would with its terminating NUL: a
// size of 8 leaves 7. The size must be at least 1, since 0 would wrap round and cut nothing.
std::string Cut(const std::string &text, std::size_t size) { return text.substr(0, size - 1); }

std::string SysPath(const std::string &file_name) { return "\\SystemRoot\\System32\\drivers\\" + file_name + ".SYS"; }

// Lowest byte first, whatever the host's byte order: 1 becomes 01 00 00 00.
std::vector<unsigned char> Number32(std::uint32_t value) {
  return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
          static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

bool WriteNumber(WindowsSystem &system, Handle key, const char *name, ValueType type, std::uint32_t value) {
  const auto bytes = Number32(value);
  return system.RegSetValue(key, name, type, bytes.data(), bytes.size());
}

bool WriteText(WindowsSystem &system, Handle key, const char *name, const std::string &text) {
  // The length counts the terminating NUL, which a registry string is expected to carry.
  return system.RegSetValue(key, name, ValueType::Sz, text.c_str(), text.size() + 1);
}

} // namespace

// --- the base -------------------------------------------------------------

void CDriverInstaller::OpenSystem() {
  ClearMessages();
  // Open is the derived class's own, so each derived constructor calls OpenSystem from its body;
  // during the base constructor the call could not reach the override.
  if (!Open())
    AddError(CANNOT_OPEN_MANAGER);
}

int CDriverInstaller::Configure(const std::string &name, const std::string &file_name, int start_type,
                                const std::string &image_path, int use_registry) {
  // Without a handle nothing is changed, so names from an earlier successful call stay in force.
  if (!system_handle_)
    return 0;
  use_registry_ = use_registry;
  start_type_ = start_type;
  // Dispatches to the derived class, which fills in a default image path when the given one is
  // empty.
  SetNames(name, file_name, image_path);
  configured_ = true;
  return 1;
}

void CDriverInstaller::Append(const std::string &text) {
  // Once the text is full, further messages are cut off, but the callers still set their flags.
  messages_ = Cut(messages_ + text, MESSAGES_SIZE);
}

void CDriverInstaller::AddError(const std::string &text) {
  Append(text);
  error_ = 1;
}

void CDriverInstaller::AddWarning(const std::string &text) {
  Append(text);
  warning_ = 1;
}

void CDriverInstaller::ClearMessages() {
  messages_.clear();
  error_ = 0;
  warning_ = 0;
}

void CDriverInstaller::SetNames(const std::string &name, const std::string &file_name, const std::string &image_path) {
  service_name_ = Cut(name, NAME_SIZE);
  file_name_ = Cut(file_name, NAME_SIZE);
  image_path_ = Cut(image_path, NAME_SIZE);
}

Handle CDriverInstaller::CreateKey(const std::string &key, const char *registry) {
  // Messages of an earlier operation go first, so the flags afterwards speak for this one alone.
  ClearMessages();
  bool existed = false;
  const Handle handle = system_.RegCreateKey(key, existed);
  if (!handle) {
    AddError(CANNOT_OPEN_KEY);
    return 0;
  }
  // An existing key is only a warning: the handle is still returned and the caller writes its
  // values over the old ones. The two pieces join into one line, such as "name already exists in
  // Win-95 registry".
  if (existed) {
    AddWarning(service_name_);
    AddWarning(std::string(" already exists in ") + registry + " registry\n");
  }
  return handle;
}

// Shared by Windows 98 and the registry route on NT. Both store the same four bytes for each
// number; only the value type differs, Binary on the one and Dword on the other. A null group
// leaves the Group value unwritten.
int CDriverInstaller::InstallServiceKey(const std::string &key, ValueType numbers, const char *group,
                                        const char *registry) {
  if (!Configured())
    return 0;
  const Handle handle = CreateKey(key, registry);
  if (!handle)
    return 0;
  WriteNumber(system_, handle, "Start", numbers, static_cast<std::uint32_t>(start_type_));
  WriteNumber(system_, handle, "Type", numbers, SERVICE_KERNEL_DRIVER);
  WriteNumber(system_, handle, "ErrorControl", numbers, SERVICE_ERROR_NORMAL);
  if (group)
    WriteText(system_, handle, "Group", group);
  WriteText(system_, handle, "ImagePath", image_path_);
  WriteText(system_, handle, "DisplayName", service_name_);
  system_.RegCloseKey(handle);
  return 1;
}

int CDriverInstaller::RemoveKey(const std::string &key, const char *registry) {
  if (!Configured())
    return 0;
  ClearMessages();
  if (system_.RegDeleteKey(key))
    return 1;
  AddError(service_name_);
  AddError(std::string(" does not exist in ") + registry + " registry\n");
  return 0;
}

// --- VxD ------------------------------------------------------------------

CVxdDriverInstaller::CVxdDriverInstaller(WindowsSystem &system) : CDriverInstaller(system) { OpenSystem(); }

CVxdDriverInstaller::~CVxdDriverInstaller() { Close(); }

int CVxdDriverInstaller::Open() {
  // A second open is refused, so the handle already held is not overwritten and lost.
  if (system_handle_)
    return 0;
  system_handle_ = system_.OpenVxdLoader();
  return system_handle_ ? 1 : 0;
}

int CVxdDriverInstaller::Close() {
  if (!system_handle_)
    return 0;
  system_.CloseHandle(system_handle_);
  // Zero marks the loader as closed, so closing again, as the destructor may, does nothing.
  system_handle_ = 0;
  return 1;
}

void CVxdDriverInstaller::SetNames(const std::string &name, const std::string &file_name,
                                   const std::string &image_path) {
  // The base runs first because the default path below is built from the already shortened
  // file_name_.
  CDriverInstaller::SetNames(name, file_name, image_path);
  if (!image_path_.empty())
    return;
  std::string dir = system_.GetSystemDirectory().value_or("");
  // The separator is added only where it is missing: C:\WINDOWS\SYSTEM and a file name of TEST
  // give C:\WINDOWS\SYSTEM\Vmm32\TEST.VXD.
  if (dir.empty() || dir.back() != '\\')
    dir += '\\';
  image_path_ = Cut(dir + "Vmm32\\" + file_name_ + ".VXD", NAME_SIZE);
}

int CVxdDriverInstaller::Install() {
  if (!Configured())
    return 0;
  const Handle key = CreateKey(VXD_KEY + service_name_, "Win-95");
  if (!key)
    return 0;
  // One zero byte, not the configured start type, which has no part in a VxD installation.
  const unsigned char start = 0;
  system_.RegSetValue(key, "Start", ValueType::Binary, &start, 1);
  WriteText(system_, key, "StaticVxD", "*" + file_name_);
  system_.RegCloseKey(key);
  return 1;
}

int CVxdDriverInstaller::Remove() { return RemoveKey(VXD_KEY + service_name_, "Win-95"); }

int CVxdDriverInstaller::Load() {
  if (!Configured() || !system_handle_)
    return 0;
  return system_.VxdLoaderRequest(system_handle_, VXDLDR_LOAD, image_path_.c_str(), image_path_.size() + 1) ? 1 : 0;
}

int CVxdDriverInstaller::Unload() {
  if (!Configured() || !system_handle_)
    return 0;
  // The loader counts loads: one unload per load until it refuses.
  unsigned char request[VXD_UNLOAD_RECORD_SIZE] = {};
  // The record begins with four bytes of -1, which select the device by the name that follows
  // them.
  const std::int32_t by_name = -1;
  std::memcpy(request, &by_name, sizeof by_name);
  // One byte less than the field, so the zero-filled record always leaves a NUL after the name.
  std::string device = file_name_.substr(0, VXD_UNLOAD_NAME_SIZE - 1);
  // Only a to z are changed, so the result does not depend on the locale.
  std::transform(device.begin(), device.end(), device.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  std::memcpy(request + 4, device.data(), device.size());
  int unloaded = 0;
  // A driver loaded three times takes three successful requests and a refused fourth, leaving
  // unloaded at 3. The cap is tested first, so a loader that never refuses cannot keep the loop
  // going.
  while (unloaded < MAX_UNLOADS && system_.VxdLoaderRequest(system_handle_, VXDLDR_UNLOAD, request, sizeof request))
    ++unloaded;
  if (unloaded == 0)
    AddWarning(VXD_NOT_UNLOADED);
  // Still loaded after every request: its caller is told why.
  if (unloaded == MAX_UNLOADS)
    system_.SetLastError(ERROR_BUSY);
  // Success needs at least one unload and then a refusal; reaching the cap counts as failure.
  return unloaded > 0 && unloaded < MAX_UNLOADS ? 1 : 0;
}

// --- Windows 98 .SYS ------------------------------------------------------

CWin98DriverInstaller::CWin98DriverInstaller(WindowsSystem &system) : CDriverInstaller(system) { OpenSystem(); }

int CWin98DriverInstaller::Open() {
  // Nothing to open: the registry is always there.
  system_handle_ = 1;
  return 1;
}

int CWin98DriverInstaller::Close() { return 1; }

void CWin98DriverInstaller::SetNames(const std::string &name, const std::string &file_name,
                                     const std::string &image_path) {
  CDriverInstaller::SetNames(name, file_name, image_path);
  if (image_path_.empty())
    image_path_ = Cut(SysPath(file_name_), NAME_SIZE);
}

int CWin98DriverInstaller::Install() {
  return InstallServiceKey(SERVICES_KEY + service_name_, ValueType::Binary, nullptr, "Win-98");
}

int CWin98DriverInstaller::Remove() { return RemoveKey(SERVICES_KEY + service_name_, "Win-98"); }

int CWin98DriverInstaller::Load() {
  if (!Configured())
    return 0;
  // A warning, not an error, though the result is 0: the caller tells this refusal from a fault by
  // the flags.
  AddWarning(WIN98_LOAD_REFUSED);
  return 0;
}

int CWin98DriverInstaller::Unload() {
  if (!Configured())
    return 0;
  AddWarning(WIN98_UNLOAD_REFUSED);
  return 0;
}

// --- NT -------------------------------------------------------------------

CNtDriverInstaller::CNtDriverInstaller(WindowsSystem &system) : CDriverInstaller(system) { OpenSystem(); }

CNtDriverInstaller::~CNtDriverInstaller() { Close(); }

int CNtDriverInstaller::Open() {
  system_handle_ = system_.OpenSCManager();
  return system_handle_ ? 1 : 0;
}

int CNtDriverInstaller::Close() {
  if (!system_handle_)
    return 0;
  system_.CloseServiceHandle(system_handle_);
  system_handle_ = 0;
  return 1;
}

void CNtDriverInstaller::SetNames(const std::string &name, const std::string &file_name,
                                  const std::string &image_path) {
  CDriverInstaller::SetNames(name, file_name, image_path);
  if (image_path_.empty())
    image_path_ = Cut(SysPath(file_name_), NAME_SIZE);
}

int CNtDriverInstaller::Install() {
  if (!Configured())
    return 0;
  // The registry route is chosen before the handle is tested, as it does not use the service
  // manager.
  if (use_registry_)
    return RegistryInstall();
  if (!system_handle_)
    return 0;
  const Handle service =
      system_.CreateService(system_handle_, service_name_, service_name_, static_cast<unsigned>(start_type_), image_path_);
  if (!service)
    return 0;
  // Closes only this handle; the service itself stays registered.
  system_.CloseServiceHandle(service);
  return 1;
}

int CNtDriverInstaller::Remove() {
  if (!Configured())
    return 0;
  if (use_registry_)
    return RegistryRemove();
  const Handle service = system_.OpenService(system_handle_, service_name_);
  if (!service)
    return 0;
  // A service already marked for deletion counts as removed, since Windows drops it once its last
  // handle is closed. The error code is read before the close below, which could replace it.
  const bool deleted =
      system_.DeleteService(service) || system_.GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
  system_.CloseServiceHandle(service);
  return deleted ? 1 : 0;
}

int CNtDriverInstaller::Load() {
  if (!Configured() || !system_handle_)
    return 0;
  const Handle service = system_.OpenService(system_handle_, service_name_);
  if (!service)
    return 0;
  const bool started = system_.StartService(service);
  system_.CloseServiceHandle(service);
  return started ? 1 : 0;
}

int CNtDriverInstaller::Unload() {
  if (!Configured())
    return 0;
  const Handle service = system_.OpenService(system_handle_, service_name_);
  if (!service)
    return 0;
  ServiceState state = ServiceState::Running;
  const bool accepted = system_.StopService(service, state);
  // A service that was not running counts as stopped. An accepted request counts only if the state
  // reported back is Stopped, so a pending stop gives 0.
  const bool stopped = accepted ? state == ServiceState::Stopped : system_.GetLastError() == ERROR_SERVICE_NOT_ACTIVE;
  // Nobody waits for a stop that is still pending: it has timed out.
  if (accepted && !stopped)
    system_.SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
  system_.CloseServiceHandle(service);
  return stopped ? 1 : 0;
}

int CNtDriverInstaller::RegistryInstall() {
  return InstallServiceKey(SERVICES_KEY + service_name_, ValueType::Dword, "Extended Base", "Win-NT");
}

int CNtDriverInstaller::RegistryRemove() { return RemoveKey(SERVICES_KEY + service_name_, "Win-NT"); }

// --- the factory ----------------------------------------------------------

std::unique_ptr<CDriverInstaller> CreateDriverInstaller(WindowsSystem &system, int vxd_mode) {
  const auto version = system.GetVersion();
  if (!version)
    return nullptr;
  switch (version->platform) {
  case Platform::NT:
    // VxDs do not exist on NT, so asking for one yields no installer; callers must be ready for a
    // null pointer.
    if (vxd_mode)
      return nullptr;
    return std::make_unique<CNtDriverInstaller>(system);
  case Platform::Windows9x:
    // Version 4.0 is Windows 95, which gets the VxD whatever the mode. Version 4.10 gets the .SYS
    // installer with vxd_mode 0 and the VxD one otherwise.
    if ((version->major == 4 && version->minor == 0) || vxd_mode)
      return std::make_unique<CVxdDriverInstaller>(system);
    return std::make_unique<CWin98DriverInstaller>(system);
  case Platform::Other:
    break;
  }
  return nullptr;
}
