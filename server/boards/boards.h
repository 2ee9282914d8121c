#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ipc_mutex.h"
#include "threads.h"

struct soap;

constexpr int MAX_BOARDS = 16;
constexpr int MAX_CHANNELS = 32;
constexpr int BOARD_NAME_SIZE = 256;

enum SecurityWord : int32_t {
    SECURITY_NONE = 0,
    SECURITY_PUBLIC = 1,
    SECURITY_LOGIN = 2,
    SECURITY_USERS = 3,
    SECURITY_GROUPS = 4,
};

// The four channel kinds in the order of a board's rule tables.
enum ChannelKind { KIND_AD, KIND_DA, KIND_DIOIN, KIND_DIOOUT, KIND_COUNT };
extern const char *const channel_kind_names[KIND_COUNT];

struct BoardRecord {
    BoardRecord() = default;
    BoardRecord(const BoardRecord &) = delete;
    BoardRecord &operator=(const BoardRecord &) = delete;
    ~BoardRecord() { delete board_lock; }

    char name[BOARD_NAME_SIZE] = {};
    uint8_t type = 0;
    int32_t base_address = 0;
    int32_t security[KIND_COUNT][MAX_CHANNELS] = {};
    std::string access_list[KIND_COUNT][MAX_CHANNELS];
    // Written under the ipc mutex, read by the readback operations without a
    // lock: each entry is one atomic word.
    std::atomic<int32_t> da_readback[MAX_CHANNELS] = {};
    std::atomic<int32_t> dio_out_readback[MAX_CHANNELS] = {};
    uint8_t dio_config[8] = {};
    int32_t load_calibration = 0;
    uint16_t handle = 0;
    // Held inside ipc_mutex around applying A/D settings and the sample or
    // scan that follows, so that no other thread's settings come between.
    mutex_handle board_lock = nullptr;
    std::unique_ptr<IpcMutex> ipc_mutex;
};

extern BoardRecord *board_list[MAX_BOARDS];

int load_boards(const char *directory);
int configure_board(const char *path);
BoardRecord *find_board(const char *name);
BoardRecord *board_from_request(struct soap *context);
// The board named by what follows the last "/" of a request path (1 to 255
// characters), or null.
BoardRecord *board_from_path(const char *path);

// Upper-cases every board's name and opens its named I/O mutex
// "ZELM_IPC_MUTEX_<NAME>". 0 when every mutex is open, 1 (logged) otherwise.
int create_board_mutexes();

// GetBoardInfo's name of a driver type code.
const char *board_type_name(uint8_t type);
