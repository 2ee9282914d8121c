#include "uninstall_logic.h"

#include "driver_installer.h"

#include <array>
#include <cstdio>

using namespace win;

const char *const OsNames[] = {"None Detected", "Windows 95", "Windows 98", "Windows NT 4.0", "Windows 2000",
                               "Windows XP"};

namespace {

constexpr const char *SUPPORT_ADDRESS = "support@tarnwell.example";
const std::string UNSUPPORTED_TEXT =
    std::string("This program will not run on your operating system.  Contact ") + SUPPORT_ADDRESS + " for help.";
const std::string NOT_INSTALLED_TEXT =
    std::string("VRXLIB is either not currently installed, or you do not have access to delete the system files.  "
                "Contact your administrator or ") +
    SUPPORT_ADDRESS + " for more help.";
constexpr const char *DIALOG_TEXT =
    "Tarnwell Corporation Halcora (VRXLIB) UnInstall\n\nYou are about to unregister and delete the VRXLIB system "
    "files.  This program will not delete the developer files that might have been installed on your system - those "
    "are to be deleted manually.  \n\nWARNING:  You will not be able to run any VRXLIB-based application on this "
    "system after the uninstall.";
constexpr const char *TITLE_FORMAT = " VRX Halcora UnInstaller v1.0";

constexpr int AUTOMATIC_START = 2;
// Waits for a driver to go before its registration is removed.
constexpr unsigned UNLOAD_WAIT_MS = 1000;
// No confirmation, no error dialogs, no confirmation to create folders, no
// copying of security attributes; without undo, so nothing is kept.
constexpr unsigned DELETE_FLAGS = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR | FOF_NOCOPYSECURITYATTRIBS;

struct OsRow {
  OsCode code;
  Platform platform;
  bool (*matches)(unsigned major, unsigned minor);
};

constexpr std::array<OsRow, 5> OS_TABLE{{
    {OS_WIN95, Platform::Windows9x, [](unsigned major, unsigned minor) { return major == 4 && minor == 0; }},
    {OS_WIN98, Platform::Windows9x, [](unsigned major, unsigned minor) { return major == 4 && minor != 0; }},
    {OS_WINNT4, Platform::NT, [](unsigned major, unsigned) { return major == 4; }},
    {OS_WIN2000, Platform::NT, [](unsigned major, unsigned minor) { return major == 5 && minor == 0; }},
    {OS_WINXP, Platform::NT, [](unsigned major, unsigned minor) { return major == 5 && minor != 0; }},
}};

// A driver that is already stopped, unloaded or gone needs nothing more.
bool AlreadyGone(unsigned error) { return error == ERROR_SERVICE_DOES_NOT_EXIST || error == ERROR_FILE_NOT_FOUND; }

} // namespace

struct UnInstall::Driver {
  const char *progress;
  const char *service;
  const char *file_name;
  const std::string &path;
};

// What became of one driver: the texts of its failures; its file is kept
// when it could not be stopped or unregistered, so that a later run still
// finds it installed and finishes the removal.
struct UnInstall::Outcome {
  std::string failures;
  bool keep_file = false;
};

OsCode DetectOs(WindowsSystem &system) {
  const auto version = system.GetVersion();
  if (!version)
    return OS_NONE;
  for (const OsRow &row : OS_TABLE)
    if (row.platform == version->platform && row.matches(version->major, version->minor))
      return row.code;
  return OS_NONE;
}

const char *UnInstall::Text() { return DIALOG_TEXT; }

void UnInstall::Box(RemovalWindows &windows, const char *caption, const std::string &text) {
  system_.RecordWindow("MessageBox", caption, text);
  windows.MessageBox(caption, text);
}

void UnInstall::Progress(RemovalWindows &windows, const char *text) {
  system_.RecordWindow("SetDlgItemText", "progress", text);
  windows.SetProgress(text);
}

// The terminal that started the program learns why it ended, also when no
// one sees the box.
int UnInstall::Refuse(RemovalWindows &windows, const std::string &text, int exit_code) {
  std::fprintf(stderr, "vrx-uninstall: %s\n", text.c_str());
  Box(windows, "Error", text);
  return exit_code;
}

int UnInstall::Start(RemovalWindows &windows) {
  os_ = DetectOs(system_);
  if (os_ == OS_NONE) {
    return Refuse(windows, UNSUPPORTED_TEXT, EXIT_UNSUPPORTED_SYSTEM);
  }
  const bool vxds = os_ == OS_WIN95 || os_ == OS_WIN98;
  vxd_mode_ = vxds ? 1 : 0;
  // A path that does not fit its buffer names another file once cut: it
  // counts as a file that is not there.
  const std::string windir = system_.GetWindowsDirectory().value_or("");
  const std::string driver_dir = windir + (vxds ? "\\system\\vmm32" : "\\system32\\drivers");
  windriver_file_ = driver_dir + (vxds ? "\\windrvr.vxd" : "\\windrvr.sys");
  plugin_file_ = driver_dir + (vxds ? "\\vrxlibkp.vxd" : "\\vrxlibkp.sys");
  // A driver whose file and registration are both gone was removed by a run
  // that failed part way: the rest is still to be done.
  int missing = 0;
  int removed = 0;
  for (const Driver &driver : Drivers()) {
    if (windir.empty() || driver.path.size() >= PATH_SIZE)
      ++missing;
    else if (!system_.CanReadFile(driver.path))
      ++(Registered(driver) ? missing : removed);
  }
  if (missing > 0 || removed == 2) {
    return Refuse(windows, NOT_INSTALLED_TEXT, EXIT_NOT_INSTALLED);
  }
  title_ = OsNames[os_] + std::string(TITLE_FORMAT);
  return 0;
}

std::array<UnInstall::Driver, 2> UnInstall::Drivers() const {
  return {{{"Unregistering WinDriver...", "WinDriver", "windrvr", windriver_file_},
           {"Unregistering vrxlibkp...", "vrxlibkp", "vrxlibkp", plugin_file_}}};
}

bool UnInstall::Registered(const Driver &driver) {
  const std::string key = std::string(vxd_mode_ ? VXD_KEY : SERVICES_KEY) + driver.service;
  const Handle handle = system_.RegOpenKey(key);
  if (handle)
    system_.RegCloseKey(handle);
  return handle != 0;
}

std::string UnInstall::Failure(const char *what, const std::string &name) const {
  const unsigned error = system_.GetLastError();
  return std::string("Could not ") + what + " " + name + " (error " + std::to_string(error) + ": " + ErrorText(error) +
         ")\n";
}

// Unload, wait, remove. Results that say the driver is already stopped,
// marked for deletion or gone count as done.
UnInstall::Outcome UnInstall::RemoveDriver(const Driver &driver) {
  const auto installer = CreateDriverInstaller(system_, vxd_mode_);
  if (!installer)
    return {};
  if (!installer->Configure(driver.service, driver.file_name, AUTOMATIC_START, driver.path, 0))
    return {installer->Messages() + Failure("unregister", driver.service), true};
  Outcome outcome;
  system_.SetLastError(NO_ERROR);
  if (!installer->Unload() && !AlreadyGone(system_.GetLastError()))
    outcome = {installer->Messages() + Failure("stop", driver.service), true};
  system_.Sleep(UNLOAD_WAIT_MS);
  system_.SetLastError(NO_ERROR);
  if (!installer->Remove() && !AlreadyGone(system_.GetLastError()))
    outcome = {outcome.failures + installer->Messages() + Failure("unregister", driver.service), true};
  return outcome;
}

std::string UnInstall::DeleteFile(const std::string &path) {
  const unsigned result = system_.ShellDeleteFiles(path + std::string(2, '\0'), DELETE_FLAGS);
  if (result == NO_ERROR || result == ERROR_FILE_NOT_FOUND)
    return {};
  system_.SetLastError(result);
  return Failure("delete", path);
}

int UnInstall::Remove(RemovalWindows &windows) {
  windows.HideMain();
  windows.ShowProgress();
  const auto drivers = Drivers();
  std::array<Outcome, drivers.size()> outcomes;
  std::string failures;
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    Progress(windows, drivers[i].progress);
    outcomes[i] = RemoveDriver(drivers[i]);
    failures += outcomes[i].failures;
  }
  Progress(windows, "Deleting files...");
  for (std::size_t i = 0; i < drivers.size(); ++i)
    failures += outcomes[i].keep_file ? "Kept " + drivers[i].path + "; run the uninstaller again to finish.\n"
                                      : DeleteFile(drivers[i].path);
  windows.HideProgress();
  if (!failures.empty()) {
    failures.pop_back(); // no empty line at the end of the box
    Box(windows, "Error", failures);
    return EXIT_NOT_REMOVED;
  }
  Box(windows, "Notice", "VRXLIB Removed!");
  return 0;
}
