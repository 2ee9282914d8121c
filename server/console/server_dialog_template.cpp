/*
 * Builds, on the first call, the fixed layout of the server's main window and hands out the same
 * object from then on. Each entry gives a control's id, kind, text and placement. Entries with id
 * -1 are captions and the group box; since many share that value, it cannot single one out.
 * Controls that hold input or react to a click carry an IDC_ id of their own.
 */
#include "server_dialog_template.h"

#include "dialog_ids.h"

const DialogTemplate &server_dialog_template() {
  using K = ControlKind;
  // Being a function-local static, it is initialised once even when threads race to the first
  // call, and the reference returned stays valid until the program exits. It is const because its
  // callers share it. A field moves as a row: the board directory's edit and its "..." button both
  // have 43 as their second number, its caption 44.
  static const DialogTemplate dialog{
      "ZELM Server",
      347,
      250,
      8,
      {
          {IDC_BOARD_TREE, K::Tree, "", 210, 15, 130, 125},
          {IDC_BOARD_LABEL, K::Label, "Board Configuration:", 210, 5, 130, 8},
          {IDC_LOG_VIEW, K::LogView, "", 5, 185, 335, 60},
          {-1, K::GroupBox, "Configuration", 5, 5, 200, 175},
          {-1, K::RightLabel, "Port:", 35, 15, 30, 8},
          {-1, K::RightLabel, "SSL Port:", 35, 30, 30, 8},
          {IDC_START_SERVER, K::PushButton, "Start Server", 210, 145, 130, 18},
          {IDC_PORT, K::DigitsEdit, "", 70, 13, 40, 12},
          {IDC_SSL_PORT, K::DigitsEdit, "", 70, 28, 40, 12},
          {-1, K::RightLabel, "Board Directory:", 10, 44, 55, 8},
          {-1, K::RightLabel, "Alarm Directory:", 10, 60, 55, 8},
          {-1, K::RightLabel, "Password File:", 10, 74, 55, 8},
          {-1, K::RightLabel, "Group File:", 10, 89, 55, 8},
          {-1, K::RightLabel, "Log File:", 35, 119, 30, 8},
          {-1, K::RightLabel, "Mail Server:", 10, 135, 55, 8},
          {-1, K::RightLabel, "SSL Certificate:", 10, 150, 55, 8},
          {-1, K::RightLabel, "SSL Password:", 10, 165, 55, 8},
          {IDC_BOARD_DIR, K::Edit, "", 70, 43, 105, 12},
          {IDC_ALARM_DIR, K::Edit, "", 70, 58, 105, 12},
          {IDC_PASSWORD_FILE, K::Edit, "", 70, 73, 105, 12},
          {IDC_GROUP_FILE, K::Edit, "", 70, 88, 105, 12},
          {IDC_LOG_FILE, K::Edit, "", 70, 118, 105, 12},
          {IDC_MAIL_SERVER, K::Edit, "", 70, 133, 105, 12},
          {IDC_SSL_CERT, K::Edit, "", 70, 148, 105, 12},
          {IDC_SSL_PASSWORD, K::PasswordEdit, "", 70, 163, 105, 12},
          {-1, K::Label, "Host Name:", 210, 170, 40, 8},
          {IDC_HOST_NAME, K::Edit, "", 250, 168, 90, 12},
          {IDC_BROWSE_BOARD_DIR, K::PushButton, "...", 179, 43, 20, 12},
          {IDC_BROWSE_ALARM_DIR, K::PushButton, "...", 179, 58, 20, 12},
          {IDC_BROWSE_PASSWORD_FILE, K::PushButton, "...", 179, 73, 20, 12},
          {IDC_BROWSE_GROUP_FILE, K::PushButton, "...", 179, 88, 20, 12},
          {IDC_BROWSE_LOG_FILE, K::PushButton, "...", 179, 118, 20, 12},
          {IDC_BROWSE_SSL_CERT, K::PushButton, "...", 179, 148, 20, 12},
          {IDC_SAVE, K::PushButton, "Save", 120, 19, 35, 15},
          {IDC_LOAD, K::PushButton, "Load", 160, 19, 35, 15},
          {IDC_LOG_TO_FILE, K::CheckBox, "", 26, 119, 10, 8},
      },
  };
  return dialog;
}
