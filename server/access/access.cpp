#include "access.h"

#include <crypt.h>
#include <strings.h>

#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "log.h"
#include "paths.h"
#include "settings.h"

namespace {

constexpr const char *kListSeparators = " :,;";
constexpr const char *kGroupFileSeparators = " \r\n:,;";

std::vector<std::string_view> split_names(std::string_view text, const char *separators) {
    std::vector<std::string_view> names;
    size_t start = text.find_first_not_of(separators);
    while (start != std::string_view::npos) {
        const size_t end = text.find_first_of(separators, start);
        names.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        start = text.find_first_not_of(separators, end);
    }
    return names;
}

bool contains(const std::vector<std::string_view> &names, std::string_view name) {
    for (std::string_view n : names)
        if (n == name) return true;
    return false;
}

bool has_credentials(const Credentials &c) { return c.user && *c.user && c.password && *c.password; }

// Runs over the whole of the longer text whatever the contents, so the time
// taken tells nothing about where the texts differ.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
    const size_t n = a.size() > b.size() ? a.size() : b.size();
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? a[i] : 0;
        const unsigned char y = i < b.size() ? b[i] : 0;
        diff |= x ^ y;
    }
    return diff == 0;
}

// A stored password that begins with "$" is a crypt(3) hash; anything else is
// compared as plain text, as older password files hold it.
bool password_matches(const std::string &stored, const char *given) {
    if (stored[0] != '$') return equal_in_constant_time(stored, given);
    crypt_data data{};
    const char *hashed = crypt_r(given, stored.c_str(), &data);
    return hashed && hashed[0] != '*' && equal_in_constant_time(hashed, stored);
}

}  // namespace

int login_lookup(const Credentials &credentials) {
    if (!has_credentials(credentials)) {
        log_printf(3, "ZELM login lookup: No username or password\n");
        return 1;
    }
    if (std::strchr(credentials.user, ':')) {
        log_printf(2, "ZELM login lookup: Illegal character : in userid\n");
        return 1;
    }
    std::ifstream file(native_path(cfg_passwordfile));
    if (!file) {
        log_printf(2, "ZELM login lookup: Unable to open password file (%s)\n", cfg_passwordfile);
        return 1;
    }
    const std::string_view user = credentials.user;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || std::string_view(line).substr(0, colon) != user) continue;
        const std::string stored = line.substr(colon + 1);
        return !stored.empty() && password_matches(stored, credentials.password) ? 0 : 1;
    }
    return 1;
}

int user_in_list(const Credentials &credentials, const char *list) {
    if (!has_credentials(credentials)) return 1;
    return contains(split_names(list, kListSeparators), credentials.user) ? 0 : 1;
}

int user_in_groups(const Credentials &credentials, const char *list) {
    if (!has_credentials(credentials)) return 1;
    std::ifstream file(native_path(cfg_groupfile));
    if (!file) return 1;
    const std::vector<std::string_view> groups = split_names(list, kListSeparators);
    // Whole lines: a long member list must never spill into what would read
    // as a group line of its own.
    std::string line;
    while (std::getline(file, line)) {
        const std::vector<std::string_view> names = split_names(line, kGroupFileSeparators);
        if (names.empty() || !contains(groups, names[0])) continue;
        for (size_t i = 1; i < names.size(); ++i)
            if (names[i] == credentials.user) return 0;
    }
    return 1;
}

int check_channel_access(const Credentials &credentials, const BoardRecord *board, const char *kind, int low,
                         int high) {
    int k = 0;
    while (k < KIND_COUNT && strcasecmp(kind, channel_kind_names[k]) != 0) ++k;
    if (k == KIND_COUNT) return 1;
    bool needs_login = false;
    for (int channel = low; channel <= high; ++channel) {
        const int word = board->security[k][channel];
        const char *list = board->access_list[k][channel].c_str();
        if (word == SECURITY_NONE) return 1;
        if (word == SECURITY_USERS && user_in_list(credentials, list) != 0) return 1;
        if (word == SECURITY_GROUPS && user_in_groups(credentials, list) != 0) return 1;
        if (word > SECURITY_PUBLIC) needs_login = true;
    }
    if (needs_login && login_lookup(credentials) != 0) return 1;
    return 0;
}

const char *security_name(int word) {
    switch (word) {
    case SECURITY_PUBLIC: return "PUBLIC";
    case SECURITY_LOGIN:
    case SECURITY_USERS:
    case SECURITY_GROUPS: return "LOGIN";
    default: return "DISABLED";
    }
}
