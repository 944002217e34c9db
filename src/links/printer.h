#pragma once
// The printer spool's settings section `printer` and its normaliser.
#include "core/json.h"

namespace ravelk::printer {

// DEFAULT_PRINTER: port "", baud 115200, target "RX", ignore_short true,
// min_chars 1, columns 32, line_delay 0.5, ack false, ack_timeout 10.0,
// max_jobs 500, timestamps true.
Json default_printer();

// The known keys only, each repaired: whole numbers and seconds clamped to
// their ranges (a value that cannot be converted takes its default), `port`
// trimmed, `target` "RX" unless "RX", "TX" or "RXTX", the flags true only
// when stored as true. Anything but a map gives the defaults. Never throws.
Json normalize_settings(const Json &values);

} // namespace ravelk::printer
