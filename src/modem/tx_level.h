#pragma once
// The transmit-level slider (0 ... 100) and the engine's transmit gain (0.0 ... 0.9).
namespace ravelk {

// Quadratic up to level 50 (gain 0.3), linear above (0.9 at 100).
double level_to_gain(double level);
// The nearest slider level for a gain (an exact half to the even neighbour).
int gain_to_level(double gain);

} // namespace ravelk
