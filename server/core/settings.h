#pragma once

// The server's settings, written by the console (defaults, then zelm.ini, then
// its fields at "Start Server") and only read by the core once it runs.

constexpr int SETTING_SIZE = 256;

extern int cfg_port;
extern int cfg_sslport;
extern char cfg_boards[SETTING_SIZE];
extern char cfg_alarms[SETTING_SIZE];
extern char cfg_passwordfile[SETTING_SIZE];
extern char cfg_groupfile[SETTING_SIZE];
extern char cfg_logfile[SETTING_SIZE];
extern char cfg_mailserver[SETTING_SIZE];
extern char cfg_sslcert[SETTING_SIZE];
extern char cfg_sslpassword[SETTING_SIZE];
extern char cfg_hostname[SETTING_SIZE];

// The one key=value reader of the settings, board and alarm files.
// 0: found and copied; 1: key absent or its value empty; -1: file not opened.
// On any result but 0 the caller's buffer is left as it was.
int read_config_string(const char *path, const char *key, char *value, int size);

// True when the key=value file at `path` is refused for what it is (not a
// regular file, or too large); the refusal, which is the file's whole fault,
// is logged here. A missing file is not refused: each caller decides.
bool config_file_refused(const char *path);

// read_config_string, then strtol in `base`. 0: at least one digit read;
// 1: key absent/empty (out untouched); 2: no digit (out = 0); -1: no file.
// Values beyond the range of a 32-bit integer stop at its limits, as the
// conversion of the files' original platform did.
int read_config_int(const char *path, const char *key, int *out, int base);

// The highest TCP port.
constexpr int MAX_PORT = 65535;

// A port setting's text: a whole decimal number, blanks around it allowed, of
// at most MAX_PORT; 0 or less turns its listener off. Anything else (letters,
// digits followed by letters, a number that a port would wrap) is no port:
// false, `port` untouched.
bool parse_port(const char *text, int *port);
