// The ExtIO source's side of the bridge: a bridge program of our own (a shell
// script standing where the installation keeps the real one) writes RYIQ
// packets, diagnostic lines and exit codes as the real bridge would.
#include "core/error.h"
#include "core/paths.h"
#include "skimmer/ry_iq.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <signal.h>
#include <thread>

namespace ravelk {
namespace {

using ry_iq::Complex;
using ry_iq::ExtIOInput;

// Builds the least of a Windows DLL that shows its machine type: the MZ mark, at byte 60 the
// position of the PE header, there the PE signature, and right behind it the two-byte machine
// code. The numbers are copied in the host's byte order, which matches the format on a
// little-endian machine.
QByteArray pe_image(std::uint16_t machine)
{
    QByteArray bytes(256, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    const std::uint32_t at = 128;
    std::memcpy(bytes.data() + 60, &at, 4);
    std::memcpy(bytes.data() + at, "PE\0\0", 4);
    std::memcpy(bytes.data() + at + 4, &machine, 2);
    return bytes;
}

// Gives each test its own installation root and DLL folder. The callbacks may run on another
// thread while the test waits, so they and wait_for() share one mutex.
class ExtIOTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root is a global setting, so it is redirected before the bridge is looked for and
        // put back in TearDown(); otherwise later tests would search a deleted folder.
        paths::override_root(root.path());
        QDir().mkpath(root.filePath(QStringLiteral("lib/iq")));
        QDir().mkpath(dlls.filePath(QStringLiteral("vendor")));
        dll = dlls.filePath(QStringLiteral("vendor/ExtIO_IC7610.dll"));
        test::write_file(dll, pe_image(0x8664));
    }
    void TearDown() override { paths::override_root({}); }

    // The bridge: a script given its body; it records its arguments and
    // working folder in args.txt beside the DLL.
    void bridge(const QString &body, const char *name = "ravelk-extio64.exe")
    {
        const QString path = root.filePath(QStringLiteral("lib/iq/")) + QString::fromLatin1(name);
        // args.txt is written by a relative name, so it ends up beside the DLL only if the bridge
        // was started in the DLL's folder. Its presence there is part of what is tested.
        test::write_file(path, ("#!/bin/sh\necho \"$0|$1|$2|$(pwd)\" > args.txt\n" + body).toUtf8());
        // Without the execute permission the script could not be started as a program.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString packets_file(const QByteArray &bytes)
    {
        const QString path = root.filePath(QStringLiteral("packets.bin"));
        test::write_file(path, bytes);
        return path;
    }

    QTemporaryDir root;
    QTemporaryDir dlls;
    QString dll;

    // Guards gaps, samples and errors, which the callbacks write.
    std::mutex lock;
    std::vector<bool> gaps;
    std::size_t samples = 0;
    std::vector<QString> errors;
    ry_iq::SamplesCallback on_samples()
    {
        return [this](ry_iq::IQSpan iq, std::int64_t rate, double centre, bool gap) {
            std::lock_guard g(lock);
            EXPECT_EQ(rate, 192000);
            EXPECT_DOUBLE_EQ(centre, 7.05e6);
            gaps.push_back(gap);
            samples += iq.size();
        };
    }
    ry_iq::ErrorCallback on_error()
    {
        return [this](const QString &m) {
            std::lock_guard g(lock);
            errors.push_back(m);
        };
    }
    // The predicate is called with the mutex held, so it must not lock it again. The mutex is
    // released before the sleep, or the callbacks could not deliver what is being waited for.
    bool wait_for(const std::function<bool()> &pred, int ms = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (true) {
            {
                std::lock_guard g(lock);
                if (pred())
                    return true;
            }
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

TEST_F(ExtIOTest, PacketsArriveWithGapsWhereThePositionsJump)
{
    const std::vector<Complex> block(4096, Complex(0.5f, -0.5f));
    QByteArray stream;
    // Each packet holds 4096 samples, so after 8192 the next position should be 12288. It is
    // 16384, and that packet alone is marked as a gap; 20480 follows on from it again.
    for (std::int64_t position : {0, 4096, 8192, 16384, 20480})
        stream += ry_iq::encode_packet(7.05e6, 192000, position, block);
    const QString packets = packets_file(stream);
    // The second cat keeps the bridge running until its input is closed. If the script ended after
    // the packets, its exit would be reported as an error before stop() was called.
    bridge(QStringLiteral("cat '%1'\ncat > /dev/null\n").arg(packets));
    // The fraction of a hertz is there on purpose: the bridge must be given the whole number
    // 7050000.
    ExtIOInput input(dll, 7050000.4, on_samples(), on_error());
    input.start();
    ASSERT_TRUE(wait_for([&] { return gaps.size() == 5; }));
    EXPECT_EQ(gaps, (std::vector<bool>{false, false, false, true, false}));
    input.stop();
    EXPECT_TRUE(errors.empty()) << "a stop is no failure";
    const QString args = QString::fromUtf8(test::read_file(dlls.filePath(QStringLiteral("vendor/args.txt")))).trimmed();
    EXPECT_EQ(args, root.filePath(QStringLiteral("lib/iq/ravelk-extio64.exe")) + u'|' + dll + QStringLiteral("|7050000|") +
                        dlls.filePath(QStringLiteral("vendor")));
}

TEST_F(ExtIOTest, ABridgeThatEndsReportsItsLastWordsAndExitCode)
{
    struct Case {
        const char *name;
        QString body;
        const char *last_line;
    };
    // A well-formed packet whose sample count, the four bytes from byte 4, is overwritten with
    // zero; the rest stays valid, so the count is what gets it refused.
    const QByteArray bad = [] {
        QByteArray p = ry_iq::encode_packet(7.05e6, 192000, 0, std::vector<Complex>(16));
        std::memset(p.data() + 4, 0, 4); // count 0
        return p;
    }();
    const QString bad_file = packets_file(bad);
    const std::vector<Case> cases = {
        {"exits at once", QStringLiteral("echo 'Open failed: IC-7610 not found' >&2\nexit 3\n"), "ExtIO (exit=3)"},
        {"bad packet", QStringLiteral("echo 'starting' >&2\ncat '%1'\nexit 0\n").arg(bad_file),
         "ExtIO packet (exit=0)"},
    };
    for (const Case &c : cases) {
        {
            std::lock_guard g(lock);
            errors.clear();
        }
        // Replaces the script of the previous case under the same name.
        bridge(c.body);
        ExtIOInput input(dll, 7.05e6, on_samples(), on_error());
        input.start();
        ASSERT_TRUE(wait_for([&] { return !errors.empty(); })) << c.name;
        input.stop();
        std::lock_guard g(lock);
        ASSERT_EQ(errors.size(), 1u) << c.name;
        const QStringList lines = errors[0].split(u'\n');
        EXPECT_EQ(lines.last(), QString::fromLatin1(c.last_line)) << c.name << ": " << errors[0].toStdString();
        // Two lines: what the bridge last wrote to its error output, then the reason with the exit
        // code. An exit code of 0 does not hide the bad packet.
        EXPECT_EQ(lines.size(), 2) << c.name;
    }
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("starting\n")));
}

TEST_F(ExtIOTest, StopEndsABridgeThatIgnoresItsClosedInput)
{
    // An ignored signal stays ignored across exec, so sleep neither reacts to TERM nor reads its
    // input. Stopping it takes a signal that cannot be ignored.
    bridge(QStringLiteral("trap '' TERM\nexec sleep 30\n"));
    ExtIOInput input(dll, 7.05e6, on_samples(), on_error());
    input.start();
    const int pid = input.pid();
    ASSERT_GT(pid, 0);
    // Gives the shell time to set the trap; a stop that came earlier could end it by TERM and test
    // nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto started = std::chrono::steady_clock::now();
    input.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    // Signal 0 sends nothing and only asks whether the process exists. A dead process not yet
    // waited for would still be found, so failure here means it was reaped as well.
    EXPECT_NE(::kill(pid, 0), 0) << "the bridge is gone and reaped";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard g(lock);
    EXPECT_TRUE(errors.empty()) << "no report after stop";
}

TEST_F(ExtIOTest, StartRefusesAWrongDllOrAMissingBridge)
{
    struct Case {
        const char *name;
        QByteArray dll;
        const char *bridge;
        QString error;
    };
    // The first two cases have a bridge in place, so the DLL itself must cause the refusal. The
    // third is a valid x86 image with only the 64-bit bridge installed, and the error names the
    // file that was looked for.
    const std::vector<Case> cases = {
        {"not a DLL", QByteArray("text"), "ravelk-extio64.exe", QStringLiteral("DLL: MZ")},
        {"ARM", pe_image(0xAA64), "ravelk-extio64.exe", QStringLiteral("DLL: x86/x64")},
        {"32-bit without its bridge", pe_image(0x14C), "ravelk-extio64.exe",
         QStringLiteral("ExtIO bridge missing: ") + root.filePath(QStringLiteral("lib/iq/ravelk-extio32.exe"))},
    };
    for (const Case &c : cases) {
        test::write_file(dll, c.dll);
        bridge(QStringLiteral("exit 0\n"), c.bridge);
        // Outside the try block on purpose: constructing the input must not throw, as the DLL is
        // examined in start().
        ExtIOInput input(dll, 7.05e6, on_samples(), on_error());
        try {
            input.start();
            ADD_FAILURE() << c.name;
        } catch (const Error &e) {
            EXPECT_EQ(e.text(), c.error) << c.name;
        }
        EXPECT_EQ(input.pid(), 0) << c.name;
    }
}

TEST_F(ExtIOTest, StopBeforeStartStartsNothing)
{
    bridge(QStringLiteral("exit 0\n"));
    ExtIOInput input(dll, 7.05e6, on_samples(), on_error());
    // A stop is final for the object, even before it has run: the start() that follows leaves the
    // pid at 0 without raising an error.
    input.stop();
    input.start();
    EXPECT_EQ(input.pid(), 0);
}

} // namespace
} // namespace ravelk
