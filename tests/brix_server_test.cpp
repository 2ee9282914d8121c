// A BRIX board from a board file, sampled over SOAP through the server on
// 127.0.0.1, against the board's model on the simulated bus.
#include <string>

#include "board_fixture.h"
#include "kernel/stand_in.h"
#include "sim/models/brix_models.h"

namespace {

using zelm::testing::BoardServer;
using zelm::testing::settings;

// Must agree with baseaddress=300 in brix_board, which is hexadecimal.
constexpr uint32_t kBase = 0x300;
constexpr uint32_t kClockControl = 12;
constexpr uint8_t kScanIntervalBit = 0x08;

std::string brix_board() {
    std::string text = "name=Brix1\ntype=VRX_BRIX\nbaseaddress=300\nirq=5\n";
    for (int c = 0; c < 32; ++c) text += "AD" + std::to_string(c) + "=PUBLIC\n";
    return text;
}

std::string member(const std::string &name, int value) {
    return "<" + name + ">" + std::to_string(value) + "</" + name + ">";
}

// Mirrors the text that answer_of gives for a successful call, so that whole answers can be
// compared.
std::string ok(const std::string &operation, const std::string &content) {
    return "200 <ns1:" + operation + "Response>" + content + "</ns1:" + operation + "Response>";
}

class BrixServer : public BoardServer {
protected:
    void SetUp() override {
        vrx::kernel::StandIn::instance().reset();
        // The model takes its place on the freshly reset bus before the server starts, with the
        // base address and interrupt of the board file.
        model = std::make_unique<vrx::sim::BrixModel>(kBase, 5, 1);
        // Gives the channels distinct voltages: channel 2 has -3.5 V, channel 16 has 0 V and
        // channel 20 has 1 V.
        for (int c = 0; c < 32; ++c) model->setInputVolts(c, c * 0.25 - 4.0);
        start({{"brix1", brix_board()}});
    }

    std::unique_ptr<vrx::sim::BrixModel> model;
};

TEST_F(BrixServer, SamplesAndScansWithTheBoardsScanInterval) {
    // Bipolar: -3.5 / 10 * 32768 = -11468.8, rounded to -11469.
    EXPECT_EQ(call("Brix1", "ADSample", member("channel", 2) + settings(10, 1, "BIPOLAR")),
              ok("ADSample", member("value", -11469)));  // -3.5 V
    EXPECT_EQ(model->registers().stored(kClockControl) & kScanIntervalBit, kScanIntervalBit);
    // Unipolar values are shifted down by half the span: 2 / 10 * 65536 = 13107, less 32768 gives
    // -19661.
    EXPECT_EQ(call("Brix1", "ADSample", member("channel", 20) + settings(10, 2, "UNIPOLAR")),
              ok("ADSample", member("value", -19661)));  // 1 V doubled, on 0-10 V
    const std::string scan = "<low-channel>16</low-channel><high-channel>18</high-channel>";
    // Both end channels are included. They carry 0, 0.25 and 0.5 V, and 0.25 / 10 * 32768 = 819.2
    // gives 819.
    EXPECT_EQ(call("Brix1", "ADScan", scan + settings(10, 1, "BIPOLAR")),
              ok("ADScan", "<values SOAP-ENC:arrayType=\"xsd:int[3]\"><item>0</item><item>819</item>"
                           "<item>1638</item></values>"));
}

}  // namespace
