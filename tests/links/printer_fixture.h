#pragma once
// What the printer spool tests share: a clock the test can stop, run fast
// and move on; serial ports that reach the printer simulator's pseudo-
// terminal whatever port name the settings give, record what the spool
// asked for and can hold a write as a stalled printer would.
#include "links/printer.h"
#include "printer_sim.h"

#include "core/diagnostics.h"
#include "platform/serial_port.h"
#include "support/test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace ravelk::test {

class TestClock {
public:
    double now() const
    {
        std::lock_guard held(lock_);
        return base_ + (platform::monotonic_seconds() - anchor_) * speed_;
    }
    void freeze() { run(0.0); }
    void run(double speed)
    {
        std::lock_guard held(lock_);
        const double t = base_ + (platform::monotonic_seconds() - anchor_) * speed_;
        base_ = t;
        anchor_ = platform::monotonic_seconds();
        speed_ = speed;
    }
    void advance(double seconds)
    {
        std::lock_guard held(lock_);
        base_ += seconds;
    }

private:
    mutable std::mutex lock_;
    double base_ = 1000.0;
    double anchor_ = platform::monotonic_seconds();
    double speed_ = 1.0;
};

struct PortLog {
    std::mutex lock;
    std::condition_variable changed;
    std::string target;                       // the device actually opened
    std::vector<std::string> asked;           // the names the spool opened
    std::vector<platform::SerialSettings> settings;
    std::vector<std::shared_ptr<platform::RecordingSerialPort>> ports;
    bool hold_writes = false;                 // a stalled printer
    int held = 0;                             // writes that found the printer stalled
    bool hold_opens = false;                  // opening waits until released

    void hold_open(bool on)
    {
        std::lock_guard held_lock(lock);
        hold_opens = on;
        changed.notify_all();
    }
    void hold(bool on)
    {
        std::lock_guard held(lock);
        hold_writes = on;
        changed.notify_all();
    }
    int held_writes()
    {
        std::lock_guard held_lock(lock);
        return held;
    }
    std::size_t opened()
    {
        std::lock_guard held(lock);
        return asked.size();
    }
    std::vector<platform::LineEvent> events(std::size_t port)
    {
        std::lock_guard held(lock);
        return port < ports.size() ? ports[port]->events() : std::vector<platform::LineEvent> {};
    }
    bool closed(std::size_t port)
    {
        for (const auto &e : events(port))
            if (e.what == "close")
                return true;
        return false;
    }
};

class TestPort : public platform::RecordingSerialPort {
public:
    // The log keeps its ports; a port only looks its log up.
    explicit TestPort(const std::shared_ptr<PortLog> &log) : log_ref_(log) {}

    void open(const std::string &device, const platform::SerialSettings &settings) override
    {
        const auto port_log = log_ref_.lock();
        if (!port_log)
            throw platform::SerialError("test over");
        std::string target;
        {
            std::unique_lock held(port_log->lock);
            port_log->changed.wait_for(held, std::chrono::seconds(10), [&] { return !port_log->hold_opens; });
            port_log->asked.push_back(device);
            port_log->settings.push_back(settings);
            target = port_log->target;
        }
        timeout_ = settings.write_timeout;
        RecordingSerialPort::open(target, settings);
    }

    // While writes are held, a write takes nothing within the time-out.
    std::size_t write_some(const std::uint8_t *data, std::size_t size) override
    {
        if (const auto port_log = log_ref_.lock()) {
            std::unique_lock held(port_log->lock);
            if (port_log->hold_writes)
                ++port_log->held;
            if (!port_log->changed.wait_for(held, std::chrono::duration<double>(timeout_),
                                        [&] { return !port_log->hold_writes; }))
                return 0;
        }
        return RecordingSerialPort::write_some(data, size);
    }

private:
    std::weak_ptr<PortLog> log_ref_;
    double timeout_ = 0.5;
};

class PrinterSpoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        diagnostics::configure(diag_dir_.path());
        log_->target = sim_.path();
        clock_->run(20.0);
    }

    // The settings of most tests: a port name that the test ports map to the
    // simulator, a short line delay and the program's defaults otherwise.
    static Json settings(const Json &changes = Json::object())
    {
        Json s = printer::default_printer();
        s["port"] = "PRN1";
        s["baud"] = 9600;
        s["line_delay"] = 0.05;
        for (auto it = changes.begin(); it != changes.end(); ++it)
            s[it.key()] = *it;
        return s;
    }

    std::unique_ptr<printer::PrinterSpool> make(const Json &changes = Json::object())
    {
        auto log = log_;
        auto clock = clock_;
        return std::make_unique<printer::PrinterSpool>(
            printer::PrinterSettings::from_json(settings(changes)),
            [log] {
                auto port = std::make_shared<TestPort>(log);
                std::lock_guard held(log->lock);
                log->ports.push_back(port);
                return port;
            },
            [clock] { return clock->now(); });
    }

    QString diagnostics_text() const
    {
        return QString::fromUtf8(read_file(diag_dir_.path() + QStringLiteral("/printer.log")));
    }

    static bool eventually(const std::function<bool()> &pred, int ms = 5000) { return wait_until(pred, ms); }
    // The condition stays false for a while (nothing more happens).
    static bool stays(const std::function<bool()> &pred, int ms = 300)
    {
        return !wait_until([&] { return !pred(); }, ms);
    }

    // Moves the stopped clock on in steps of 0.1 s until pred holds. The
    // worker starts each wait when it gets there, which under load can be
    // after the test moved the clock, so exact jumps would race.
    bool step_until(const std::function<bool()> &pred)
    {
        for (int i = 0; i < 40; ++i) {
            if (eventually(pred, 300))
                return true;
            clock_->advance(0.1);
        }
        return eventually(pred, 300);
    }

    static const QDateTime &evening()
    {
        static const QDateTime t(QDate(2026, 10, 23), QTime(12, 34, 56), Qt::UTC);
        return t;
    }

    QTemporaryDir diag_dir_;
    PrinterSim sim_;
    std::shared_ptr<PortLog> log_ = std::make_shared<PortLog>();
    std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
};

} // namespace ravelk::test
