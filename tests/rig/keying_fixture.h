/*
 * Swaps the platform's serial port factory for one that makes recording ports and keeps a shared
 * pointer to each, so a test can read their events after the code under test let them go.
 */
#pragma once
// Ports opened during a test are recording ports the test can inspect.
#include "civ_fixture.h"
#include "platform/serial_port.h"

#include <mutex>

namespace ravelk::test {

class RecordingPorts {
public:
    // The factory captures this object, so the destructor must put an empty factory back before
    // the object is gone.
    RecordingPorts()
    {
        platform::set_serial_factory([this] {
            auto p = std::make_shared<platform::RecordingSerialPort>();
            if (clock)
                p->set_clock(clock);
            std::lock_guard g(lock);
            ports.push_back(p);
            return p;
        });
    }
    ~RecordingPorts() { platform::set_serial_factory({}); }
    // The ports made for a device, in order.
    std::vector<std::shared_ptr<platform::RecordingSerialPort>> for_device(const std::string &device)
    {
        std::lock_guard g(lock);
        std::vector<std::shared_ptr<platform::RecordingSerialPort>> out;
        for (const auto &p : ports) {
            // Stops at the first open event: a port opened twice is listed once, one never opened
            // is left out.
            for (const auto &e : p->events())
                if (e.what == "open") {
                    if (p->device() == device || opened_device(p) == device)
                        out.push_back(p);
                    break;
                }
        }
        return out;
    }
    std::string opened_device(const std::shared_ptr<platform::RecordingSerialPort> &p) { return p->device(); }

    std::function<double()> clock;
    std::mutex lock;
    std::vector<std::shared_ptr<platform::RecordingSerialPort>> ports;
};

}  // namespace ravelk::test
