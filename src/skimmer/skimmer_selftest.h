#pragma once
// The skimmer's hardware-free self-test: a streaming FIR check and a
// two-signal IQ decode through the real engine, written as a JSON report.
// No audio device, radio, serial port, library or window is opened.
#include "core/json.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace ravelk::skimmer_selftest {

// The example stations of the decode check.
inline const QStringList EXAMPLE_CALLS = {QStringLiteral("JA1RTY"), QStringLiteral("JG3SKM")};

// Streaming FIR check; raises "Skimmer streaming FIR check failed".
void check_streaming_fir();
// Sends "CQ CQ DE <call> <call> 599 001 " three times per station, the first
// at -3000 Hz and the second at +3000 Hz from the centre, through the
// engine; returns the lines it reported as (callsign, line) pairs.
std::vector<std::pair<QString, QString>> decode_two_signals(const QString &first, const QString &second);
// Both checks; the report's success fields. Raises on the first failure.
Json check_dsp();

// Runs the checks and writes the report atomically to report_path.
// Returns 0 when both passed, 1 when one failed; 3 (with the reason on
// standard error and no temporary file left) when the report cannot be
// written.
int main(const QString &report_path);
// The same with other checks (tests).
int main(const QString &report_path, const std::function<Json()> &checks);

} // namespace ravelk::skimmer_selftest
