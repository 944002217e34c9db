// The RTL-SDR source: against the system's librtlsdr (no dongle attached
// here) and against a librtlsdr of our own that plays dongles and faults.
#include "core/error.h"
#include "skimmer/ry_iq.h"
#include "support/test_support.h"
#include "support/timing.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ravelk {
namespace {

using ravelk::test::poll_until;
using ry_iq::Complex;
using ry_iq::RTLInput;

// Sets the fake library's environment for one case and clears it after.
class FakeDongles {
public:
    // Takes the serials as a comma-separated list, one dongle each. A null fail or buffers removes
    // its variable instead of leaving it alone, so a value from outside the test cannot slip in.
    // The environment belongs to the whole process, so only one object may be in use at a time.
    FakeDongles(const char *serials, const char *fail = nullptr, const char *buffers = nullptr)
    {
        log_ = dir_.filePath(QStringLiteral("calls.log"));
        qputenv("FAKE_RTLSDR_SERIALS", serials);
        qputenv("FAKE_RTLSDR_LOG", QFile::encodeName(log_));
        fail ? qputenv("FAKE_RTLSDR_FAIL", fail) : qunsetenv("FAKE_RTLSDR_FAIL");
        buffers ? qputenv("FAKE_RTLSDR_BUFFERS", buffers) : qunsetenv("FAKE_RTLSDR_BUFFERS");
    }
    ~FakeDongles()
    {
        for (const char *name : {"FAKE_RTLSDR_SERIALS", "FAKE_RTLSDR_LOG", "FAKE_RTLSDR_FAIL", "FAKE_RTLSDR_BUFFERS"})
            qunsetenv(name);
    }
    // Reads the log afresh on each call, so the result covers the library calls made up to now, in
    // order. Skipping empty parts keeps the final newline from adding an empty entry.
    QStringList calls() const
    {
        return QString::fromUtf8(test::read_file(log_)).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir dir_;
    QString log_;
};

// Collects what the callbacks deliver. They hold a pointer to this object, so it has to outlive
// the RTLInput; the tests declare it first for that reason. Everything is guarded by lock, since
// samples arrive while the test thread is reading.
struct Got {
    std::mutex lock;
    std::size_t blocks = 0;
    Complex first;
    std::int64_t rate = 0;
    double centre = 0;
    std::vector<QString> errors;
    ry_iq::SamplesCallback samples()
    {
        return [this](ry_iq::IQSpan iq, std::int64_t r, double c, bool gap) {
            std::lock_guard g(lock);
            EXPECT_FALSE(gap);
            // A sample takes two bytes, so the 16384 bytes asked for in read_async make 8192
            // samples.
            EXPECT_EQ(iq.size(), 8192u);
            if (blocks++ == 0)
                first = iq[0];
            rate = r;
            centre = c;
        };
    }
    ry_iq::ErrorCallback errors_cb()
    {
        return [this](const QString &m) {
            std::lock_guard g(lock);
            errors.push_back(m);
        };
    }
};

TEST(RTLInputTest, BytesBecomeSamples)
{
    // Each byte b becomes (b - 127.5) / 128, the first of a pair being the real part: 0 gives
    // -0.99609375, 255 gives 0.99609375, and 128 and 127 give plus and minus 0.00390625.
    const unsigned char bytes[] = {0, 255, 128, 127};
    const auto iq = ry_iq::rtl_bytes_to_iq(bytes, 4);
    ASSERT_EQ(iq.size(), 2u);
    EXPECT_EQ(iq[0], Complex(-0.99609375f, 0.99609375f));
    EXPECT_EQ(iq[1], Complex(0.00390625f, -0.00390625f));
    // An odd number of bytes gives no samples at all, not the one complete pair.
    EXPECT_TRUE(ry_iq::rtl_bytes_to_iq(bytes, 3).empty());
}

TEST(RTLInputTest, TheSystemLibraryWithoutADongleRefusesTheStart)
{
    const QString system = QStringLiteral("/lib/x86_64-linux-gnu/librtlsdr.so.0");
    if (!QFileInfo::exists(system))
        GTEST_SKIP() << "librtlsdr is not installed";
    Got got;
    RTLInput input(system, QStringLiteral("00000001"), 14.08e6, got.samples(), got.errors_cb());
    // Having no dongle is not an error for devices(), which returns an empty list; only start()
    // throws.
    EXPECT_TRUE(input.devices().empty()) << "no dongle on this machine";
    try {
        input.start();
        ADD_FAILURE() << "started without a dongle";
    } catch (const Error &e) {
        EXPECT_STREQ(e.what(), "RTL-SDR: serial / device");
    }
    // stop() has to be harmless after a start that failed.
    input.stop();
}

TEST(RTLInputTest, ALibraryThatCannotBeLoadedOrLacksACallIsAnError)
{
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("librtlsdr.so"));
    test::write_file(junk, "not a library");
    // Three kinds of failure: a file that is no library, a path that does not exist, and a real
    // library without the rtlsdr calls. The constructor stands outside the try block, so the error
    // has to come from devices().
    for (const QString &path : {junk, dir.filePath(QStringLiteral("missing.so")),
                                QStringLiteral("/lib/x86_64-linux-gnu/libz.so.1")}) {
        Got got;
        RTLInput input(path, QStringLiteral("1"), 7e6, got.samples(), got.errors_cb());
        try {
            input.devices();
            ADD_FAILURE() << path.toStdString();
        } catch (const Error &e) {
            // Only the prefix is compared, because the rest depends on what went wrong with the
            // file.
            EXPECT_TRUE(e.text().startsWith(QStringLiteral("RTL-SDR DLL: "))) << e.what();
        }
    }
}

TEST(RTLInputTest, DevicesAndTheSerialThatMustNameExactlyOneDongle)
{
    struct Case {
        const char *serials;
        bool starts;
    };
    // No dongle, no match, two matches and one match. Two dongles with the same serial are refused
    // rather than the first one being taken.
    for (const Case c : {Case{"", false}, Case{"77,88", false}, Case{"77,00000001,00000001", false},
                         Case{"77,00000001", true}}) {
        FakeDongles fake(c.serials, nullptr, "0");
        Got got;
        RTLInput input(QStringLiteral(RAVELK_FAKE_RTLSDR), QStringLiteral("00000001"), 7.0415e6, got.samples(),
                       got.errors_cb());
        if (!c.starts) {
            try {
                input.start();
                ADD_FAILURE() << c.serials;
            } catch (const Error &e) {
                EXPECT_STREQ(e.what(), "RTL-SDR: serial / device") << c.serials;
            }
            EXPECT_FALSE(fake.calls().join(u' ').contains(QStringLiteral("open"))) << "no dongle opened: " << c.serials;
            continue;
        }
        const auto rows = input.devices();
        ASSERT_EQ(rows.size(), 2u);
        // The index is the place in the device list: 77 has 0 and the wanted serial 1, hence "open
        // 1" and "close 1" in the log below.
        EXPECT_EQ(rows[1].index, 1);
        EXPECT_EQ(rows[1].serial, QStringLiteral("00000001"));
        EXPECT_EQ(rows[1].product, QStringLiteral("RTL2838UHIDIR"));
        input.start();
        // The fake's read ends at once by itself: that is a failure report.
        ASSERT_TRUE(poll_until(
            [&] {
                std::lock_guard g(got.lock);
                return !got.errors.empty();
            },
            5000, 5));
        input.stop();
        EXPECT_EQ(got.errors, std::vector<QString>{QStringLiteral("RTL-SDR read_async: -5")});
        // The whole sequence in its order: settings first, then the buffer reset, then the read.
        // The frequency 7.0415e6 arrives as the integer 7041500, and direct sampling is 0 because
        // the last constructor argument was left out.
        EXPECT_EQ(fake.calls(), (QStringList{QStringLiteral("open 1"), QStringLiteral("rtlsdr_set_direct_sampling 0"),
                                             QStringLiteral("rtlsdr_set_sample_rate 240000"),
                                             QStringLiteral("rtlsdr_set_center_freq 7041500"),
                                             QStringLiteral("rtlsdr_set_tuner_gain_mode 0"),
                                             QStringLiteral("rtlsdr_reset_buffer 0"), QStringLiteral("read_async 16384"),
                                             QStringLiteral("close 1")}));
    }
}

TEST(RTLInputTest, AFailingSettingClosesTheDeviceAndNamesTheStep)
{
    struct Case {
        const char *call;
        const char *error;
    };
    // Pairs the call that fails with the text start() must throw. Direct sampling and the buffer
    // reset are reported under a shorter text than the call's name.
    for (const Case c : {Case{"rtlsdr_open", "rtlsdr_open"}, Case{"rtlsdr_set_direct_sampling", "direct sampling"},
                         Case{"rtlsdr_set_sample_rate", "rtlsdr_set_sample_rate"},
                         Case{"rtlsdr_set_center_freq", "rtlsdr_set_center_freq"},
                         Case{"rtlsdr_set_tuner_gain_mode", "rtlsdr_set_tuner_gain_mode"},
                         Case{"rtlsdr_reset_buffer", "reset_buffer"}}) {
        FakeDongles fake("S1", c.call);
        Got got;
        RTLInput input(QStringLiteral(RAVELK_FAKE_RTLSDR), QStringLiteral("S1"), 7e6, got.samples(), got.errors_cb(), 2);
        try {
            input.start();
            ADD_FAILURE() << c.call;
        } catch (const Error &e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        const QStringList calls = fake.calls();
        // "open 0" in the log does not prove that the open succeeded, so the failing open is ruled
        // out by name. A close is expected exactly when there is an open device.
        const bool opened = calls.contains(QStringLiteral("open 0")) && std::string(c.call) != "rtlsdr_open";
        EXPECT_EQ(calls.contains(QStringLiteral("close 0")), opened) << c.call;
        EXPECT_FALSE(calls.join(u' ').contains(QStringLiteral("read_async"))) << c.call;
        // The failure reaches the caller as an exception alone, not a second time through the
        // error callback.
        EXPECT_TRUE(got.errors.empty());
    }
}

TEST(RTLInputTest, SamplesFlowUntilStopWhichCancelsTheReadAndClosesWithoutAReport)
{
    FakeDongles fake("S1");
    Got got;
    // The last argument, 1, is what the log shows as "rtlsdr_set_direct_sampling 1".
    RTLInput input(QStringLiteral(RAVELK_FAKE_RTLSDR), QStringLiteral("S1"), 14.08e6, got.samples(), got.errors_cb(), 1);
    input.start();
    ASSERT_TRUE(poll_until(
        [&] {
            std::lock_guard g(got.lock);
            return got.blocks >= 3;
        },
        5000, 5));
    input.stop();
    // The count is copied in a block of its own so that the lock is free during the sleep. A late
    // callback could then get in and would show up in the second comparison.
    std::size_t blocks;
    {
        std::lock_guard g(got.lock);
        blocks = got.blocks;
        EXPECT_EQ(got.first, Complex(-0.99609375f, 0.99609375f));
        EXPECT_EQ(got.rate, 240000);
        EXPECT_DOUBLE_EQ(got.centre, 14.08e6);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard g(got.lock);
    EXPECT_EQ(got.blocks, blocks) << "nothing after stop";
    EXPECT_TRUE(got.errors.empty()) << got.errors.front().toStdString();
    const QStringList calls = fake.calls();
    EXPECT_TRUE(calls.contains(QStringLiteral("rtlsdr_set_direct_sampling 1")));
    EXPECT_TRUE(calls.contains(QStringLiteral("cancel_async 0")));
    EXPECT_EQ(calls.back(), QStringLiteral("close 0"));
    input.stop(); // again: no harm
}

// A stop() before start() is final: the later start() neither throws nor makes a single library
// call.
TEST(RTLInputTest, AStopBeforeStartLeavesTheDongleAlone)
{
    FakeDongles fake("S1");
    Got got;
    RTLInput input(QStringLiteral(RAVELK_FAKE_RTLSDR), QStringLiteral("S1"), 7e6, got.samples(), got.errors_cb());
    input.stop();
    input.start();
    EXPECT_TRUE(fake.calls().isEmpty());
}

} // namespace
} // namespace ravelk
