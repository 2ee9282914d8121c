#pragma once

// Control ids of the uninstaller's dialogs.
enum UnInstallId : int {
  IDC_UNINSTALL = 1,
  IDC_CANCEL = 2,
  IDC_TEXT = 1000,
  IDC_PROGRESS_TEXT = 1001,
};
