/*
 * Runs the simulated system through its public calls and checks three things after them: the
 * result, the error left in GetLastError, and what changed on disk. WindowsRoot supplies a root
 * folder, empty or made from a named template such as "xp" or "98", and a WindowsSystem is then
 * opened on it. Tests change the root's files directly, sometimes while the system is open, to set
 * up a state and then see the next call react to it. Refusals matter as much as successes: several
 * tests confirm that a refused call left its target in place.
 */
#include "windows_system.h"

#include "windows_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace win;

const std::string WINDRIVER_SYS = "C:\\WINDOWS\\system32\\drivers\\windrvr.sys";
// The same text as win::SERVICES_KEY, but a std::string, so that the tests can append key names
// with +.
const std::string SERVICES = "System\\CurrentControlSet\\Services\\";

// Builds the fixed 260-byte unload request: bytes 0 to 3 hold -1 (look up by name), the name
// starts at byte 4, and the rest stays zero. "WINDRVR" fills bytes 4 to 10 and byte 11 ends it.
// The name must be shorter than 256 bytes, or no terminating zero remains.
std::string Unload(const std::string &device) {
  std::string record(VXD_UNLOAD_RECORD_SIZE, '\0');
  const std::int32_t by_name = -1;
  std::memcpy(record.data(), &by_name, sizeof by_name);
  record.replace(4, device.size(), device);
  return record;
}

// Makes a list of one path: the first zero ends the path, the second ends the list. The zeros come
// from a counted string because a literal would be cut at its first zero.
std::string List(const std::string &path) { return path + std::string(2, '\0'); }

TEST(WindowsVersion, ComesFromTheVersionFileOnly) {
  struct Case {
    const char *version_file; // nullptr: none
    // Without a value, GetVersion must return nothing, and the two numbers below are not looked
    // at.
    std::optional<Platform> platform;
    unsigned major, minor;
  } cases[] = {
      {"platform=nt\nmajor=5\nminor=1\nwindir=C:\\WINDOWS\n", Platform::NT, 5, 1},
      {"platform=9x\r\nmajor=4\r\nminor=10\r\nwindir=C:\\WINDOWS\r\n", Platform::Windows9x, 4, 10},
      {"platform=win32s\nmajor=3\nminor=1\nwindir=C:\\WINDOWS\n", Platform::Other, 3, 1},
      {nullptr, std::nullopt, 0, 0},
      {"platform=nt\nmajor=5\nwindir=C:\\WINDOWS\n", std::nullopt, 0, 0},
      {"platform=nt\nmajor=5\nminor=x\nwindir=C:\\WINDOWS\n", std::nullopt, 0, 0},
      {"platform=nt\nmajor=5\nminor=1\nwindir=C:\\WINDOWS\\..\\..\n", std::nullopt, 0, 0},
      {"platform=nt\nmajor=5\nminor=1\nwindir=WINDOWS\n", std::nullopt, 0, 0},
  };
  for (const Case &c : cases) {
    WindowsRoot root;
    // A null entry leaves the root without a version file, which is not the same as a file with
    // bad content.
    if (c.version_file)
      root.Write("version", c.version_file);
    WindowsSystem system(root.root());
    const auto version = system.GetVersion();
    SCOPED_TRACE(c.version_file ? c.version_file : "no version file");
    // ASSERT rather than EXPECT, since the lines below dereference both optionals and would be
    // invalid if only one held a value.
    ASSERT_EQ(version.has_value(), c.platform.has_value());
    if (!version)
      continue;
    EXPECT_EQ(version->platform, *c.platform);
    EXPECT_EQ(version->major, c.major);
    EXPECT_EQ(version->minor, c.minor);
  }
  // The braces matter: with round ones this would declare a function taking a function, not an
  // object with an empty root.
  WindowsSystem no_root{fs::path()};
  EXPECT_FALSE(no_root.GetVersion());
  EXPECT_FALSE(no_root.GetWindowsDirectory());
}

TEST(WindowsVersion, SystemDirectoryOfEachFamily) {
  WindowsRoot nt("nt4"), nine("95");
  WindowsSystem nt_system(nt.root()), nine_system(nine.root());
  // Comparing the optional directly with text also covers failure: an empty optional equals no
  // string, so the check fails without a dereference.
  EXPECT_EQ(nt_system.GetWindowsDirectory(), "C:\\WINNT");
  EXPECT_EQ(nt_system.GetSystemDirectory(), "C:\\WINNT\\System32");
  EXPECT_EQ(nine_system.GetSystemDirectory(), "C:\\WINDOWS\\SYSTEM");
}

TEST(WindowsFiles, NamesIgnoreCaseAndNothingLeavesTheRoot) {
  WindowsRoot root("xp");
  // One link stands in for a file and one for a folder, so both the last part of a path and a part
  // in its middle are tried.
  fs::create_symlink(root.outside() / "windrvr.sys", root / "c/WINDOWS/system32/drivers/escape.sys");
  fs::create_directory_symlink(root.outside(), root / "c/WINDOWS/linked");
  // Taken before any call, so that the comparison at the end shows whether one of them reached
  // through a link.
  const std::string outside = WindowsRoot::Snapshot(root.outside());
  WindowsSystem system(root.root());

  EXPECT_TRUE(system.CanReadFile("c:\\windows\\SYSTEM32\\Drivers\\WINDRVR.SYS"));
  // Forward slashes and doubled separators are accepted as well.
  EXPECT_TRUE(system.CanReadFile("C:/WINDOWS//system32/drivers/windrvr.sys"));
  struct Case {
    std::string path;
    // The error tells the refusals apart: a malformed path (dot parts, no drive) gives 87, a link
    // or a folder gives 5, and a well-formed path to nothing gives 2.
    unsigned error;
  } refused[] = {
      {"C:\\WINDOWS\\system32\\drivers\\missing.sys", ERROR_FILE_NOT_FOUND},
      {"C:\\WINDOWS\\system32\\drivers\\escape.sys", ERROR_ACCESS_DENIED},
      {"C:\\WINDOWS\\linked\\windrvr.sys", ERROR_ACCESS_DENIED},
      {"C:\\WINDOWS\\..\\..\\outside\\windrvr.sys", ERROR_INVALID_PARAMETER},
      {"C:\\WINDOWS\\.\\WIN.INI", ERROR_INVALID_PARAMETER},
      {"WINDOWS\\WIN.INI", ERROR_INVALID_PARAMETER},
      {"C:\\WINDOWS\\system32", ERROR_ACCESS_DENIED},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(system.CanReadFile(c.path));
    EXPECT_EQ(system.GetLastError(), c.error);
    // Deleting must be refused for the same reason as reading, so a path cannot pass one check and
    // fail the other.
    EXPECT_EQ(system.ShellDeleteFiles(List(c.path), 0), c.error);
  }
  EXPECT_EQ(WindowsRoot::Snapshot(root.outside()), outside);
  // The link itself must survive too, not just the file it points to.
  EXPECT_TRUE(root.Exists("c/WINDOWS/system32/drivers/escape.sys"));
}

TEST(WindowsFiles, ShellDeleteTakesAZeroEndedListAndSparesRunningDrivers) {
  WindowsRoot root("xp");
  WindowsSystem system(root.root());
  // The literal converts to a string without its terminator, so the list holds no zero at all and
  // is refused before WIN.INI is touched.
  EXPECT_EQ(system.ShellDeleteFiles("C:\\WINDOWS\\WIN.INI", 0), ERROR_INVALID_PARAMETER) << "no terminating zeros";
  // 0x0E10 is the four FOF_ flags together: 0x0010 + 0x0200 + 0x0400 + 0x0800.
  EXPECT_EQ(system.ShellDeleteFiles(List(WINDRIVER_SYS), 0x0E10), ERROR_SHARING_VIOLATION) << "the service runs";
  // Rewriting the record behind the open system is enough to release the file, so the state has to
  // be read from disk at each call, not remembered.
  root.Write("services/WinDriver", "state=stopped\n");
  // The first path is made a std::string before '\0' is added; adding a char to a bare literal
  // would only move the pointer.
  const std::string two = std::string("C:\\WINDOWS\\WIN.INI") + '\0' + WINDRIVER_SYS + std::string(2, '\0');
  EXPECT_EQ(system.ShellDeleteFiles(two, 0x0E10), NO_ERROR);
  EXPECT_FALSE(root.Exists("c/WINDOWS/WIN.INI"));
  EXPECT_FALSE(root.Exists("c/WINDOWS/system32/drivers/windrvr.sys"));
  EXPECT_EQ(root.Journal().back(),
            "SHFileOperation delete \"C:\\WINDOWS\\WIN.INI\" \"" + WINDRIVER_SYS + "\" flags=0x0e10 -> ok");
}

TEST(WindowsRegistry, KeysAreFoldersAndValuesTypedFiles) {
  WindowsRoot root("nt4");
  WindowsSystem system(root.root());
  // Starts as true so that the check below proves the call wrote false into it.
  bool existed = true;
  // Neither "New" nor "Sub" is there yet: one call creates the missing parent along with the key.
  const Handle key = system.RegCreateKey(SERVICES + "New\\Sub", existed);
  ASSERT_NE(key, 0u);
  EXPECT_FALSE(existed);
  // The number 2 as a 32-bit little-endian value; the registry keeps these bytes as they are
  // given.
  const unsigned char bytes[] = {2, 0, 0, 0};
  EXPECT_TRUE(system.RegSetValue(key, "Start", ValueType::Binary, bytes, 4));
  // Value names ignore case and a name has one value, so writing "start" as a DWORD must remove
  // the file Start.REG_BINARY. Otherwise two files would claim the same value.
  EXPECT_TRUE(system.RegSetValue(key, "start", ValueType::Dword, bytes, 4)) << "replaces, whatever its type";
  EXPECT_FALSE(root.Exists("registry/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services/New/Sub/Start.REG_BINARY"));
  // The length is given because the expected bytes contain zeros, at which a plain literal would
  // end.
  EXPECT_EQ(root.Read("registry/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services/New/Sub/start.REG_DWORD"),
            std::string("\2\0\0\0", 4));
  // A value name becomes part of a file name, so one with a slash is refused.
  EXPECT_FALSE(system.RegSetValue(key, "a/b", ValueType::Sz, "x", 2));
  EXPECT_TRUE(system.RegCloseKey(key));
  EXPECT_FALSE(system.RegSetValue(key, "Start", ValueType::Dword, bytes, 4));
  EXPECT_EQ(system.GetLastError(), ERROR_INVALID_HANDLE);

  // Existing keys are found without regard to case, and this time the flag has to change from
  // false to true.
  EXPECT_NE(system.RegCreateKey(SERVICES + "WINDRIVER", existed), 0u);
  EXPECT_TRUE(existed);
  // NT deletes keys without subkeys only.
  EXPECT_FALSE(system.RegDeleteKey(SERVICES + "new"));
  EXPECT_EQ(system.GetLastError(), ERROR_ACCESS_DENIED);
  // The subkey goes first; only then can its parent, refused above, be deleted.
  EXPECT_TRUE(system.RegDeleteKey(SERVICES + "new\\sub"));
  EXPECT_TRUE(system.RegDeleteKey(SERVICES + "new"));
  EXPECT_FALSE(system.RegDeleteKey(SERVICES + "new"));
  EXPECT_EQ(system.GetLastError(), ERROR_FILE_NOT_FOUND);
  // A lone backslash names no key below HKEY_LOCAL_MACHINE, only the top itself, which must not be
  // deletable.
  EXPECT_FALSE(system.RegDeleteKey("\\"));
  EXPECT_EQ(system.GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::exists(root / "registry/HKEY_LOCAL_MACHINE/System"));
  EXPECT_FALSE(system.RegDeleteKey(SERVICES + "..\\.."));
  EXPECT_EQ(system.GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(WindowsRegistry, NinetyFiveDeletesAWholeTree) {
  WindowsRoot root("95");
  WindowsSystem system(root.root());
  // One call removes the key with whatever lies under it, where the NT root demands that subkeys
  // go first.
  EXPECT_TRUE(system.RegDeleteKey(SERVICES + "VxD"));
  EXPECT_FALSE(fs::exists(root.Service("VxD")));
}

TEST(WindowsServices, StopDeleteAndTheMarkForDeletion) {
  WindowsRoot root("xp");
  WindowsSystem system(root.root());
  const Handle manager = system.OpenSCManager();
  ASSERT_NE(manager, 0u);
  EXPECT_EQ(system.OpenService(manager, "NoSuch"), 0u);
  EXPECT_EQ(system.GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

  // A running service is only marked; it goes when it stops.
  const Handle service = system.OpenService(manager, "windriver");
  ASSERT_NE(service, 0u);
  EXPECT_TRUE(system.DeleteService(service));
  EXPECT_TRUE(fs::exists(root.Service("WinDriver")));
  EXPECT_FALSE(system.DeleteService(service));
  EXPECT_EQ(system.GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  // The mark also blocks a new start, and is reported ahead of the fact that the service is still
  // running.
  EXPECT_FALSE(system.StartService(service));
  EXPECT_EQ(system.GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  ServiceState state{};
  // Stopping completes the postponed deletion: the key folder and the service's record both
  // disappear during this call.
  EXPECT_TRUE(system.StopService(service, state));
  EXPECT_EQ(state, ServiceState::Stopped);
  EXPECT_FALSE(fs::exists(root.Service("WinDriver")));
  EXPECT_FALSE(root.Exists("services/WinDriver"));
  // The handle outlives the service and still has to be closed.
  EXPECT_TRUE(system.CloseServiceHandle(service));

  // A stopped one goes at once.
  const Handle plugin = system.OpenService(manager, "vrxlibkp");
  EXPECT_TRUE(system.StopService(plugin, state));
  EXPECT_FALSE(system.StopService(plugin, state));
  EXPECT_EQ(system.GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_TRUE(system.DeleteService(plugin));
  EXPECT_FALSE(fs::exists(root.Service("vrxlibkp")));
  // A neighbouring service must be left alone by both deletions.
  EXPECT_TRUE(fs::exists(root.Service("Beep")));
}

TEST(WindowsServices, StopAnswersAsTheServiceRecordSays) {
  WindowsRoot root("2000");
  root.Write("services/WinDriver", "state=running\nstop=refuse\n");
  root.Write("services/vrxlibkp", "state=running\nstop=pending\n");
  WindowsSystem system(root.root());
  const Handle manager = system.OpenSCManager();
  // Zero is none of the enumerators, so the states checked below can only have been written by the
  // calls.
  ServiceState state{};
  EXPECT_FALSE(system.StopService(system.OpenService(manager, "WinDriver"), state));
  EXPECT_EQ(system.GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
  // Even a refused stop fills in the state, here that the service goes on running.
  EXPECT_EQ(state, ServiceState::Running);
  // Success means only that the request was taken. Callers must look at the state, since a pending
  // driver has not let go of its file.
  EXPECT_TRUE(system.StopService(system.OpenService(manager, "vrxlibkp"), state));
  EXPECT_EQ(state, ServiceState::StopPending);
  EXPECT_EQ(system.ShellDeleteFiles(List("C:\\WINNT\\system32\\drivers\\vrxlibkp.sys"), 0), ERROR_SHARING_VIOLATION)
      << "a driver still stopping keeps its file";
}

TEST(WindowsServices, CreateWritesTheServiceKeyAndStartNeedsTheFile) {
  WindowsRoot root("xp");
  WindowsSystem system(root.root());
  const Handle manager = system.OpenSCManager();
  EXPECT_EQ(system.CreateService(manager, "WinDriver", "WinDriver", 2, "x"), 0u);
  EXPECT_EQ(system.GetLastError(), ERROR_SERVICE_EXISTS);
  // Creation succeeds although the driver file does not exist; the path is checked only when the
  // service starts. The \SystemRoot prefix stands for the Windows folder, as the file written
  // below under c/WINDOWS shows.
  const Handle service = system.CreateService(manager, "Extra", "Extra", 3, "\\SystemRoot\\System32\\drivers\\extra.sys");
  ASSERT_NE(service, 0u);
  EXPECT_EQ(root.Read("registry/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services/Extra/Start.REG_DWORD"),
            std::string("\3\0\0\0", 4));
  EXPECT_FALSE(system.StartService(service));
  EXPECT_EQ(system.GetLastError(), ERROR_FILE_NOT_FOUND);
  root.Write("c/WINDOWS/system32/drivers/extra.sys", "driver");
  EXPECT_TRUE(system.StartService(service));
  EXPECT_FALSE(system.StartService(service));
  EXPECT_EQ(system.GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_NE(root.Read("services/Extra").find("state=running"), std::string::npos);
}

TEST(WindowsServices, ManagerOpensOnlyOnNtWithItsDatabase) {
  WindowsRoot nine("98"), nt("xp");
  EXPECT_EQ(WindowsSystem(nine.root()).OpenSCManager(), 0u);
  // Being NT is not enough: without the services folder there is no database to open.
  fs::remove_all(nt / "services");
  EXPECT_EQ(WindowsSystem(nt.root()).OpenSCManager(), 0u);
}

TEST(WindowsVxdLoader, CountsLoadsAndUnloadsByDeviceName) {
  WindowsRoot root("98");
  WindowsSystem system(root.root());
  EXPECT_EQ(WindowsSystem(root.root()).OpenSCManager(), 0u);
  const Handle loader = system.OpenVxdLoader();
  ASSERT_NE(loader, 0u);
  const std::string path = "C:\\WINDOWS\\SYSTEM\\Vmm32\\windrvr.VXD";
  // The size includes the terminating zero. The template already counts one load, so this one
  // brings the count to 2.
  EXPECT_TRUE(system.VxdLoaderRequest(loader, VXDLDR_LOAD, path.c_str(), path.size() + 1));
  EXPECT_EQ(root.Read("vxd/WINDRVR"), "2\n");
  const std::string record = Unload("WINDRVR");
  EXPECT_TRUE(system.VxdLoaderRequest(loader, VXDLDR_UNLOAD, record.data(), record.size()));
  EXPECT_EQ(system.ShellDeleteFiles(List(path), 0), ERROR_SHARING_VIOLATION) << "still loaded once";
  EXPECT_TRUE(system.VxdLoaderRequest(loader, VXDLDR_UNLOAD, record.data(), record.size()));
  // The two unloads took the count from 2 to 0, so a third finds nothing loaded.
  EXPECT_FALSE(system.VxdLoaderRequest(loader, VXDLDR_UNLOAD, record.data(), record.size()));
  EXPECT_EQ(system.GetLastError(), ERROR_FILE_NOT_FOUND);
  // The record must have its exact size; 259 bytes are refused whatever the name says.
  EXPECT_FALSE(system.VxdLoaderRequest(loader, VXDLDR_UNLOAD, record.data(), record.size() - 1));
  EXPECT_EQ(system.GetLastError(), ERROR_INVALID_PARAMETER);
  // The device name selects a file under vxd, so a name with path parts must not be accepted.
  const std::string escape = Unload("../../outside");
  EXPECT_FALSE(system.VxdLoaderRequest(loader, VXDLDR_UNLOAD, escape.data(), escape.size()));
  // With the count at 0 the driver file is no longer held and can go.
  EXPECT_EQ(system.ShellDeleteFiles(List(path), 0), NO_ERROR);
  EXPECT_TRUE(system.CloseHandle(loader));
  // A handle is good for one close.
  EXPECT_FALSE(system.CloseHandle(loader));

  fs::remove_all(root / "vxd");
  EXPECT_EQ(system.OpenVxdLoader(), 0u) << "no loader state, no loader";
}

TEST(WindowsJournal, RecordsEveryCallWithItsResultInOrder) {
  WindowsRoot root("xp");
  WindowsSystem system(root.root());
  const Handle manager = system.OpenSCManager();
  const Handle service = system.OpenService(manager, "WinDriver");
  ServiceState state{};
  system.StopService(service, state);
  // Repeated on purpose, to get a failed call with its error number into the journal.
  system.StopService(service, state);
  system.Sleep(1000);
  system.CloseServiceHandle(service);
  // The line break in the text has to be written as a backslash and an n, or one call would take
  // up two journal lines.
  system.RecordWindow("MessageBox", "Notice", "two\nlines");
  const std::vector<std::string> expected{
      "OpenSCManager -> ok",
      "OpenService \"WinDriver\" -> ok",
      "ControlService \"WinDriver\" stop -> ok stopped",
      "ControlService \"WinDriver\" stop -> failed 1062",
      "Sleep 1000 -> ok",
      "CloseServiceHandle \"WinDriver\" -> ok",
      "MessageBox \"Notice\" \"two\\nlines\" -> ok",
  };
  // Comparing the whole list also catches extra lines, so opening the system must not journal
  // anything itself.
  EXPECT_EQ(root.Journal(), expected);
}

} // namespace
