// What the library asks of the kernel driver and its plug-in. On this platform
// the requests are served by a simulated I/O space inside the library
// (stand_in.h); nothing here ever touches a real I/O port.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace vrx::kernel {

inline constexpr uint32_t kRequiredVersion = 505;

struct IoItem {
    uint32_t base;
    uint32_t length;
    bool exclusive;
};

// One card registration: its items in, its handles out (0 = refused).
struct CardRegistration {
    std::vector<IoItem> io;
    bool hasInterrupt = false;
    uint8_t irq = 0;
    uint32_t cardHandle = 0;
    uint32_t interruptHandle = 0;
};

// One call of the kernel plug-in (plugin.h lists the messages).
struct PluginCall {
    uint32_t handle;   // the plug-in's
    uint32_t message;
    uint32_t board;    // the board the message is about: the interrupt handle of its registration
    void *data;
    uint32_t result;   // 0 when the plug-in carried the message out
};

inline constexpr uint32_t kInterruptOptions = 1;

// The interrupt request record of one board: what the enable hands the driver
// and what the driver reports back in it.
struct InterruptRecord {
    uint32_t interruptHandle;
    uint32_t options;
    void *transfers;  // no transfer list: the plug-in moves the data
    uint32_t transferCount;
    PluginCall plugin;  // message 0 with the plug-in's parameters, handed over by the enable
    uint32_t enabled;   // set by an enable that succeeded
    uint32_t stopped;   // set by the driver once the interrupt is disabled; see isStopped
    uint32_t interrupts;  // waits that ended with an interrupt
};

// The stopped flag is written by the driver on one thread and read on others.
inline bool isStopped(InterruptRecord &record) {
    return std::atomic_ref<uint32_t>(record.stopped).load() != 0;
}
inline void markStopped(InterruptRecord &record) { std::atomic_ref<uint32_t>(record.stopped).store(1); }

// Device handle: 0 when the device cannot be opened.
uint32_t openDevice();
void closeDevice(uint32_t handle);
uint32_t version();

// Kernel plug-in: open returns 0 on failure.
uint32_t pluginOpen(const char *name);
void pluginClose(uint32_t handle);
void pluginCall(PluginCall &call);

void registerCard(CardRegistration &card);
void unregisterCard(uint32_t cardHandle);

uint8_t readByte(uint32_t port);
uint16_t readWord(uint32_t port);
void writeByte(uint32_t port, uint8_t value);
void writeWord(uint32_t port, uint16_t value);
void readWords(uint32_t port, uint16_t *buffer, uint32_t count);
void writeWords(uint32_t port, const uint16_t *buffer, uint32_t count);

// Interrupts. Enable sets record.enabled when the interrupt is now enabled and
// hands the plug-in its parameters; wait returns after one interrupt, or with
// the stopped flag set once the interrupt is disabled; disable ends every wait
// on the record.
void interruptEnable(InterruptRecord &record);
void interruptDisable(InterruptRecord &record);
void interruptWait(InterruptRecord &record);

// Interrupt threads are started here, so that the stand-in can refuse one (a
// system out of threads) or hold a new one before it runs (a loaded machine).
// False when no thread was started.
bool startThread(std::thread &thread, std::function<void()> body);

void sleepMicroseconds(uint32_t microseconds);

// Milliseconds since the process started (or the test clock's time).
uint32_t clockMs();

}  // namespace vrx::kernel
