/*
 * Runs the driver installers against a Windows system simulated as a folder tree and checks what
 * each operation answers, says and leaves behind. A test builds a root, opens a system on it,
 * constructs an installer, calls Configure and then the operations. Effects are read back from
 * three places: the message text, the files that stand for registry keys and values, and the
 * journal of system calls. The installer keeps a reference to the system, so root, system and
 * installer are declared in that order and destroyed in reverse. Files that shape a case are
 * written before the operation that meets them.
 */
#include "driver_installer.h"

#include "windows_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <typeinfo>

namespace {

namespace fs = std::filesystem;

using InstallerPtr = std::unique_ptr<CDriverInstaller>;

// A value is a file named after the value and its registry type, such as Start.REG_BINARY, inside
// its key's folder. Service() gives a path that already includes the root while Read() prepends
// the root, hence the relative path. A missing value reads as an empty string, so a comparison
// with expected bytes fails instead of throwing.
std::string ValueFile(const WindowsRoot &root, const std::string &key, const std::string &value) {
  return root.Read(fs::relative(root.Service(key) / value, root.root()).string());
}

// Matches whole lines, so the expected text must include the result, such as "-> ok".
long Count(const std::vector<std::string> &lines, const std::string &line) {
  return std::count(lines.begin(), lines.end(), line);
}

TEST(CreateDriverInstaller, PicksTheClassOfTheRunningSystem) {
  struct Case {
    const char *family;
    int vxd_mode;
    const char *expected; // nullptr: none
  } cases[] = {
      {"95", 0, typeid(CVxdDriverInstaller).name()},  {"98", 0, typeid(CWin98DriverInstaller).name()},
      {"98", 1, typeid(CVxdDriverInstaller).name()},  {"nt4", 0, typeid(CNtDriverInstaller).name()},
      {"xp", 0, typeid(CNtDriverInstaller).name()},   {"xp", 1, nullptr},
      {"nt6", 0, typeid(CNtDriverInstaller).name()},  {"", 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.family) + (c.vxd_mode ? " VxD mode" : ""));
    // The empty family of the last case gives a root without any content, so the system has no
    // version to report.
    WindowsRoot root(c.family);
    WindowsSystem system(root.root());
    const InstallerPtr installer = CreateDriverInstaller(system, c.vxd_mode);
    ASSERT_EQ(installer != nullptr, c.expected != nullptr);
    // The dynamic class can only be asked of an existing object: typeid on a dereferenced null
    // pointer throws.
    if (installer) {
      EXPECT_STREQ(typeid(*installer).name(), c.expected);
    }
  }
  WindowsRoot other;
  // A version whose platform belongs to none of the known kinds must give no installer, although
  // 4.0 and the Windows folder look ordinary.
  other.Write("version", "platform=win32s\nmajor=4\nminor=0\nwindir=C:\\WINDOWS\n");
  WindowsSystem system(other.root());
  EXPECT_EQ(CreateDriverInstaller(system, 0), nullptr);
}

// The system handle did not open: Configure fails, and so does every
// operation after it; the VxD key itself is never taken for a driver's key.
TEST(CDriverInstaller, NothingHappensOnAnObjectThatIsNotConfigured) {
  for (const char *family : {"95", "xp"}) {
    SCOPED_TRACE(family);
    WindowsRoot root(family);
    // Must happen before the installer is constructed, because the constructor opens the system
    // handle. The failure text is therefore there before Configure is called.
    fs::remove_all(root / (std::string(family) == "95" ? "vxd" : "services"));
    // Taken after the folder is removed, so that the comparison at the end shows only what the
    // installer changed. Snapshots leave the journal out, so logged calls do not count as a
    // change.
    const std::string before = WindowsRoot::Snapshot(root.root());
    WindowsSystem system(root.root());
    const InstallerPtr installer = CreateDriverInstaller(system, std::string(family) == "95");
    ASSERT_NE(installer, nullptr);
    EXPECT_EQ(installer->Messages(), "Cannot open service control manager\n");
    EXPECT_TRUE(installer->HasError());
    EXPECT_EQ(installer->Configure("WinDriver", "windrvr", 2, "", 0), 0);
    EXPECT_EQ(installer->Unload(), 0);
    EXPECT_EQ(installer->Remove(), 0);
    EXPECT_EQ(installer->Install(), 0);
    EXPECT_EQ(installer->Load(), 0);
    // Still the constructor's single text: the refused calls neither add to it nor clear it.
    EXPECT_EQ(installer->Messages(), "Cannot open service control manager\n");
    EXPECT_EQ(WindowsRoot::Snapshot(root.root()), before);
  }
  WindowsRoot root("xp");
  WindowsSystem system(root.root());
  // This root is complete, so the refusals come from the missing Configure alone. RegistryRemove
  // is public and has to refuse by itself, too.
  CNtDriverInstaller never_configured(system);
  EXPECT_EQ(never_configured.Remove(), 0);
  EXPECT_EQ(never_configured.RegistryRemove(), 0);
  EXPECT_TRUE(fs::exists(root.Service("WinDriver")));
}

TEST(CDriverInstaller, MessagesAccumulateUpTo1999Characters) {
  WindowsRoot root("98");
  WindowsSystem system(root.root());
  CWin98DriverInstaller installer(system);
  EXPECT_FALSE(installer.HasMessages());
  installer.AddWarning("w\n");
  EXPECT_TRUE(installer.HasWarning());
  EXPECT_FALSE(installer.HasError());
  installer.AddError(std::string(3000, 'e'));
  EXPECT_TRUE(installer.HasError());
  // The limit is MESSAGES_SIZE - 1: of the 3000 characters added after "w\n", 1997 are kept. The
  // oldest text stays in front and the end of the new text is dropped.
  EXPECT_EQ(installer.Messages().size(), 1999u);
  EXPECT_EQ(installer.Messages().substr(0, 3), "w\ne");
  installer.ClearMessages();
  EXPECT_EQ(installer.Messages(), "");
  EXPECT_FALSE(installer.HasMessages());
}

TEST(CDriverInstaller, NamesAreCutAndDefaultImagePathsFilled) {
  WindowsRoot nine("95"), nt("xp");
  WindowsSystem nine_system(nine.root()), nt_system(nt.root());
  CVxdDriverInstaller vxd(nine_system);
  ASSERT_EQ(vxd.Configure("WinDriver", "windrvr", 2, "", 0), 1);
  vxd.Install();
  EXPECT_EQ(vxd.Load(), 1) << "default path: the system directory's Vmm32";
  // Looks at the journal's last line, so Load has to be the last call before it. The extension
  // .VXD comes from the installer, as Configure was given only "windrvr".
  EXPECT_NE(nine.Journal().back().find("\"C:\\WINDOWS\\SYSTEM\\Vmm32\\windrvr.VXD\""), std::string::npos);

  CNtDriverInstaller ntd(nt_system);
  // A name of 1500 characters is accepted and cut to NAME_SIZE - 1 = 999, not refused.
  ASSERT_EQ(ntd.Configure(std::string(1500, 'n'), "extra", 2, "", 1), 1);
  ntd.Install();
  const std::string key_line = nt.Journal().at(nt.Journal().size() - 1);
  // The backslash in front and the quote behind pin the length: exactly 999 characters form the
  // last part of the key.
  EXPECT_NE(key_line.find(std::string("\\").append(999, 'n') + "\""), std::string::npos) << key_line.substr(0, 80);
  EXPECT_EQ(key_line.find(std::string(1000, 'n')), std::string::npos);
  // Configuring the same object again replaces the long name, and the empty image path is filled
  // from the new file name.
  ASSERT_EQ(ntd.Configure("Extra", "extra", 2, "", 1), 1);
  ASSERT_EQ(ntd.Install(), 1);
  EXPECT_EQ(ValueFile(nt, "Extra", "ImagePath.REG_SZ"), std::string("\\SystemRoot\\System32\\drivers\\extra.SYS") + '\0');
}

TEST(CVxdDriverInstaller, UnloadRepeatsWhileTheLoaderAccepts) {
  // The count is what the simulated loader holds for the device. With 2, two requests are accepted
  // and the unload succeeds. With 0, the first is refused, which gives the warning. With 5000, the
  // installer gives up after MAX_UNLOADS = 1000 accepted requests and answers 0 without a warning.
  struct Case {
    const char *count;
    int result;
    int unloads;
    bool warning;
  } cases[] = {{"1\n", 1, 1, false}, {"2\n", 1, 2, false}, {"0\n", 0, 0, true}, {"5000\n", 0, 1000, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    WindowsRoot root("95");
    root.Write("vxd/WINDRVR", c.count);
    WindowsSystem system(root.root());
    CVxdDriverInstaller installer(system);
    ASSERT_EQ(installer.Configure("WinDriver", "windrvr", 2, "", 0), 1);
    EXPECT_EQ(installer.Unload(), c.result);
    EXPECT_EQ(installer.HasWarning(), c.warning);
    EXPECT_EQ(installer.Messages(), c.warning ? "Could not unload driver, or driver was previously loaded.\n" : "");
    const auto journal = root.Journal();
    // Counts accepted requests only, so a refusal that ends the loop does not add to the number.
    const long ok = std::count_if(journal.begin(), journal.end(), [](const std::string &line) {
      return line.starts_with("DeviceIoControl unload \"WINDRVR\" -> ok");
    });
    EXPECT_EQ(ok, c.unloads);
  }
}

TEST(CVxdDriverInstaller, InstallAndRemoveTheStaticVxdKey) {
  WindowsRoot root("95");
  WindowsSystem system(root.root());
  CVxdDriverInstaller installer(system);
  ASSERT_EQ(installer.Configure("Extra", "extra", 2, "", 0), 1);
  EXPECT_EQ(installer.Install(), 1);
  // One zero byte, although Configure was given start type 2: a static VxD's Start does not follow
  // that argument.
  EXPECT_EQ(ValueFile(root, "VxD/Extra", "Start.REG_BINARY"), std::string(1, '\0'));
  EXPECT_EQ(ValueFile(root, "VxD/Extra", "StaticVxD.REG_SZ"), std::string("*extra") + '\0');
  // An existing key is no failure here: the install answers 1 and only leaves a text.
  EXPECT_EQ(installer.Install(), 1);
  EXPECT_EQ(installer.Messages(), "Extra already exists in Win-95 registry\n");
  EXPECT_EQ(installer.Remove(), 1);
  EXPECT_FALSE(fs::exists(root.Service("VxD/Extra")));
  EXPECT_EQ(installer.Remove(), 0);
  EXPECT_TRUE(installer.HasError());
  // The earlier "already exists" text is gone, so the messages hold just the latest failure.
  EXPECT_EQ(installer.Messages(), "Extra does not exist in Win-95 registry\n");
  // A neighbouring key under VxD must survive the removal.
  EXPECT_TRUE(fs::exists(root.Service("VxD/VCOMM")));
}

TEST(CWin98DriverInstaller, RegistersOnlyAndRefusesToLoad) {
  WindowsRoot root("98");
  WindowsSystem system(root.root());
  CWin98DriverInstaller installer(system);
  ASSERT_EQ(installer.Configure("Extra", "extra", 2, "", 0), 1);
  EXPECT_EQ(installer.Install(), 1);
  // The number 2 as four little-endian bytes, stored as REG_BINARY. The explicit length is needed
  // because the literal contains zero bytes, at which a plain conversion would stop.
  EXPECT_EQ(ValueFile(root, "Extra", "Start.REG_BINARY"), std::string("\2\0\0\0", 4));
  EXPECT_EQ(ValueFile(root, "Extra", "Type.REG_BINARY"), std::string("\1\0\0\0", 4));
  EXPECT_EQ(ValueFile(root, "Extra", "ErrorControl.REG_BINARY"), std::string("\1\0\0\0", 4));
  EXPECT_EQ(ValueFile(root, "Extra", "DisplayName.REG_SZ"), std::string("Extra") + '\0');
  EXPECT_EQ(installer.Load(), 0);
  EXPECT_EQ(installer.Unload(), 0);
  // Load and Unload do not clear earlier messages, so both texts stand one after the other. The
  // removals below do replace them.
  EXPECT_EQ(installer.Messages(),
            "Dynamic Loading of (SYS) driver not available for WIN 98.\nThis is a Windows 98 limitation. Please reboot "
            "the system.\nFor a reboot free installation on 98, use the -VXD option\n"
            "Dynamic unloading of (SYS)driver not available for WIN 98.\nThis is a Windows 98 limitation. Please "
            "reboot the system.\nFor a reboot free installation on 98, use the -VXD option\n");
  EXPECT_EQ(installer.Remove(), 1);
  EXPECT_EQ(installer.Remove(), 0);
  EXPECT_EQ(installer.Messages(), "Extra does not exist in Win-98 registry\n");
}

TEST(CNtDriverInstaller, RegistryModeWritesTheServiceKeyInOrder) {
  WindowsRoot root("xp");
  WindowsSystem system(root.root());
  CNtDriverInstaller installer(system);
  const std::string image = "\\SystemRoot\\System32\\drivers\\eightchr.sys";
  ASSERT_EQ(installer.Configure("EightChr", "eightchr", 2, image, 1), 1);
  EXPECT_EQ(installer.Install(), 1);
  const auto journal = root.Journal();
  // The six lines before the journal's last one, so the install may make just one more logged call
  // after its final value. It has to be read before the second Install adds lines.
  const std::vector<std::string> writes(journal.end() - 7, journal.end() - 1);
  // String sizes include the terminating zero: "Extended Base" has 13 characters and is written as
  // 14 bytes, "EightChr" has 8 and is written as 9.
  const std::vector<std::string> expected{
      "RegSetValueEx \"Start\" REG_DWORD 4 -> ok",         "RegSetValueEx \"Type\" REG_DWORD 4 -> ok",
      "RegSetValueEx \"ErrorControl\" REG_DWORD 4 -> ok",  "RegSetValueEx \"Group\" REG_SZ 14 -> ok",
      "RegSetValueEx \"ImagePath\" REG_SZ " + std::to_string(image.size() + 1) + " -> ok",
      "RegSetValueEx \"DisplayName\" REG_SZ 9 -> ok",
  };
  EXPECT_EQ(writes, expected);
  EXPECT_EQ(ValueFile(root, "EightChr", "Group.REG_SZ"), std::string("Extended Base") + '\0');
  EXPECT_EQ(installer.Install(), 1);
  EXPECT_EQ(installer.Messages(), "EightChr already exists in Win-NT registry\n");
  EXPECT_EQ(installer.Remove(), 1);
  EXPECT_EQ(installer.Remove(), 0);
  EXPECT_EQ(installer.Messages(), "EightChr does not exist in Win-NT registry\n");
}

TEST(CNtDriverInstaller, ServiceModeInstallsLoadsStopsAndDeletes) {
  WindowsRoot root("2000");
  root.Write("c/WINNT/system32/drivers/extra.sys", "driver");
  WindowsSystem system(root.root());
  CNtDriverInstaller installer(system);
  ASSERT_EQ(installer.Configure("Extra", "extra", 3, "", 0), 1);
  EXPECT_EQ(installer.Install(), 1);
  // Unlike registry mode, where a second install answers 1 with a text, service mode fails when
  // the service exists.
  EXPECT_EQ(installer.Install(), 0) << "exists";
  EXPECT_EQ(installer.Load(), 1);
  EXPECT_EQ(installer.Unload(), 1);
  EXPECT_EQ(installer.Unload(), 1) << "already stopped";
  EXPECT_EQ(installer.Remove(), 1);
  // The service was stopped first, so its key disappears at once; a running one would only be
  // marked for deletion.
  EXPECT_FALSE(fs::exists(root.Service("Extra")));
  EXPECT_EQ(installer.Remove(), 0) << "gone";
  EXPECT_EQ(installer.Unload(), 0) << "gone";
  // The failed Remove and Unload left no text: in this mode the caller learns of them from the
  // result alone.
  EXPECT_FALSE(installer.HasMessages());
}

TEST(CNtDriverInstaller, UnloadCountsOnlyAStoppedService) {
  // The record sets how the simulated service reacts to a stop. A service that is already stopped
  // counts as unloaded; one that refuses, or stays pending, does not.
  struct Case {
    const char *record;
    int result;
  } cases[] = {
      {"state=running\n", 1},
      {"state=stopped\n", 1},
      {"state=running\nstop=refuse\n", 0},
      {"state=running\nstop=pending\n", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.record);
    WindowsRoot root("nt4");
    root.Write("services/WinDriver", c.record);
    WindowsSystem system(root.root());
    CNtDriverInstaller installer(system);
    ASSERT_EQ(installer.Configure("WinDriver", "windrvr", 2, "", 0), 1);
    EXPECT_EQ(installer.Unload(), c.result);
    // The service handle must be closed exactly once on the failing paths as well.
    EXPECT_EQ(Count(root.Journal(), "CloseServiceHandle \"WinDriver\" -> ok"), 1);
  }
}

TEST(CNtDriverInstaller, RemoveOfAServiceMarkedForDeletionSucceeds) {
  WindowsRoot root("xp");
  WindowsSystem system(root.root());
  CNtDriverInstaller installer(system);
  ASSERT_EQ(installer.Configure("WinDriver", "windrvr", 2, "", 0), 1);
  EXPECT_EQ(installer.Remove(), 1) << "running: marked";
  EXPECT_EQ(installer.Remove(), 1) << "already marked";
  // 1072 is ERROR_SERVICE_MARKED_FOR_DELETE. Only the second call meets it, and Remove takes it
  // for success; the key stays because the service is still running.
  EXPECT_EQ(Count(root.Journal(), "DeleteService \"WinDriver\" -> failed 1072"), 1);
  EXPECT_TRUE(fs::exists(root.Service("WinDriver")));
}

} // namespace
