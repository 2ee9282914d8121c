#pragma once

// Registration, loading, unloading and removal of a kernel driver on the
// three kinds of Windows that the board driver library runs on. Operations
// answer 1 for success and 0 for failure and collect their error and warning
// texts in the object.

#include "windows_system.h"

#include <memory>
#include <string>

class CDriverInstaller {
public:
  virtual ~CDriverInstaller() = default;
  CDriverInstaller(const CDriverInstaller &) = delete;
  CDriverInstaller &operator=(const CDriverInstaller &) = delete;

  // Fails, and stores nothing, when the system handle did not open.
  virtual int Configure(const std::string &name, const std::string &file_name, int start_type,
                        const std::string &image_path, int use_registry);
  virtual int Install() = 0;
  virtual int Remove() = 0;
  virtual int Load() = 0;
  virtual int Unload() = 0;

  virtual int HasError() const { return error_; }
  virtual int HasWarning() const { return warning_; }
  virtual int HasMessages() const { return error_ || warning_; }
  virtual void AddError(const std::string &text);
  virtual void AddWarning(const std::string &text);
  virtual void ClearMessages();
  const std::string &Messages() const { return messages_; }

  // An empty image path gives the class's default path.
  virtual void SetNames(const std::string &name, const std::string &file_name, const std::string &image_path);
  virtual int Open() = 0;
  virtual int Close() = 0;

  static constexpr std::size_t MESSAGES_SIZE = 2000;
  static constexpr std::size_t NAME_SIZE = 1000;

protected:
  explicit CDriverInstaller(WindowsSystem &system) : system_(system) {}
  // Every operation on an object that Configure did not accept refuses.
  bool Configured() const { return configured_; }
  // Called by each subclass's constructor, which owns `Open`.
  void OpenSystem();
  // Creates or opens a key for an install; the texts of a failure or of a
  // key that existed.
  win::Handle CreateKey(const std::string &key, const char *registry);
  // The install of a service key: Start, Type and ErrorControl as `numbers`,
  // then Group when given, ImagePath and DisplayName.
  int InstallServiceKey(const std::string &key, win::ValueType numbers, const char *group, const char *registry);
  int RemoveKey(const std::string &key, const char *registry);

  WindowsSystem &system_;
  std::string messages_;
  int use_registry_ = 0;
  win::Handle system_handle_ = 0;
  int error_ = 0;
  int warning_ = 0;
  int start_type_ = 0;
  std::string service_name_;
  std::string file_name_;
  std::string image_path_;

private:
  void Append(const std::string &text);
  bool configured_ = false;
};

// Static VxDs on Windows 95 and 98, loaded through the VxD loader.
class CVxdDriverInstaller : public CDriverInstaller {
public:
  explicit CVxdDriverInstaller(WindowsSystem &system);
  ~CVxdDriverInstaller() override;
  int Install() override;
  int Remove() override;
  int Load() override;
  int Unload() override;
  void SetNames(const std::string &name, const std::string &file_name, const std::string &image_path) override;
  int Open() override;
  int Close() override;

  // Unload requests sent at most, for a device loaded again and again.
  static constexpr int MAX_UNLOADS = 1000;
};

// .SYS drivers on Windows 98: registered only; loading needs a reboot.
class CWin98DriverInstaller : public CDriverInstaller {
public:
  explicit CWin98DriverInstaller(WindowsSystem &system);
  int Install() override;
  int Remove() override;
  int Load() override;
  int Unload() override;
  void SetNames(const std::string &name, const std::string &file_name, const std::string &image_path) override;
  int Open() override;
  int Close() override;
};

// Services of the service control manager on Windows NT 4.0, 2000 and XP,
// or service keys written directly in registry mode.
class CNtDriverInstaller : public CDriverInstaller {
public:
  explicit CNtDriverInstaller(WindowsSystem &system);
  ~CNtDriverInstaller() override;
  int Install() override;
  int Remove() override;
  int Load() override;
  int Unload() override;
  void SetNames(const std::string &name, const std::string &file_name, const std::string &image_path) override;
  int Open() override;
  int Close() override;
  virtual int RegistryInstall();
  virtual int RegistryRemove();
};

// The installer for the running system; none for a system it does not know,
// and none on NT when VxDs are asked for.
std::unique_ptr<CDriverInstaller> CreateDriverInstaller(WindowsSystem &system, int vxd_mode);
