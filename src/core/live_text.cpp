/*
 * Holds a text that may still be edited while its characters are taken one by one. position
 * divides the taken part, which is frozen, from the rest, and times holds one stamp per character
 * of text. update() edits beyond that border, next_char() moves it on and replay() sets it back to
 * zero. Sent characters have a mutex of their own.
 */
#include "core/live_text.h"

#include "core/ita2.h"

#include <algorithm>

namespace ravelk {

LiveText::LiveText(const QString &initial, double delay, bool hold, std::optional<double> idle_timeout)
    : text(code_points(initial)), delay(delay), hold(hold), idle_timeout(idle_timeout)
{
    times.assign(text.size(), monotonic_now());
}

std::vector<char32_t> LiveText::records() const
{
    std::lock_guard guard(records_lock_);
    return records_;
}

void LiveText::add_record(char32_t ch)
{
    std::lock_guard guard(records_lock_);
    records_.push_back(ch);
}

bool LiveText::update(const QString &new_text, double now)
{
    std::lock_guard guard(lock);
    const std::vector<char32_t> next = code_points(new_text);
    // The size test must come first, as std::equal reads position elements of next.
    if (next.size() < position || !std::equal(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(position), next.begin()))
        return false;
    std::size_t common = position;
    while (common < text.size() && common < next.size() && text[common] == next[common])
        ++common;
    // Unchanged characters keep their stamps: from ABCD to ABXD common is 2, so X and D both get
    // now.
    std::vector<double> new_times(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(std::min(common, times.size())));
    new_times.resize(next.size(), now);
    text = next;
    times = std::move(new_times);
    idle_since.reset();
    return true;
}

long long LiveText::replay()
{
    std::lock_guard guard(lock);
    position = 0;
    ++epoch;
    // Stamps of zero make the text ready at once, without waiting out delay again.
    std::fill(times.begin(), times.end(), 0.0);
    idle_since.reset();
    return epoch;
}

bool LiveText::idle_expired(double now)
{
    std::lock_guard guard(lock);
    if (position < text.size()) {
        idle_since.reset();
        return false;
    }
    // The wait starts at the first call that finds nothing left: with a timeout of 2.0, a start at
    // 10.0 expires at 12.0 if hold is set.
    if (!idle_since)
        idle_since = now;
    if (hold.load() && idle_timeout && now - *idle_since >= *idle_timeout) {
        closing = true;
        return true;
    }
    return false;
}

std::optional<std::tuple<long long, std::size_t, char32_t>> LiveText::next_char(double now)
{
    std::lock_guard guard(lock);
    if (position >= text.size())
        return std::nullopt;
    if (now < times[position] + delay)
        return std::nullopt;
    const std::size_t index = position++;
    idle_since.reset();
    return std::make_tuple(epoch, index, text[index]);
}

QString LiveText::text_string() const
{
    std::lock_guard guard(lock);
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

bool LiveText::complete() const
{
    std::lock_guard guard(lock);
    return position == text.size();
}

} // namespace ravelk
