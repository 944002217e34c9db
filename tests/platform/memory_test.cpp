#include "platform/memory.h"

#include <QFile>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

using ravelk::platform::advise_large_pages;

namespace {

// The large pages backing the mapping that holds `address`, in kB, from
// /proc/self/smaps; -1 when the mapping is not found.
long large_page_kb(const void *address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.left(space).contains(':')) { // "from-to perms ..."
            const std::uintptr_t from = line.left(dash).toULongLong(nullptr, 16);
            const std::uintptr_t to = line.mid(dash + 1, space - dash - 1).toULongLong(nullptr, 16);
            inside = from <= at && at < to;
        } else if (inside && line.startsWith("AnonHugePages:")) {
            return line.mid(14).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

bool large_pages_on_request()
{
    QFile mode(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    return mode.open(QIODevice::ReadOnly) && !mode.readAll().contains("[never]");
}

} // namespace

// A large buffer advised before it is filled is backed by large pages once
// touched; what it holds is never changed by the advice.
TEST(LargePages, ABufferAdvisedBeforeItIsFilledGetsLargePages)
{
    if (!large_pages_on_request())
        GTEST_SKIP() << "this system gives no large pages on request";
    constexpr std::size_t SIZE = std::size_t(16) << 20;
    std::unique_ptr<char[]> buffer(new char[SIZE]); // left untouched: a fresh mapping
    advise_large_pages(buffer.get(), SIZE);
    std::memset(buffer.get(), 0x5a, SIZE);
    EXPECT_GE(large_page_kb(buffer.get() + SIZE / 2), 2048);

    // Advice on a filled buffer keeps its contents.
    advise_large_pages(buffer.get() + 1, SIZE - 3);
    for (std::size_t k = 0; k < SIZE; k += 4093)
        ASSERT_EQ(buffer[k], 0x5a) << k;
}

// Small, empty and unaligned buffers are left as they are.
TEST(LargePages, SmallOrEmptyBuffersAreLeftAlone)
{
    char small[64];
    std::memset(small, 7, sizeof small);
    advise_large_pages(small, sizeof small);
    advise_large_pages(nullptr, std::size_t(64) << 20);
    advise_large_pages(small + 3, 0);
    for (char c : small)
        EXPECT_EQ(c, 7);
}
