/*
 * Gives radio tests a controller already connected to a simulated radio. SetUp swaps in recording
 * ports before anything is opened; a test then calls connect(), which starts the simulator, links
 * the controller to its terminal and forgets the traffic of the connection. From then on sent()
 * returns, as hex text, just the frames that the test itself caused.
 */
#pragma once
// A CI-V controller connected to the simulator over a pseudo-terminal.
#include "civ_sim.h"
#include "platform/serial_port.h"
#include "rig/radio.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace ravelk::test {

inline std::vector<std::string> hex_list(const std::vector<Bytes> &frames)
{
    std::vector<std::string> out;
    for (const auto &f : frames)
        out.push_back(hex(f));
    return out;
}

// Ports the program opens record their lines (pseudo-terminals have none).
class CivFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::set_serial_factory([] { return std::make_shared<platform::RecordingSerialPort>(); });
    }
    void TearDown() override
    {
        // The controller goes first, while the simulator's terminal it has open still exists.
        radio.reset();
        sim.reset();
        platform::set_serial_factory({});
    }

    void connect(const QString &model = QStringLiteral("IC-7300"), std::uint8_t address = 0x94,
                 int baud = 19200)
    {
        sim = std::make_unique<CivSimulator>(address, baud);
        radio = std::make_unique<CIVController>(address, model);
        const auto status = radio->connect(QString::fromStdString(sim->path()), QString::number(baud), 8.0);
        ASSERT_TRUE(status.connected) << status.message.toStdString();
        sim->clear_requests();
    }
    std::vector<std::string> sent() { return hex_list(sim->requests()); }

    std::unique_ptr<CivSimulator> sim;
    std::unique_ptr<CIVController> radio;
};

}  // namespace ravelk::test
