// Test tool: a library that loses one block of 4,242 bytes as it loads, so
// that a test can see the leak checker run at the end of a program it is
// loaded into.
#include <cstdlib>

namespace {

void *volatile lost;

[[gnu::constructor]] void lose_a_block() {
    lost = std::malloc(4242);
    lost = nullptr;
}

}  // namespace
