#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

struct BoardRecord;

// What the main dialog does, apart from its widgets: settings defaults, the
// settings file, the start sequence and the board tree. The dialog hands in its
// controls through DialogControls, by control id.

constexpr const char *TIP_NOT_STARTED = "The ZELM Server has not started yet";
constexpr const char *TIP_RUNNING = "The ZELM Server is running.";
constexpr const char *TREE_NOT_STARTED = "Server not started";
constexpr const char *SETTINGS_FILE = ".\\zelm.ini";
constexpr int PROGRAM_DIR_SIZE = 512;

// Start folder of the folder choosers: the program file's directory.
extern char program_dir[PROGRAM_DIR_SIZE];
// `argv0` cut before its last backslash or slash; the working directory "."
// when it names no directory.
void set_program_dir(const char *argv0);

struct TreeItem {
  std::string text;
  std::vector<TreeItem> children;
  bool expanded = false;

  bool operator==(const TreeItem &) const = default;
};

class DialogControls {
public:
  virtual ~DialogControls() = default;
  virtual std::string GetText(int id) const = 0;
  virtual void SetText(int id, const std::string &text) = 0;
  virtual void Enable(int id, bool enable) = 0;
  virtual void SetTrayTip(const std::string &tip) = 0;
  virtual void SetTree(const std::vector<TreeItem> &roots) = 0;
};

// Every setting to its default, the host name to this machine's name.
void set_default_settings();
// Reads the settings file into the settings; a missing file or key keeps what
// they held. A port that is no port is logged and keeps its setting; the
// result holds its text by field.
std::map<int, std::string> read_settings_file(const char *path);
// Whether the settings file can be opened and read.
bool settings_file_readable(const char *path);
// Reads the settings file into the settings, then refills every field; a
// refused port's field shows the file's text.
void load_ini_file(DialogControls &controls, const char *path);
// Writes the fields' texts as the eleven key=value lines; false when the file
// cannot be opened for writing.
bool save_ini_file(const DialogControls &controls, const char *path);
// Copies the fields into the settings: the ports when their field is not
// empty, the texts cut to what a setting holds. False when a port field holds
// no port (logged; that setting is kept).
bool copy_fields_to_settings(const DialogControls &controls);

// "Start Server": copy the fields, run `start` (server_start) unless a port
// field was refused, and on success lock the fields, set the tip and fill
// the tree. Returns start's result, or 1 for a refused port.
int start_server(DialogControls &controls, const std::function<int()> &start);

// The tree of the boards of `boards` (up to the first null, at most 16).
std::vector<TreeItem> board_tree(BoardRecord *const *boards);

// The controls that a successful start disables, in the order it does so.
extern const std::vector<int> controls_locked_at_start;
