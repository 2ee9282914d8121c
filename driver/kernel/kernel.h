// What the library asks of the kernel driver and its plug-in. On this platform
// the requests are served by a simulated I/O space inside the library
// (stand_in.h); nothing here ever touches a real I/O port.
#pragma once

#include <cstdint>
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

// Device handle: false when the device cannot be opened.
bool openDevice();
void closeDevice();
uint32_t version();

// Kernel plug-in: open returns 0 on failure.
uint32_t pluginOpen(const char *name);
void pluginClose(uint32_t handle);

void registerCard(CardRegistration &card);
void unregisterCard(uint32_t cardHandle);

uint8_t readByte(uint32_t port);
uint16_t readWord(uint32_t port);
void writeByte(uint32_t port, uint8_t value);
void writeWord(uint32_t port, uint16_t value);
void readWords(uint32_t port, uint16_t *buffer, uint32_t count);
void writeWords(uint32_t port, const uint16_t *buffer, uint32_t count);

void sleepMicroseconds(uint32_t microseconds);

// Milliseconds since the process started (or the test clock's time).
uint32_t clockMs();

}  // namespace vrx::kernel
