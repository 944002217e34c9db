// The serial port on a pseudo-terminal, and the line recorder.
#include "platform/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace ravelk::platform {
namespace {

// Both ends stay open for the life of a test, while the port under test opens the slave again by
// `path`. Holding the slave here keeps the terminal alive after the port closes, so bytes already
// written can still be read from the master.
struct PtyPair {
    PtyPair()
    {
        char name[256] = {};
        EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
    }
    ~PtyPair()
    {
        ::close(master);
        ::close(slave);
    }
    // -1 marks an end that is not open. A test that closes one early must set it back to -1, or
    // the destructor would close that number again, by then perhaps another descriptor.
    int master = -1, slave = -1;
    std::string path;
};

TEST(SerialPort, ReadsWritesAndTimesOut)
{
    PtyPair pty;
    SerialPort port;
    SerialSettings s;
    s.baud = 19200;
    port.open(pty.path, s);
    EXPECT_TRUE(port.is_open());
    // Both ends of a pseudo-terminal share one set of terminal settings, so asking the master
    // shows the speed the port set on the slave.
    termios tio {};
    ASSERT_EQ(::tcgetattr(pty.master, &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), speed_t(B19200));
    port.write({0x01, 0x02, 0xFD});
    std::uint8_t buf[8] = {};
    // A read may return fewer bytes than were written; the pause lets all three arrive so that one
    // read takes them.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(::read(pty.master, buf, sizeof buf), 3);
    EXPECT_EQ(buf[2], 0xFD);
    const std::uint8_t reply[] = {0xAA, 0xBB};
    ASSERT_EQ(::write(pty.master, reply, 2), 2);
    EXPECT_EQ(port.read_byte(0.2), 0xAA);
    // 0xBB is still unread here. If it survived the discard, the next read would return it at once
    // instead of timing out.
    port.discard_input();
    const double t0 = monotonic_seconds();
    EXPECT_EQ(port.read_byte(0.05), std::nullopt);
    const double waited = monotonic_seconds() - t0;
    EXPECT_GE(waited, 0.04);
    EXPECT_LT(waited, 0.2);
    port.close();
    port.close();
    EXPECT_FALSE(port.is_open());
    EXPECT_THROW(port.read_byte(0.01), SerialError);
    EXPECT_THROW(port.write({0x00}), SerialError);
    EXPECT_THROW(port.set_rts(true), SerialError);  // a closed port is never touched again
}

TEST(SerialPort, OpenErrors)
{
    SerialPort port;
    EXPECT_THROW(port.open("/dev/does-not-exist", {}), SerialError);
    SerialSettings odd;
    // The device itself exists and could be opened, so the error comes from a speed that termios
    // has no constant for. The failed open must leave the port closed.
    odd.baud = 12345;
    PtyPair pty;
    EXPECT_THROW(port.open(pty.path, odd), SerialError);
    EXPECT_FALSE(port.is_open());
}

TEST(SerialPort, CloseFromAnotherThreadEndsAReader)
{
    PtyPair pty;
    auto port = std::make_shared<SerialPort>();
    port->open(pty.path, {});
    std::thread closer([&] {
        // At 30 ms the close should land inside the first 50 ms read. Either that read or the next
        // one has to throw; a plain time-out just goes round again, and the one-second limit ends
        // the loop if no error ever comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        port->close();
    });
    bool failed = false;
    const double t0 = monotonic_seconds();
    while (monotonic_seconds() - t0 < 1.0) {
        try {
            port->read_byte(0.05);
        } catch (const SerialError &) {
            failed = true;
            break;
        }
    }
    closer.join();
    EXPECT_TRUE(failed);
}

TEST(RecordingSerialPort, RecordsLineChangesAroundOpen)
{
    PtyPair pty;
    RecordingSerialPort port;
    // Before the first open a line level is accepted and recorded with `was_open` false; after a
    // close the same call throws. The write adds no event, which leaves five: dtr, open, dtr, rts,
    // close.
    port.set_dtr(true);
    port.open(pty.path, {});
    port.set_dtr(false);
    port.set_rts(true);
    port.write({0x55});
    port.close();
    const auto ev = port.events();
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0].what, "dtr");
    EXPECT_TRUE(ev[0].level);
    EXPECT_FALSE(ev[0].was_open);
    EXPECT_EQ(ev[1].what, "open");
    EXPECT_EQ(ev[2].what, "dtr");
    EXPECT_TRUE(ev[2].was_open);
    EXPECT_EQ(ev[3].what, "rts");
    EXPECT_EQ(ev[4].what, "close");
    for (std::size_t i = 1; i < ev.size(); ++i)
        EXPECT_GE(ev[i].time, ev[i - 1].time);
    EXPECT_THROW(port.set_dtr(true), SerialError);
    std::uint8_t b = 0;
    EXPECT_EQ(::read(pty.master, &b, 1), 1);
    EXPECT_EQ(b, 0x55);
}

// A line that stops taking data: a piece goes out as far as the terminal's
// buffer allows, then a write that takes nothing returns 0 after the write
// time-out; once the far side reads, the line takes data again; a line whose
// far side is gone fails.
TEST(SerialPort, WriteSomeTakesWhatTheLineAccepts)
{
    PtyPair pty;
    SerialPort port;
    SerialSettings s;
    s.write_timeout = 0.2;
    port.open(pty.path, s);
    const std::vector<std::uint8_t> block(1 << 16, 'x');
    std::size_t total = 0;
    // Starts above zero only to enter the loop. The cap of 64 rounds of 64 KiB, 4 MiB in all,
    // stops the test if the terminal keeps accepting data.
    std::size_t last = 1;
    for (int i = 0; i < 64 && last > 0; ++i) {
        last = port.write_some(block.data(), block.size());
        EXPECT_LE(last, block.size());
        total += last;
    }
    ASSERT_EQ(last, 0u) << "the terminal never filled up";
    EXPECT_GT(total, 0u);
    const double t0 = monotonic_seconds();
    EXPECT_EQ(port.write_some(block.data(), 1), 0u);
    // The bound lies under the 0.2 s time-out to allow for timing slack, yet shows that the write
    // waited before giving up.
    EXPECT_GE(monotonic_seconds() - t0, 0.15);

    std::vector<std::uint8_t> sink(1 << 16);
    ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    // The master is non-blocking by now, so the read that finds nothing left returns -1 and ends
    // the loop instead of hanging.
    while (::read(pty.master, sink.data(), sink.size()) > 0) {
    }
    EXPECT_GT(port.write_some(block.data(), 16), 0u);
    // Zero also answers an empty request, so a 0 means a stalled line only when the size was above
    // zero.
    EXPECT_EQ(port.write_some(block.data(), 0), 0u);

    ::close(pty.master);
    pty.master = -1;
    EXPECT_THROW(port.write_some(block.data(), 16), SerialError);
    port.close();
    EXPECT_THROW(port.write_some(block.data(), 16), SerialError);
}

TEST(SerialFactory, CanBeReplaced)
{
    set_serial_factory([] { return std::make_shared<RecordingSerialPort>(); });
    EXPECT_TRUE(std::dynamic_pointer_cast<RecordingSerialPort>(make_serial_port()));
    // The factory is shared by the whole process; an empty function brings the default back, so
    // later tests do not get recording ports.
    set_serial_factory({});
    EXPECT_FALSE(std::dynamic_pointer_cast<RecordingSerialPort>(make_serial_port()));
}

}  // namespace
}  // namespace ravelk::platform
