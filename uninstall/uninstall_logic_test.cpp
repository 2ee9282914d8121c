/*
 * Runs the uninstaller's start checks and removal on directories that simulate a Windows system,
 * with a recorder in place of the windows. A test builds a WindowsRoot for one family, alters it
 * to set up its case, then constructs a ProgramRun, whose constructor runs the logic at once;
 * changes to the root therefore have to come first, unless the removal is held back. The outcome
 * is read from the exit code, the recorded window calls, and the root's files, service entries and
 * journal.
 */
#include "uninstall_logic.h"

#include "windows_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The texts are spelled out here instead of being taken from the logic, so a changed word there
// fails a test.
const std::string UNSUPPORTED = "This program will not run on your operating system.  Contact support@tarnwell.example "
                                "for help.";
const std::string NOT_INSTALLED = "VRXLIB is either not currently installed, or you do not have access to delete the "
                                  "system files.  Contact your administrator or support@tarnwell.example for more "
                                  "help.";

// The windows as a list of what was asked of them.
struct RecordedWindows : RemovalWindows {
  // Kept in call order, with a box stored as "caption: text". Since the logic shows its box last,
  // back() is the closing box of a refused start or a finished removal.
  std::vector<std::string> calls;
  void HideMain() override { calls.push_back("hide main"); }
  void ShowProgress() override { calls.push_back("show progress"); }
  void SetProgress(const std::string &text) override { calls.push_back("progress " + text); }
  void HideProgress() override { calls.push_back("hide progress"); }
  void MessageBox(const std::string &caption, const std::string &text) override {
    calls.push_back(caption + ": " + text);
  }
};

// One run of the program's logic on a root: the start, then the removal when
// the start let the dialog open.
struct ProgramRun {
  // Declared before uninstall, which keeps a reference to it: members are constructed in this
  // order and destroyed in the reverse one.
  WindowsSystem system;
  UnInstall uninstall{system};
  RecordedWindows windows;
  int start = -1;
  int exit_code = -1;

  explicit ProgramRun(const WindowsRoot &root, bool remove = true) : system(root.root()) {
    start = uninstall.Start(windows);
    // A refused start passes its own code on and Remove is not called. With remove false, a start
    // that succeeds gives 0 here and leaves the removal to the test.
    exit_code = start == 0 && remove ? uninstall.Remove(windows) : start;
  }
};

// The lines of `journal` that begin with one of `calls`, in order.
std::vector<std::string> Only(const std::vector<std::string> &journal, const std::vector<std::string> &calls) {
  // Lines of other calls are dropped, so a test fixes the order of the calls it names and stays
  // open about the rest.
  std::vector<std::string> lines;
  for (const auto &line : journal)
    if (std::any_of(calls.begin(), calls.end(), [&](const std::string &call) { return line.starts_with(call); }))
      lines.push_back(line);
  return lines;
}

// The start takes the title from OsNames by the detected code. For "nt6" and for the empty family
// DetectOs gives OS_NONE, so the start ends with 1 after a single box.
TEST(UnInstallStart, TitlePerFamilyOrTheReasonToEnd) {
  struct Case {
    const char *family;
    int exit_code;
    std::string title_or_box;
  } cases[] = {
      {"95", 0, "Windows 95 VRX Halcora UnInstaller v1.0"},
      {"98", 0, "Windows 98 VRX Halcora UnInstaller v1.0"},
      {"nt4", 0, "Windows NT 4.0 VRX Halcora UnInstaller v1.0"},
      {"2000", 0, "Windows 2000 VRX Halcora UnInstaller v1.0"},
      {"xp", 0, "Windows XP VRX Halcora UnInstaller v1.0"},
      {"nt6", 1, "Error: " + UNSUPPORTED},
      {"", 1, "Error: " + UNSUPPORTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.family);
    WindowsRoot root(c.family);
    const std::string before = WindowsRoot::Snapshot(root.root());
    ProgramRun run(root, false);
    EXPECT_EQ(run.start, c.exit_code);
    if (c.exit_code == 0) {
      EXPECT_EQ(run.uninstall.Title(), c.title_or_box);
      // The start uses the windows only to refuse, so a start that succeeds must leave the list
      // empty.
      EXPECT_TRUE(run.windows.calls.empty());
    } else {
      EXPECT_EQ(run.windows.calls, std::vector<std::string>{c.title_or_box});
    }
    EXPECT_EQ(WindowsRoot::Snapshot(root.root()), before) << "the start changes nothing";
  }
  EXPECT_EQ(std::string(UnInstall::Text()),
            "Tarnwell Corporation Halcora (VRXLIB) UnInstall\n\nYou are about to unregister and delete the VRXLIB "
            "system files.  This program will not delete the developer files that might have been installed on your "
            "system - those are to be deleted manually.  \n\nWARNING:  You will not be able to run any VRXLIB-based "
            "application on this system after the uninstall.");
}

// The first row that fits platform and version wins. On "nt", 4.2 is still NT 4.0 because that row
// ignores the minor number, while with major 5 a minor of 0 gives 2000 and 2 gives XP. On "9x",
// 4.90 has a minor other than 0 and gives 98. The "win32s" case has numbers that would fit a row,
// so it shows that the platform must match too.
TEST(UnInstallStart, DetectOsByPlatformAndVersion) {
  struct Case {
    const char *platform;
    const char *version;
    OsCode code;
  } cases[] = {
      {"9x", "4.0", OS_WIN95}, {"9x", "4.90", OS_WIN98},  {"9x", "5.0", OS_NONE},    {"nt", "3.51", OS_NONE},
      {"nt", "4.0", OS_WINNT4}, {"nt", "4.2", OS_WINNT4}, {"nt", "5.0", OS_WIN2000}, {"nt", "5.2", OS_WINXP},
      {"nt", "6.0", OS_NONE},  {"win32s", "4.0", OS_NONE},
  };
  for (const Case &c : cases) {
    const std::string version = c.version;
    // Splits at the dot: "4.90" becomes major=4 and minor=90, compared as whole numbers and not as
    // a decimal fraction.
    const auto dot = version.find('.');
    WindowsRoot root;
    root.Write("version", std::string("platform=") + c.platform + "\nmajor=" + version.substr(0, dot) +
                              "\nminor=" + version.substr(dot + 1) + "\nwindir=C:\\WINDOWS\n");
    WindowsSystem system(root.root());
    EXPECT_EQ(DetectOs(system), c.code) << c.platform << " " << c.version;
  }
  // OsNames is indexed by OsCode, so the names must stay in the order of the enum, with the entry
  // for OS_NONE first.
  EXPECT_STREQ(OsNames[OS_NONE], "None Detected");
}

// One driver that counts as missing is enough to refuse with EXIT_NOT_INSTALLED. In the first
// three cases the file cannot be read while its registration is still there; in the last one the
// length of the path decides before the file is looked for.
TEST(UnInstallStart, DriverFilesMustBeThereWhole) {
  struct Case {
    const char *name;
    const char *family;
    void (*change)(const WindowsRoot &);
  } cases[] = {
      {"plug-in file missing", "xp", [](const WindowsRoot &r) { fs::remove(r / "c/WINDOWS/system32/drivers/vrxlibkp.sys"); }},
      {"WinDriver file missing", "98", [](const WindowsRoot &r) { fs::remove(r / "c/WINDOWS/SYSTEM/VMM32/WINDRVR.VXD"); }},
      {"driver file a link out of the root", "xp",
       [](const WindowsRoot &r) {
         fs::remove(r / "c/WINDOWS/system32/drivers/windrvr.sys");
         fs::create_symlink(r.outside() / "windrvr.sys", r / "c/WINDOWS/system32/drivers/windrvr.sys");
       }},
      // The files exist under the long name, but their paths do not fit the
      // 1024-character buffers: cut, they would name other files.
      {"path longer than its buffer", "xp",
       [](const WindowsRoot &r) {
         // Starts at 2 characters and grows by 100 a round, so it stops at 1002 after ten rounds,
         // itself below 1024. Adding "\system32\drivers" (17) and "\windrvr.sys" (12) gives 1031,
         // which no longer fits. Names of 99 characters keep each folder within the usual limits
         // of the host's file system.
         std::string windir = "C:";
         fs::path host = r / "c";
         while (windir.size() < 1000) {
           windir += "\\" + std::string(99, 'w');
           host /= std::string(99, 'w');
         }
         fs::create_directories(host / "system32/drivers");
         // Write is given paths relative to the root, hence the conversion. Both files really
         // exist, so the refusal comes from the length of their paths and not from their absence.
         r.Write(fs::relative(host / "system32/drivers/windrvr.sys", r.root()).string(), "driver");
         r.Write(fs::relative(host / "system32/drivers/vrxlibkp.sys", r.root()).string(), "driver");
         r.Write("version", "platform=nt\nmajor=5\nminor=1\nwindir=" + windir + "\n");
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WindowsRoot root(c.family);
    c.change(root);
    const std::string before = WindowsRoot::Snapshot(root.root());
    const std::string outside = WindowsRoot::Snapshot(root.outside());
    // The removal is allowed here, so the unchanged snapshots show that the refused start by
    // itself keeps Remove from running.
    ProgramRun run(root);
    EXPECT_EQ(run.exit_code, EXIT_NOT_INSTALLED);
    EXPECT_EQ(run.windows.calls, std::vector<std::string>{"Error: " + NOT_INSTALLED});
    EXPECT_EQ(WindowsRoot::Snapshot(root.root()), before);
    EXPECT_EQ(WindowsRoot::Snapshot(root.outside()), outside);
  }
}

// Each driver is stopped, given a second to go and then unregistered, and both are through this
// before the first file is deleted. A driver that fails can therefore still keep its file.
TEST(UnInstallRemove, NtFamilyStopsWaitsDeletesServicesThenFiles) {
  for (const char *family : {"nt4", "2000", "xp"}) {
    SCOPED_TRACE(family);
    WindowsRoot root(family);
    // The xp root has its Windows folder at C:\WINDOWS, the nt4 and 2000 roots at C:\WINNT. This
    // is the path as the logic builds it; the next one is the same place below the root on the
    // host.
    const std::string windir = std::string(family) == "xp" ? "C:\\WINDOWS" : "C:\\WINNT";
    const std::string drivers = (std::string(family) == "xp" ? "c/WINDOWS" : "c/WINNT") + std::string("/system32/drivers/");
    ProgramRun run(root);
    EXPECT_EQ(run.exit_code, 0);
    const std::vector<std::string> windows{
        "hide main",
        "show progress",
        "progress Unregistering WinDriver...",
        "progress Unregistering vrxlibkp...",
        "progress Deleting files...",
        "hide progress",
        "Notice: VRXLIB Removed!",
    };
    EXPECT_EQ(run.windows.calls, windows);
    // The logic records its progress texts and boxes in the journal as well, which puts them in
    // one sequence with the system calls; the list of window calls alone could not show that
    // order. The flags are the sum of the four FOF values in the logic: 0x10 + 0x200 + 0x400 +
    // 0x800 = 0x0e10.
    const std::vector<std::string> steps{
        "SetDlgItemText \"progress\" \"Unregistering WinDriver...\" -> ok",
        "ControlService \"WinDriver\" stop -> ok stopped",
        "Sleep 1000 -> ok",
        "DeleteService \"WinDriver\" -> ok deleted",
        "SetDlgItemText \"progress\" \"Unregistering vrxlibkp...\" -> ok",
        "ControlService \"vrxlibkp\" stop -> ok stopped",
        "Sleep 1000 -> ok",
        "DeleteService \"vrxlibkp\" -> ok deleted",
        "SetDlgItemText \"progress\" \"Deleting files...\" -> ok",
        "SHFileOperation delete \"" + windir + "\\system32\\drivers\\windrvr.sys\" flags=0x0e10 -> ok",
        "SHFileOperation delete \"" + windir + "\\system32\\drivers\\vrxlibkp.sys\" flags=0x0e10 -> ok",
        "MessageBox \"Notice\" \"VRXLIB Removed!\" -> ok",
    };
    EXPECT_EQ(Only(root.Journal(), {"SetDlgItemText", "ControlService", "Sleep", "DeleteService", "SHFileOperation",
                                    "MessageBox"}),
              steps);
    EXPECT_FALSE(fs::exists(root.Service("WinDriver")));
    EXPECT_FALSE(fs::exists(root.Service("vrxlibkp")));
    EXPECT_FALSE(root.Exists(drivers + "windrvr.sys"));
    EXPECT_FALSE(root.Exists(drivers + "vrxlibkp.sys"));
    // What has to survive: another driver's service and file, and a developer file, which the
    // dialog's text promises to leave alone.
    EXPECT_TRUE(fs::exists(root.Service("Beep")));
    EXPECT_TRUE(root.Exists(drivers + "beep.sys"));
    EXPECT_TRUE(root.Exists("c/Program Files/VRXLIB/vrx.h"));
  }
}

TEST(UnInstallRemove, NinetyFiveAndNinetyEightUnloadEachLoadThenDeleteTheVxdKeys) {
  for (const char *family : {"95", "98"}) {
    SCOPED_TRACE(family);
    WindowsRoot root(family);
    // Loaded twice, so two unloads bring the count to 0 and a third fails with error 2, which ends
    // the unloading without being reported as a failure. VRXLIBKP is loaded once and needs one
    // unload before the failing one.
    root.Write("vxd/WINDRVR", "2\n");
    ProgramRun run(root);
    EXPECT_EQ(run.exit_code, 0);
    const std::vector<std::string> steps{
        "DeviceIoControl unload \"WINDRVR\" -> ok count=1",
        "DeviceIoControl unload \"WINDRVR\" -> ok count=0",
        "DeviceIoControl unload \"WINDRVR\" -> failed 2",
        "Sleep 1000 -> ok",
        "RegDeleteKey \"System\\CurrentControlSet\\Services\\VxD\\WinDriver\" -> ok",
        "DeviceIoControl unload \"VRXLIBKP\" -> ok count=0",
        "DeviceIoControl unload \"VRXLIBKP\" -> failed 2",
        "Sleep 1000 -> ok",
        "RegDeleteKey \"System\\CurrentControlSet\\Services\\VxD\\vrxlibkp\" -> ok",
        "SHFileOperation delete \"C:\\WINDOWS\\system\\vmm32\\windrvr.vxd\" flags=0x0e10 -> ok",
        "SHFileOperation delete \"C:\\WINDOWS\\system\\vmm32\\vrxlibkp.vxd\" flags=0x0e10 -> ok",
        "MessageBox \"Notice\" \"VRXLIB Removed!\" -> ok",
    };
    EXPECT_EQ(Only(root.Journal(), {"DeviceIoControl", "Sleep", "RegDeleteKey", "SHFileOperation", "MessageBox"}), steps);
    EXPECT_FALSE(fs::exists(root.Service("VxD/WinDriver")));
    EXPECT_FALSE(fs::exists(root.Service("VxD/vrxlibkp")));
    // A neighbour under the same VxD key, so its survival shows that only the two drivers' own
    // keys were deleted.
    EXPECT_TRUE(fs::exists(root.Service("VxD/VCOMM")));
    // The logic asks for these files in lower case and still finds them, so names in the root are
    // matched without regard to case, as on Windows.
    EXPECT_FALSE(root.Exists("c/WINDOWS/SYSTEM/VMM32/WINDRVR.VXD"));
    EXPECT_FALSE(root.Exists("c/WINDOWS/SYSTEM/VMM32/VRXLIBKP.VXD"));
  }
}

// Results that say there is nothing left to do count as done.
TEST(UnInstallRemove, AlreadyStoppedMarkedOrGoneIsDone) {
  // The logic itself forgives just two errors, a service that does not exist and a file not found.
  // That a stopped or already marked service also counts as done depends on what the driver
  // installer reports.
  struct Case {
    const char *name;
    const char *family;
    void (*change)(const WindowsRoot &);
  } cases[] = {
      {"service already stopped", "xp", [](const WindowsRoot &r) { r.Write("services/WinDriver", "state=stopped\n"); }},
      {"service already marked for deletion", "xp",
       [](const WindowsRoot &r) { r.Write("services/WinDriver", "state=running\nmarked_for_deletion=1\n"); }},
      {"service already gone", "2000",
       [](const WindowsRoot &r) {
         // A service has two parts in the root, its registry key and its state file under
         // services/, and both must go for it to be gone. The driver's file stays, so the start
         // still lets the removal run: it looks at the registration only when the file cannot be
         // read.
         fs::remove_all(r.Service("vrxlibkp"));
         fs::remove(r / "services/vrxlibkp");
       }},
      {"VxD not loaded and its key gone", "95",
       [](const WindowsRoot &r) {
         // With a load count of 0 there is nothing to unload, and with the key removed there is
         // nothing to unregister either.
         r.Write("vxd/VRXLIBKP", "0\n");
         fs::remove_all(r.Service("VxD/vrxlibkp"));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WindowsRoot root(c.family);
    c.change(root);
    ProgramRun run(root);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.windows.calls.back(), "Notice: VRXLIB Removed!");
    // The keys of both layouts are checked whatever the family; those of the layout not in use
    // have to be absent anyway.
    EXPECT_FALSE(fs::exists(root.Service("WinDriver")));
    EXPECT_FALSE(fs::exists(root.Service("vrxlibkp")));
    EXPECT_FALSE(fs::exists(root.Service("VxD/WinDriver")));
  }
}

// Every failure in the box with its number and the system's words for it,
// and no empty line at its end.
TEST(UnInstallRemove, TheErrorBoxGivesEachErrorItsWords) {
  // The box joins the failure texts of both drivers and then the lines about files, each ending in
  // a newline, and the last newline is cut off. In the VxD case 1500 loads are more than the
  // installer works through before it gives up with error 170.
  struct Case {
    const char *name;
    const char *family;
    void (*change)(const WindowsRoot &);
    std::string box;
  } cases[] = {
      {"a service that refuses to stop", "xp",
       [](const WindowsRoot &r) { r.Write("services/WinDriver", "state=running\nstop=refuse\n"); },
       "Error: Could not stop WinDriver (error 1052: The requested control is not valid for this service.)\n"
       "Kept C:\\WINDOWS\\system32\\drivers\\windrvr.sys; run the uninstaller again to finish."},
      {"a stop that stays pending", "nt4",
       [](const WindowsRoot &r) { r.Write("services/vrxlibkp", "state=running\nstop=pending\n"); },
       "Error: Could not stop vrxlibkp (error 1053: The service did not stop in time: its stop request timed out.)\n"
       "Kept C:\\WINNT\\system32\\drivers\\vrxlibkp.sys; run the uninstaller again to finish."},
      {"a VxD loaded more often than it is unloaded", "98", [](const WindowsRoot &r) { r.Write("vxd/WINDRVR", "1500\n"); },
       "Error: Could not stop WinDriver (error 170: The requested resource is in use.)\n"
       "Kept C:\\WINDOWS\\system\\vmm32\\windrvr.vxd; run the uninstaller again to finish."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WindowsRoot root(c.family);
    c.change(root);
    ProgramRun run(root);
    EXPECT_EQ(run.exit_code, EXIT_NOT_REMOVED);
    // Each box holds one failure only: after a failed stop the logic still waits and unregisters
    // the driver, and here that step succeeds. The other driver is removed without adding any
    // text.
    EXPECT_EQ(run.windows.calls.back(), c.box);
    EXPECT_EQ(std::count(run.windows.calls.begin(), run.windows.calls.end(), "Notice: VRXLIB Removed!"), 0);
  }
}

// A driver that could not be stopped or unregistered keeps its file, so that
// the next run finds it installed; what the first run removed counts as done.
TEST(UnInstallRemove, ASecondRunFinishesWhatAFailedRunLeft) {
  // The fault is set before the first run and mended before the second. Files in kept must outlive
  // the first run and be gone after the second; files in removed must be gone after the first.
  struct Case {
    const char *name;
    const char *family;
    void (*fault)(const WindowsRoot &);
    void (*mend)(const WindowsRoot &);
    std::vector<std::string> kept;
    std::vector<std::string> removed;
  } cases[] = {
      {"WinDriver refuses to stop", "2000",
       [](const WindowsRoot &r) { r.Write("services/WinDriver", "state=running\nstop=refuse\n"); },
       [](const WindowsRoot &r) { r.Write("services/WinDriver", "state=running\nstop=accept\nmarked_for_deletion=1\n"); },
       {"c/WINNT/system32/drivers/windrvr.sys"},
       {"c/WINNT/system32/drivers/vrxlibkp.sys"}},
      {"no VxD loader", "95", [](const WindowsRoot &r) { fs::remove_all(r / "vxd"); },
       [](const WindowsRoot &r) { fs::create_directory(r / "vxd"); },
       {"c/WINDOWS/SYSTEM/VMM32/WINDRVR.VXD", "c/WINDOWS/SYSTEM/VMM32/VRXLIBKP.VXD"},
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WindowsRoot root(c.family);
    c.fault(root);
    ProgramRun first(root);
    EXPECT_EQ(first.exit_code, EXIT_NOT_REMOVED);
    for (const auto &file : c.kept)
      EXPECT_TRUE(root.Exists(file)) << file;
    for (const auto &file : c.removed)
      EXPECT_FALSE(root.Exists(file)) << file;
    // For the 2000 case the service is written as still running but marked for deletion, since the
    // first run unregistered it although it would not stop; now it accepts the stop.
    c.mend(root);
    // In the 2000 case vrxlibkp has neither file nor registration by now, so the start counts one
    // driver as removed and none as missing and goes on. Deleting its file again gives "file not
    // found", which counts as done.
    ProgramRun second(root);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.windows.calls.back(), "Notice: VRXLIB Removed!");
    for (const auto &file : c.kept)
      EXPECT_FALSE(root.Exists(file)) << file;
    for (const char *key : {"WinDriver", "vrxlibkp", "VxD/WinDriver", "VxD/vrxlibkp"})
      EXPECT_FALSE(fs::exists(root.Service(key))) << key;
    EXPECT_TRUE(fs::exists(root.Service(std::string(c.family) == "95" ? "VxD/VCOMM" : "Beep")));
  }
}

// Nothing left at all, or a file gone while its driver is still registered:
// not installed, as before.
TEST(UnInstallStart, AFileGoneWithItsDriverStillRegisteredIsNotInstalled) {
  WindowsRoot root("xp");
  ProgramRun run(root);
  ASSERT_EQ(run.exit_code, 0);
  // With both files and both registrations gone the start counts two removed drivers and refuses,
  // so a completed removal is not run again.
  EXPECT_EQ(ProgramRun(root).exit_code, EXIT_NOT_INSTALLED) << "everything removed";
  // Here one driver is fully gone and the other whole: one removed, none missing, and the dialog
  // may open.
  WindowsRoot half("2000");
  fs::remove_all(half.Service("vrxlibkp"));
  fs::remove(half / "services/vrxlibkp");
  fs::remove(half / "c/WINNT/system32/drivers/vrxlibkp.sys");
  EXPECT_EQ(ProgramRun(half, false).exit_code, 0) << "the plug-in removed, WinDriver left";
}

// The VxD loader does not open: the installer is not configured, and its
// remove must not take the VxD key itself for the driver's key.
TEST(UnInstallRemove, UnconfiguredInstallerRemovesNothing) {
  WindowsRoot root("95");
  // Without this directory Configure fails, and RemoveDriver returns before it unloads or removes
  // anything, with the file marked to be kept.
  fs::remove_all(root / "vxd");
  ProgramRun run(root);
  EXPECT_EQ(run.exit_code, EXIT_NOT_REMOVED);
  // The texts of both drivers come first and the "Kept" lines after them, because failures are
  // collected in the driver loop before the file loop starts. Each driver gets an installer of its
  // own, so the message of the first is not repeated for the second.
  EXPECT_EQ(run.windows.calls.back(), "Error: Cannot open service control manager\n"
                                      "Could not unregister WinDriver (error 2: The system cannot find the file "
                                      "specified.)\n"
                                      "Cannot open service control manager\n"
                                      "Could not unregister vrxlibkp (error 2: The system cannot find the file "
                                      "specified.)\n"
                                      "Kept C:\\WINDOWS\\system\\vmm32\\windrvr.vxd; run the uninstaller again to "
                                      "finish.\n"
                                      "Kept C:\\WINDOWS\\system\\vmm32\\vrxlibkp.vxd; run the uninstaller again to "
                                      "finish.");
  EXPECT_TRUE(fs::exists(root.Service("VxD/VCOMM")));
  EXPECT_TRUE(fs::exists(root.Service("VxD/WinDriver")));
  EXPECT_TRUE(fs::exists(root.Service("VxD/vrxlibkp")));
  // No deletion of a key may even be tried; one that was tried and failed would leave the keys in
  // place too, but would show in the journal.
  EXPECT_EQ(Only(root.Journal(), {"RegDeleteKey"}), std::vector<std::string>{});
}

TEST(UnInstallRemove, AFileThatCannotBeDeletedIsReported) {
  WindowsRoot root("xp");
  // A folder where the plug-in's file was found at the start.
  ProgramRun run(root, false);
  // The swap comes between start and removal, so the start has seen a real file and the trouble
  // first appears when the file is to be deleted. Remove then uses the paths that the start stored
  // in the same object.
  fs::remove(root / "c/WINDOWS/system32/drivers/vrxlibkp.sys");
  fs::create_directory(root / "c/WINDOWS/system32/drivers/vrxlibkp.sys");
  EXPECT_EQ(run.uninstall.Remove(run.windows), EXIT_NOT_REMOVED);
  // There is no "Kept" line, since the driver itself was stopped and unregistered. DeleteFile
  // stores the shell's result as the last error, which is how the 5 and its words get into the
  // text.
  EXPECT_EQ(run.windows.calls.back(),
            "Error: Could not delete C:\\WINDOWS\\system32\\drivers\\vrxlibkp.sys (error 5: Access is denied.)");
  EXPECT_TRUE(fs::is_directory(root / "c/WINDOWS/system32/drivers/vrxlibkp.sys"));
}

} // namespace
