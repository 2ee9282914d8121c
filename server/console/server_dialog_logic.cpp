#include "server_dialog_logic.h"

#include "boards.h"
#include "dialog_ids.h"
#include "log.h"
#include "paths.h"
#include "settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

char program_dir[PROGRAM_DIR_SIZE];

namespace {

// One setting: its key in the file, its field, its variable and its default;
// a port's field also has its label, which names it when it is refused.
struct Setting {
  const char *key;
  int field;
  int *port;
  char *text;
  int port_default;
  const char *text_default;
  const char *label = nullptr;
};

// In the order of defaults, loading and saving.
const Setting settings[] = {
    {"port", IDC_PORT, &cfg_port, nullptr, 8444, nullptr, "Port"},
    {"sslport", IDC_SSL_PORT, &cfg_sslport, nullptr, 8443, nullptr, "SSL Port"},
    {"boards", IDC_BOARD_DIR, nullptr, cfg_boards, 0, ".\\boards"},
    {"alarms", IDC_ALARM_DIR, nullptr, cfg_alarms, 0, ".\\alarms"},
    {"passwordfile", IDC_PASSWORD_FILE, nullptr, cfg_passwordfile, 0, ".\\etc\\passwd.txt"},
    {"groupfile", IDC_GROUP_FILE, nullptr, cfg_groupfile, 0, ".\\etc\\group.txt"},
    {"logfile", IDC_LOG_FILE, nullptr, cfg_logfile, 0, ".\\zelm.log"},
    {"mailserver", IDC_MAIL_SERVER, nullptr, cfg_mailserver, 0, "localhost"},
    {"sslcert", IDC_SSL_CERT, nullptr, cfg_sslcert, 0, ".\\ssl\\server.pem"},
    // No built-in pass phrase: the key's own file brings it.
    {"sslpassword", IDC_SSL_PASSWORD, nullptr, cfg_sslpassword, 0, ""},
    {"hostname", IDC_HOST_NAME, nullptr, cfg_hostname, 0, "UNKNOWN"},
};

constexpr std::size_t PORT_FIELD_CHARS = 63;
constexpr std::size_t SAVED_FIELD_CHARS = 1023;

// At most `max` bytes of `text`, never ending inside a UTF-8 sequence.
std::string_view cut_bytes(std::string_view text, std::size_t max) {
  if (text.size() <= max)
    return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

void copy_setting(char *setting, std::string_view text) {
  const std::string_view cut = cut_bytes(text, SETTING_SIZE - 1);
  std::memcpy(setting, cut.data(), cut.size());
  setting[cut.size()] = '\0';
}

std::string format(const char *fmt, auto... args) {
  char text[1024];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// A port that is no whole number from 1 to 65535 (or 0 or less, for none)
// would have its listener open on a port that nobody asked for.
void refuse_port(const Setting &s, std::string_view text, const std::string &where) {
  log_line(format("Invalid '%s' (%.*s) in %s: a port is a whole number from 1 to %d, or 0 for none", s.key,
                  static_cast<int>(text.size()), text.data(), where.c_str(), MAX_PORT)
               .c_str());
}

// A port field: an empty one keeps the setting; false when it is refused.
bool copy_port(const Setting &s, std::string_view text) {
  const std::string field(cut_bytes(text, PORT_FIELD_CHARS));
  if (blank(field))
    return true;
  if (parse_port(field.c_str(), s.port))
    return true;
  refuse_port(s, field, std::string("the ") + s.label + " field");
  return false;
}

void fill_fields(DialogControls &controls) {
  for (const Setting &s : settings)
    controls.SetText(s.field, s.port ? std::to_string(*s.port) : std::string(s.text));
}

int count_served(const int32_t (&words)[MAX_CHANNELS]) {
  return static_cast<int>(std::count_if(std::begin(words), std::end(words), [](int32_t w) { return w != SECURITY_NONE; }));
}

TreeItem kind_item(const char *label, const int32_t (&words)[MAX_CHANNELS]) {
  TreeItem item{format("%s channels: %d", label, count_served(words)), {}, false};
  for (int channel = 0; channel < MAX_CHANNELS; ++channel) {
    if (words[channel] != SECURITY_NONE)
      item.children.push_back(
          {format("Channel %d: %s", channel, words[channel] == SECURITY_PUBLIC ? "PUBLIC" : "LOGIN"), {}, false});
  }
  return item;
}

// The file holds the key's pass phrase: only its owner may read it, also
// when it replaces a file that others could read.
FILE *open_private(const char *path) {
  const int fd = ::open(native_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0)
    return nullptr;
  FILE *file = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!file)
    ::close(fd);
  return file;
}

} // namespace

const std::vector<int> controls_locked_at_start = {
    IDC_START_SERVER, IDC_LOAD,      IDC_PORT,        IDC_SSL_PORT, IDC_BOARD_DIR,     IDC_ALARM_DIR, IDC_PASSWORD_FILE,
    IDC_GROUP_FILE,   IDC_LOG_FILE,  IDC_MAIL_SERVER, IDC_SSL_CERT, IDC_SSL_PASSWORD, IDC_HOST_NAME};

void set_program_dir(const char *argv0) {
  const std::string_view path(argv0 ? argv0 : "");
  const std::size_t cut = path.find_last_of("\\/");
  copy_setting(program_dir, cut == std::string_view::npos ? std::string_view(".") : path.substr(0, cut));
}

void set_default_settings() {
  for (const Setting &s : settings) {
    if (s.port)
      *s.port = s.port_default;
    else
      copy_setting(s.text, s.text_default);
  }
  char host[SETTING_SIZE] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0')
    copy_setting(cfg_hostname, host);
}

std::map<int, std::string> read_settings_file(const char *path) {
  // A key that is absent or empty keeps its setting, as a missing file keeps
  // them all: nothing that the operator is to be told.
  std::map<int, std::string> refused;
  for (const Setting &s : settings) {
    if (!s.port) {
      read_config_string(path, s.key, s.text, SETTING_SIZE);
      continue;
    }
    char text[SETTING_SIZE];
    if (read_config_string(path, s.key, text, sizeof text) == 0 && !parse_port(text, s.port)) {
      refuse_port(s, text, path);
      refused[s.field] = text;
    }
  }
  return refused;
}

bool settings_file_readable(const char *path) {
  const int fd = ::open(native_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // A folder opens but does not read.
  char byte;
  const bool readable = ::read(fd, &byte, 1) >= 0;
  ::close(fd);
  return readable;
}

void load_ini_file(DialogControls &controls, const char *path) {
  const std::map<int, std::string> refused = read_settings_file(path);
  fill_fields(controls);
  // The field shows what the file holds, so that a start refuses it too.
  for (const auto &[field, text] : refused)
    controls.SetText(field, text);
}

bool save_ini_file(const DialogControls &controls, const char *path) {
  FILE *file = open_private(path);
  if (!file)
    return false;
  for (const Setting &s : settings) {
    const std::string text = controls.GetText(s.field);
    const std::string_view value = cut_bytes(text, SAVED_FIELD_CHARS);
    std::fprintf(file, "%s=%.*s\n", s.key, static_cast<int>(value.size()), value.data());
  }
  // A full disk must not pass for a saved file.
  const bool written = !std::ferror(file);
  return (std::fclose(file) == 0) && written;
}

bool copy_fields_to_settings(const DialogControls &controls) {
  bool copied = true;
  for (const Setting &s : settings) {
    const std::string text = controls.GetText(s.field);
    if (s.port)
      copied = copy_port(s, text) && copied;
    else
      copy_setting(s.text, text);
  }
  return copied;
}

int start_server(DialogControls &controls, const std::function<int()> &start) {
  const int result = copy_fields_to_settings(controls) ? start() : 1;
  if (result != 0) {
    log_line("Server was not started successfully");
    return result;
  }
  controls.SetTrayTip(TIP_RUNNING);
  log_line("Server started");
  for (int id : controls_locked_at_start)
    controls.Enable(id, false);
  controls.SetTree(board_tree(board_list));
  return 0;
}

std::vector<TreeItem> board_tree(BoardRecord *const *boards) {
  std::vector<TreeItem> tree;
  for (int i = 0; i < MAX_BOARDS && boards[i]; ++i) {
    const BoardRecord &board = *boards[i];
    TreeItem totals{"", {}, false};
    int total = 0;
    static constexpr const char *kind_labels[KIND_COUNT] = {"A/D", "D/A", "DIO-in", "DIO-out"};
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
      total += count_served(board.security[kind]);
      totals.children.push_back(kind_item(kind_labels[kind], board.security[kind]));
    }
    totals.text = format("Total channels: %d", total);
    tree.push_back({format("Board %d", i),
                    {{format("Board name: %s", board.name), {}, false},
                     {format("Board type: %s", board_type_name(board.type)), {}, false},
                     {format("Base address: %Xh", static_cast<unsigned>(board.base_address)), {}, false},
                     std::move(totals)},
                    true});
  }
  return tree;
}
