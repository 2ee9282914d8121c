#include "access.h"

#include <crypt.h>
#include <strings.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "log.h"
#include "paths.h"
#include "regular_file.h"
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
    if (stored.empty() || stored[0] != '$') return equal_in_constant_time(stored, given);
    crypt_data data{};
    const char *hashed = crypt_r(given, stored.c_str(), &data);
    return hashed && hashed[0] != '*' && equal_in_constant_time(hashed, stored);
}

// A file read within this time of its last change may change again under the
// same stamp (file times are coarser than the clock), so what was read from it
// is not kept.
constexpr long SETTLED_NS = 1000000000L;

bool settled(const FileStamp &stamp) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const long long age = (now.tv_sec - stamp.modified.tv_sec) * 1000000000LL + (now.tv_nsec - stamp.modified.tv_nsec);
    return age > SETTLED_NS;
}

// What was read from one version of a file; `kept` once that version has
// settled, so that the next check whose stamp is the same reads nothing.
template <typename Contents>
struct FileCache {
    std::mutex mutex;
    FileStamp stamp;
    bool kept = false;
    std::shared_ptr<const Contents> contents;
};

// The contents of the file at `path`, from the cache while the file keeps the
// stamp it was read with, else read and parsed again. Null when the file is
// missing or refused (`read` tells which).
template <typename Contents>
std::shared_ptr<const Contents> cached_read(FileCache<Contents> &cache, const std::string &path, FileRead &read,
                                            void (*parse)(const std::string &, Contents &)) {
    FileStamp now;
    if (!stamp_of(path, now)) {
        read = FileRead::not_opened;
        return nullptr;
    }
    {
        std::lock_guard lock(cache.mutex);
        if (cache.kept && cache.stamp == now) {
            read = FileRead::read;
            return cache.contents;
        }
    }
    std::string text;
    FileStamp stamp;
    read = read_regular_file(path, ACCOUNT_FILE_LIMIT, text, &stamp);
    if (read != FileRead::read) return nullptr;
    auto parsed = std::make_shared<Contents>();
    parse(text, *parsed);
    std::shared_ptr<const Contents> contents = std::move(parsed);
    std::lock_guard lock(cache.mutex);
    cache.stamp = stamp;
    cache.kept = settled(stamp);
    cache.contents = contents;
    return contents;
}

// Each line's text, split at line feeds, as the file gives them.
template <typename Each>
void for_each_line(const std::string &text, Each each) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        each(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
}

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// A verified password is remembered only as a keyed hash; the key is new in
// every process, so nothing kept here is of use anywhere else. The keyed
// context is made once and copied into each thread that hashes: looking the
// algorithm up on every call takes locks that all request threads share.
std::optional<Digest> keyed_hash(const char *password) {
    using MacContext = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;
    static const MacContext keyed = [] {
        std::array<unsigned char, 32> key{};
        if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) std::abort();
        EVP_MAC *hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        MacContext context(hmac ? EVP_MAC_CTX_new(hmac) : nullptr, EVP_MAC_CTX_free);
        EVP_MAC_free(hmac);
        char digest_name[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                                     OSSL_PARAM_construct_end()};
        if (context && EVP_MAC_init(context.get(), key.data(), key.size(), params) != 1) context.reset();
        return context;
    }();
    thread_local const MacContext mine(keyed ? EVP_MAC_CTX_dup(keyed.get()) : nullptr, EVP_MAC_CTX_free);
    Digest digest{};
    size_t length = 0;
    // Without a hash nothing is remembered, and the password file decides.
    if (!mine || EVP_MAC_init(mine.get(), nullptr, 0, nullptr) != 1 ||
        EVP_MAC_update(mine.get(), reinterpret_cast<const unsigned char *>(password), std::strlen(password)) != 1 ||
        EVP_MAC_final(mine.get(), digest.data(), &length, digest.size()) != 1 || length != digest.size())
        return std::nullopt;
    return digest;
}

struct Passwords {
    // Each user's stored password, from the first line that names the user.
    std::unordered_map<std::string, std::string> stored;
    // A hash of the file's first kind, of a password nobody knows: an unknown
    // user is checked against it, so that the answer takes as long as for a
    // known user with a wrong password.
    std::string dummy;
    // Users whose password was verified against this version of the file.
    mutable std::mutex mutex;
    mutable std::unordered_map<std::string, Digest> verified;
};

std::string random_text() {
    unsigned char bytes[18];
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
    std::string text;
    for (unsigned char b : bytes) text += static_cast<char>('a' + b % 26);
    return text;
}

void parse_passwords(const std::string &text, Passwords &passwords) {
    for_each_line(text, [&](std::string_view line) {
        if (line.empty() || line[0] == '#') return;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string stored(line.substr(colon + 1));
        if (passwords.dummy.empty() && !stored.empty() && stored[0] == '$') {
            crypt_data data{};
            const char *hashed = crypt_r(random_text().c_str(), stored.c_str(), &data);
            if (hashed && hashed[0] != '*') passwords.dummy = hashed;
        }
        passwords.stored.emplace(line.substr(0, colon), stored);
    });
    if (passwords.dummy.empty()) passwords.dummy = random_text();
}

FileCache<Passwords> &password_cache() {
    static auto *cache = new FileCache<Passwords>;
    return *cache;
}

using GroupLines = std::vector<std::vector<std::string>>;

void parse_groups(const std::string &text, GroupLines &lines) {
    // Whole lines: a long member list must never spill into what would read
    // as a group line of its own.
    for_each_line(text, [&](std::string_view line) {
        std::vector<std::string> names;
        for (std::string_view name : split_names(line, kGroupFileSeparators)) names.emplace_back(name);
        if (!names.empty()) lines.push_back(std::move(names));
    });
}

FileCache<GroupLines> &group_cache() {
    static auto *cache = new FileCache<GroupLines>;
    return *cache;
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
    FileRead read;
    const std::shared_ptr<const Passwords> passwords =
        cached_read(password_cache(), native_path(cfg_passwordfile), read, parse_passwords);
    if (!passwords) {
        log_printf(2, "ZELM login lookup: Unable to open password file (%s)\n", cfg_passwordfile);
        return 1;
    }
    const auto entry = passwords->stored.find(credentials.user);
    // An empty stored password admits nobody; it is checked like an unknown
    // user's, so that neither shows in the time taken.
    if (entry == passwords->stored.end() || entry->second.empty()) {
        password_matches(passwords->dummy, credentials.password);
        return 1;
    }
    const std::optional<Digest> given = keyed_hash(credentials.password);
    if (given) {
        std::lock_guard lock(passwords->mutex);
        const auto known = passwords->verified.find(credentials.user);
        if (known != passwords->verified.end() && CRYPTO_memcmp(known->second.data(), given->data(), given->size()) == 0)
            return 0;
    }
    if (!password_matches(entry->second, credentials.password)) return 1;
    if (given) {
        std::lock_guard lock(passwords->mutex);
        passwords->verified[credentials.user] = *given;
    }
    return 0;
}

int user_in_list(const Credentials &credentials, const char *list) {
    if (!has_credentials(credentials)) return 1;
    return contains(split_names(list, kListSeparators), credentials.user) ? 0 : 1;
}

int user_in_groups(const Credentials &credentials, const char *list) {
    if (!has_credentials(credentials)) return 1;
    FileRead read;
    const std::shared_ptr<const GroupLines> lines =
        cached_read(group_cache(), native_path(cfg_groupfile), read, parse_groups);
    if (!lines) return 1;
    const std::vector<std::string_view> groups = split_names(list, kListSeparators);
    for (const std::vector<std::string> &names : *lines) {
        if (!contains(groups, names[0])) continue;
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
