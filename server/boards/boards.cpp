/*
 * Turns a directory of board configuration files into the table of boards that lookups search.
 * load_boards hands each directory entry to configure_board, which fills a fresh record,
 * initialises the board in the driver and publishes the record only when every step has succeeded.
 * Slots fill from 0 without gaps, so loops over board_list stop at the first null. records owns
 * the boards and board_list holds plain pointers to them. create_board_mutexes has to run after
 * loading and before anything locks a board's ipc_mutex.
 */
#include "boards.h"

#include <strings.h>

#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "log.h"
#include "settings.h"
#include "directory.h"
#include "vrx.h"

// Indexed by ChannelKind, so the order must match that enum. read_channel_rules also builds the
// file's keys from these names, for example DIOIN7.
const char *const channel_kind_names[KIND_COUNT] = {"AD", "DA", "DIOIN", "DIOOUT"};

BoardRecord *board_list[MAX_BOARDS];

namespace {

constexpr uint8_t kInterruptLevel = 5;
constexpr int kValueSize = 256;
constexpr size_t kPathChars = 255;

// Records of an earlier, failed start: alarm watchers that it started may
// still read them, so they live on until the program ends. Neither list is
// ever destroyed: request and alarm threads may still use a record while the
// process exits.
auto &retired_records = *new std::vector<std::unique_ptr<BoardRecord>>;
auto &records = *new std::array<std::unique_ptr<BoardRecord>, MAX_BOARDS>;

// Every message of the board files is cut to one log line of 255 characters.
void log_board_message(const char *format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log_line(line);
}

// Compares only as many characters as the keyword has. The callers' keywords end in a blank, so a
// bare "USERS" does not match "USERS " and is rejected as invalid.
bool starts_with_keyword(const char *value, const char *keyword) {
    return strncasecmp(value, keyword, std::strlen(keyword)) == 0;
}

// The channel keys, in the order AD, DA, DIOIN, DIOOUT for each channel number.
// Returns the number of channel keys present, or -1 after logging an invalid one.
int read_channel_rules(const char *path, BoardRecord *board) {
    int present = 0;
    for (int channel = 0; channel < MAX_CHANNELS; ++channel) {
        for (int kind = 0; kind < KIND_COUNT; ++kind) {
            char key[16];
            // The number has no leading zero and ends at 31, so AD07 or AD32 in a file is never
            // looked up and does not count as a channel.
            std::snprintf(key, sizeof key, "%s%d", channel_kind_names[kind], channel);
            char value[kValueSize];
            // A channel without a key keeps SECURITY_NONE, the initial value in a new record.
            if (read_config_string(path, key, value, sizeof value) != 0) continue;
            ++present;
            int32_t &word = board->security[kind][channel];
            if (strcasecmp(value, "PUBLIC") == 0) {
                word = SECURITY_PUBLIC;
            } else if (strcasecmp(value, "LOGIN") == 0) {
                word = SECURITY_LOGIN;
            } else if (starts_with_keyword(value, "USERS ")) {
                word = SECURITY_USERS;
                // 6 is the length of "USERS ", as 7 below is that of "GROUPS ". The rest is kept
                // as written, so a second blank stays at the front of the list.
                board->access_list[kind][channel] = value + 6;
            } else if (starts_with_keyword(value, "GROUPS ")) {
                word = SECURITY_GROUPS;
                board->access_list[kind][channel] = value + 7;
            } else {
                log_board_message("Invalid '%s' in configuration file %s", key, path);
                return -1;
            }
        }
    }
    return present;
}

// Parses up to eight hexadecimal numbers; -1 when not one is there, 1 when one
// is above 255 (a negative one counts as above), 0 when all fit.
int parse_dio_config(const char *value, uint8_t config[8]) {
    const char *p = value;
    int count = 0;
    bool too_large = false;
    while (count < 8) {
        char *end = nullptr;
        // strtol leaves end at p when it finds no number, which ends the loop both at the end of
        // the text and at a word such as "zz".
        const long number = std::strtol(p, &end, 16);
        if (end == p) break;
        // Only noted here, so that the caller can tell the two errors apart: "1 2 100" returns 1,
        // because hexadecimal 100 is 256, while "zz" returns -1. Entries for which no number is
        // given keep their old value, 0 in a new record.
        if (number < 0 || number > 255) too_large = true;
        config[count++] = static_cast<uint8_t>(number);
        p = end;
    }
    if (count == 0) return -1;
    return too_large ? 1 : 0;
}

// Reads the board file into `board` and initialises the board in the driver.
// 0 when configured; otherwise the reason is logged and 1 is returned.
int read_board_file(const char *path, BoardRecord *board, bool &initialised) {
    // Comes first, so that a refused file is not reported as one without a name.
    if (config_file_refused(path)) return 1;
    if (read_config_string(path, "name", board->name, sizeof board->name) != 0) {
        log_board_message("Missing 'name' in configuration file %s", path);
        return 1;
    }
    char type[kValueSize];
    if (read_config_string(path, "type", type, sizeof type) != 0) {
        log_board_message("Missing 'type' in configuration file %s", path);
        return 1;
    }
    if (vrxGetBoardMacro(type, &board->type) != 0) {
        log_board_message("Invalid 'type' (%s) in configuration file %s", type, path);
        return 1;
    }
    int base = 0;
    // Read in base 16: "300" in the file means 0x300, which is 768.
    if (read_config_int(path, "baseaddress", &base, 16) != 0) {
        log_board_message("Missing 'baseaddress' in configuration file %s", path);
        return 1;
    }
    board->base_address = base;
    int load_calibration = 0;
    // The key is optional; without it the record keeps 0.
    if (read_config_int(path, "loadcal", &load_calibration, 10) == 0) board->load_calibration = load_calibration;

    // The rules are read before the driver is called, so a file that fails here leaves no handle
    // to give back.
    const int channels = read_channel_rules(path, board);
    if (channels < 0) return 1;
    if (channels == 0) {
        log_board_message("No channels configured in %s", path);
        return 1;
    }

    VRXBOARDCONFIG config{};
    config.type = board->type;
    config.base_address = static_cast<uint16_t>(board->base_address);
    config.irq = kInterruptLevel;
    const uint8_t init_result = vrxInitBoard(board->type, &config, &board->handle);
    if (init_result != 0) {
        log_board_message("Failed to initialize board %s (%s)", path, vrxGetErrorString(init_result));
        return 1;
    }
    // From here on a failure must give the handle back to the driver; configure_board does so when
    // this flag is set.
    initialised = true;

    char dio[kValueSize];
    if (read_config_string(path, "dioconfig", dio, sizeof dio) == 0) {
        const int parsed = parse_dio_config(dio, board->dio_config);
        if (parsed < 0) {
            log_board_message("Invalid 'dioconfig' in configuration file %s", path);
            return 1;
        }
        if (parsed > 0) {
            log_board_message("zelmd: Invalid 'dioconfig' in configuration file %s\n", path);
            return 1;
        }
        const uint8_t dio_result = vrxDIOSetConfig(board->handle, board->dio_config);
        if (dio_result != 0) {
            log_board_message("Invalid 'dioconfig' in configuration file %s (%s)", path,
                              vrxGetErrorString(dio_result));
            return 1;
        }
    }
    // Created as the last step, so no later failure has to undo it. The record's destructor
    // deletes it.
    if (mutex_create(&board->board_lock) != 0) {
        log_line("Unable to initialize board lock");
        return 1;
    }
    return 0;
}

}  // namespace

// Adds one board in the first free slot and returns 0, or returns 1 and leaves board_list
// unchanged.
int configure_board(const char *path) {
    int slot = 0;
    while (slot < MAX_BOARDS && board_list[slot]) ++slot;
    // With all 16 slots taken, the file is not even read.
    if (slot == MAX_BOARDS) {
        log_line("Board limit exceeded.");
        return 1;
    }
    std::unique_ptr<BoardRecord> board(new (std::nothrow) BoardRecord);
    if (!board) {
        log_line("Unable to allocate memory for board list.");
        return 1;
    }
    bool initialised = false;
    if (read_board_file(path, board.get(), initialised) != 0) {
        // BoardRecord's destructor deletes the lock but knows nothing of the driver, so the handle
        // is given back here, before the record goes.
        if (initialised) vrxFreeBoard(board->handle);
        return 1;
    }
    log_board_message("Configured %s", board->name);
    records[slot] = std::move(board);
    board_list[slot] = records[slot].get();
    return 0;
}

// Replaces the whole list. Files that fail are passed over, and the result is 0 as soon as one
// board has been configured.
int load_boards(const char *directory) {
    for (int i = 0; i < MAX_BOARDS; ++i) {
        // The old records are moved, not freed, so pointers to them stay valid. This happens
        // before the directory is opened, so a missing directory also leaves the list empty.
        if (records[i]) retired_records.push_back(std::move(records[i]));
        board_list[i] = nullptr;
    }
    DirListing *listing = dir_open(directory);
    if (!listing) {
        log_line("Board directory not found");
        return 1;
    }
    char entry[256];
    while (dir_next(listing, entry, sizeof entry) == 0) {
        std::string path = std::string(directory) + "\\" + entry;
        if (path.size() > kPathChars) path.resize(kPathChars);
        configure_board(path.c_str());
    }
    dir_close(listing);
    // Slots fill from 0, so a null first entry means that no file gave a board.
    if (board_list[0]) return 0;
    log_line("No board configuration files found");
    return 1;
}

// Case is ignored and the first match wins: of two boards with the same name, only the one listed
// earlier can be found.
BoardRecord *find_board(const char *name) {
    for (BoardRecord *board : board_list) {
        if (!board) break;
        if (strcasecmp(board->name, name) == 0) return board;
    }
    return nullptr;
}

BoardRecord *board_from_path(const char *path) {
    if (!path) return nullptr;
    const char *slash = std::strrchr(path, '/');
    if (!slash) return nullptr;
    const size_t length = std::strlen(slash + 1);
    // A path that ends in "/" gives length 0 and is refused. A name of 256 characters would not
    // fit a record's name field with its terminator.
    if (length < 1 || length >= BOARD_NAME_SIZE) return nullptr;
    return find_board(slash + 1);
}

int create_board_mutexes() {
    for (BoardRecord *board : board_list) {
        if (!board) break;
        // Changed in place before the mutex is opened, so t1 and T1 both lead to
        // ZELM_IPC_MUTEX_T1. find_board ignores case and still finds the board.
        for (char *c = board->name; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        std::string error;
        board->ipc_mutex = IpcMutex::open(std::string("ZELM_IPC_MUTEX_") + board->name, error);
        // Stops at the first failure, with this board's ipc_mutex null, so boards must not be used
        // after a result of 1.
        if (!board->ipc_mutex) {
            log_board_message("Unable to create the I/O lock of board %s: %s", board->name, error.c_str());
            return 1;
        }
    }
    return 0;
}

const char *board_type_name(uint8_t type) {
    switch (type) {
    case VRX_KTB16: return "KTB16";
    case VRX_KTB: return "KTB";
    case VRX_JEB: return "JEB";
    case VRX_KTB32: return "KTB32";
    case VRX_KTBAT: return "KTBAT";
    case VRX_KTB16AT: return "KTB16AT";
    case VRX_VANT: return "VANT";
    case VRX_TEST: return "TEST";
    default: return "UNKNOWN";
    }
}
