/*
 * Reads and changes the RIT of an Icom radio with CI-V command 21. icom_read_rit builds one record
 * from up to three queries; icom_set_rit checks a request against that record, sends a single
 * change and reads again to confirm it. The setter calls the reader while already holding the
 * controller's lock, so that lock must be one the same thread can take twice. Failures come back
 * as an empty record or false.
 */
#include "rig/rit.h"

#include <cstdlib>
#include <typeinfo>

namespace ravelk {
namespace {

// Data bytes of a 21 <sub> reply, empty when the reply does not count.
Bytes query(CIVController &c, std::uint8_t sub)
{
    try {
        const Bytes r = c._exchange({0x21, sub}, 0x21, 0.25);
        if (r.size() < 8 || r[4] != 0x21 || r[5] != sub)
            return {};
        // Skips four header bytes, the command and the sub-command, and drops the closing byte: a
        // 10-byte offset reply leaves 3 data bytes.
        return Bytes(r.begin() + 6, r.end() - 1);
    } catch (const std::exception &) {
        return {};
    }
}

std::optional<int> bcd_pair(std::uint8_t b)
{
    const int hi = b >> 4, lo = b & 0x0F;
    if (hi > 9 || lo > 9)
        return std::nullopt;
    return hi * 10 + lo;
}

}  // namespace

std::optional<RitRecord> icom_read_rit(CIVController &c)
{
    if (typeid(c) != typeid(CIVController))
        return std::nullopt;
    std::lock_guard guard(c._lock);
    if (!c._control_ready())
        return std::nullopt;
    const Bytes off = query(c, 0x00);
    if (off.size() != 3 || off[2] > 1)
        return std::nullopt;
    const auto low = bcd_pair(off[0]);
    const auto high = bcd_pair(off[1]);
    if (!low || !high)
        return std::nullopt;
    RitRecord rec;
    // The low pair arrives first: hex bytes 50 12 01 give 12 * 100 + 50 = 1250, and the sign byte
    // turns it into -1250.
    rec.offset = *high * 100 + *low;
    if (off[2] == 1)
        rec.offset = -rec.offset;
    // An unreadable switch state leaves rec.on empty and blocks only switching; the offset is
    // still returned.
    const Bytes on = query(c, 0x01);
    if (on.size() == 1 && on[0] <= 1)
        rec.on = on[0] == 1;
    const Bytes xit = query(c, 0x02);
    rec.xit = xit.size() == 1 && xit[0] == 1;
    rec.limit = 9999;
    rec.offset_write = !rec.xit;
    rec.on_write = rec.on.has_value();
    return rec;
}

bool icom_set_rit(CIVController &c, std::optional<std::int64_t> offset, std::optional<bool> on)
{
    if (typeid(c) != typeid(CIVController))
        return false;
    std::lock_guard guard(c._lock);
    if (!c._control_ready() || !c._receiving())
        return false;
    const auto rec = icom_read_rit(c);
    if (!rec)
        return false;
    Bytes request;
    if (offset) {
        if (!rec->offset_write || std::llabs(*offset) > rec->limit)
            return false;
        const auto m = static_cast<int>(std::llabs(*offset));
        // Packs the digits the way icom_read_rit unpacks them: -1250 becomes hex 50 12 01.
        request = {0x21, 0x00, static_cast<std::uint8_t>(m % 10 + 16 * (m / 10 % 10)),
                   static_cast<std::uint8_t>(m / 100 % 10 + 16 * (m / 1000 % 10)),
                   static_cast<std::uint8_t>(*offset < 0 ? 1 : 0)};
    } else {
        if (!on || !rec->on_write)
            return false;
        request = {0x21, 0x01, static_cast<std::uint8_t>(*on ? 1 : 0)};
    }
    try {
        const Bytes r = c._exchange(request, std::nullopt, 0.25);
        if (r.size() < 6 || r[4] != 0xFB)
            return false;
    } catch (const std::exception &) {
        return false;
    }
    const auto after = icom_read_rit(c);
    if (!after)
        return false;
    if (offset)
        return after->offset == *offset;
    // The request held a value, so a state that cannot be read back compares unequal and counts as
    // failure.
    return after->on == on;
}

}  // namespace ravelk
