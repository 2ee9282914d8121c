/* Opens the board driver library, starts a TEST board and prints a few of its
 * channels: the smallest program that uses the library, written in C. */
#include <stdio.h>
#include <string.h>

#include "vrx.h"

/* Returns 1, so main can pass the result straight on as its exit status. */
static int fail(const char *what) {
    VRXERRORINFO info;
    vrxGetLastError(&info);
    fprintf(stderr, "%s: %s (%s)\n", what, info.message, vrxGetErrorString(info.code));
    return 1;
}

static const char usage[] =
    "usage: vrx-demo\n"
    "  Starts a TEST board through the board driver library and prints a few of\n"
    "  its channels.\n"
    "Exit status: 0 done; 1 the library failed (its error on standard error);\n"
    "2 wrong arguments (with this text on standard error).\n";

int main(int argc, char **argv) {
    if (argc > 1) {
        int help = 0;
        /* The loop runs over every argument, so --help wins wherever it stands: "x --help" prints
           the usage to standard output and exits 0. */
        for (int i = 1; i < argc; ++i) help |= strcmp(argv[i], "--help") == 0;
        if (!help)
            fprintf(stderr, "vrx-demo: unknown %s: %s\n", argv[1][0] == '-' ? "option" : "argument", argv[1]);
        fputs(usage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    if (vrxInit(VRX_HEADER_VERSION) != VRX_ERR_NONE) return fail("vrxInit");

    VRXBOARDCONFIG config = {0};
    config.irq = 5;
    uint16_t board;
    if (vrxInitBoard(VRX_TEST, &config, &board) != VRX_ERR_NONE) return fail("vrxInitBoard");

    vrxDAConvert(board, 0, 3072);   /* loops back to channel 4 */
    /* 0x05 sets bits 0 and 2 and clears the others. */
    vrxDIOOutputByte(board, 0, 0x05); /* drives channels 12 to 15 */

    VRXADSETTINGS settings = {0, 0, 1, 0, 0, 0, 0}; /* gain 1, 10 V, bipolar */
    if (vrxADSetSettings(board, &settings) != VRX_ERR_NONE) return fail("vrxADSetSettings");

    static const uint8_t channels[] = {0, 4, 8, 11, 12, 13, 16, 17};
    printf("channel  sample    volts\n");
    /* The elements are single bytes, so sizeof gives their count, 8. */
    for (size_t i = 0; i < sizeof channels; ++i) {
        /* Only the channel changes; gain and the other settings carry over. */
        settings.channel = channels[i];
        int16_t sample;
        /* The sample is taken only once the channel is set, and printed only if both calls
           succeed. */
        if (vrxADSetSettings(board, &settings) != VRX_ERR_NONE || vrxADSample(board, &sample) != VRX_ERR_NONE)
            return fail("vrxADSample");
        /* The divisor fits the 10 V range at gain 1: 32767 / 3276.7 gives +10.000. */
        printf("%7u  %6d  %+7.3f\n", channels[i], sample, sample / 3276.7);
    }

    uint8_t port1;
    vrxDIOInputByte(board, 1, &port1);
    printf("port 1 reads 0x%02X (loop-back of port 0)\n", port1);

    /* The board handle is given back before the library closes. */
    vrxFreeBoard(board);
    vrxFree();
    return 0;
}
