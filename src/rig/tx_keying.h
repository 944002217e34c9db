#pragma once
// The PTT on/off callbacks every transmitter keys through.
#include <QString>
#include <functional>
#include <utility>

namespace ravelk {

class CIVController;
class ExternalPTT;

using PttCallback = std::function<bool()>;

// Builds (on, off) for the PTT method. Raises ValueError when the method and
// the external line's role disagree.
std::pair<PttCallback, PttCallback> keying_callbacks(CIVController &controller, const QString &mode,
                                                     ExternalPTT &sequencer, std::function<bool()> ready);

}  // namespace ravelk
