#include "settings.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "paths.h"
#include "regular_file.h"

int cfg_port;
int cfg_sslport;
char cfg_boards[SETTING_SIZE];
char cfg_alarms[SETTING_SIZE];
char cfg_passwordfile[SETTING_SIZE];
char cfg_groupfile[SETTING_SIZE];
char cfg_logfile[SETTING_SIZE];
char cfg_mailserver[SETTING_SIZE];
char cfg_sslcert[SETTING_SIZE];
char cfg_sslpassword[SETTING_SIZE];
char cfg_hostname[SETTING_SIZE];

namespace {

constexpr int LINE_CHARS = 255;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The key must stand at the very start of the line and be followed by "=" at
// once: a blank on either side, or a longer word such as "portal" for "port",
// does not match.
const char *value_of(const char *line, const char *key) {
    size_t key_len = strlen(key);
    if (strncasecmp(line, key, key_len) != 0 || line[key_len] != '=') return nullptr;
    return line + key_len + 1;
}

}  // namespace

bool config_file_refused(const char *path) {
    std::string text;
    return read_regular_file(native_path(path), CONFIG_FILE_LIMIT, text) == FileRead::refused;
}

int read_config_string(const char *path, const char *key, char *value, int size) {
    std::string text;
    if (read_regular_file(native_path(path), CONFIG_FILE_LIMIT, text) != FileRead::read) return -1;
    if (text.empty()) return 1;
    FILE *file = fmemopen(text.data(), text.size(), "r");
    if (!file) return -1;

    // A line longer than the buffer goes on as if its rest were the next line.
    char line[LINE_CHARS + 1];
    int result = 1;
    while (fgets(line, sizeof line, file)) {
        if (line[0] == '#') continue;
        const char *rest = value_of(line, key);
        if (!rest) continue;
        while (is_space(*rest)) ++rest;
        // The first matching line decides, even when its value is empty.
        if (*rest != '\0') {
            size_t len = strcspn(rest, "\r\n");
            if (len > static_cast<size_t>(size - 1)) len = size - 1;
            memcpy(value, rest, len);
            value[len] = '\0';
            result = 0;
        }
        break;
    }
    fclose(file);
    return result;
}

bool parse_port(const char *text, int *port) {
    const char *number_start = text;
    while (is_space(*number_start)) ++number_start;
    const char *digits = number_start;
    if (*digits == '+' || *digits == '-') ++digits;
    if (*digits < '0' || *digits > '9') return false;
    char *end;
    // Beyond the range of a long it stops at its limits, which are no port
    // either way.
    const long number = strtol(number_start, &end, 10);
    while (is_space(*end)) ++end;
    if (*end != '\0' || number > MAX_PORT) return false;
    *port = static_cast<int>(std::max<long>(number, INT_MIN));
    return true;
}

int read_config_int(const char *path, const char *key, int *out, int base) {
    char text[SETTING_SIZE];
    int result = read_config_string(path, key, text, sizeof text);
    if (result != 0) return result;
    char *end;
    long number = strtol(text, &end, base);
    *out = static_cast<int>(std::clamp<long>(number, INT_MIN, INT_MAX));
    return end == text ? 2 : 0;
}
