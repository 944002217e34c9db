#pragma once
// What an IQ source hands on: blocks of complex baseband samples with their
// rate and the RF frequency of 0 Hz, and one failure text.
#include <QString>
#include <complex>
#include <cstdint>
#include <functional>
#include <span>

namespace ravelk::ry_iq {

using Complex = std::complex<float>;
using IQSpan = std::span<const Complex>;

// (iq, rate in samples/s, centre Hz, gap): gap is true when samples were
// lost between the previous block and this one. Called on the source's
// reader thread; the receiver must only hand the block on.
using SamplesCallback = std::function<void(IQSpan iq, std::int64_t rate, double centre, bool gap)>;
// Called at most once per source, from its reader thread, never after stop
// began.
using ErrorCallback = std::function<void(const QString &message)>;

} // namespace ravelk::ry_iq
