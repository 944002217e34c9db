#pragma once
// CI-V framing: packed-BCD encodings and picking a reply out of the bytes
// received on a line that also carries echoes and other devices' frames.
#include <cstdint>
#include <optional>
#include <vector>

namespace ravelk::civ {

using Bytes = std::vector<std::uint8_t>;

// Reads packed BCD, lowest two digits first; throws std::invalid_argument
// ("invalid BCD") for a nibble above 9.
std::int64_t decode_bcd_frequency(const Bytes &bytes);
// Writes hz as `digits` decimal digits in packed BCD, lowest pair first.
Bytes encode_bcd_frequency(std::int64_t hz, int digits);
// Four BCD digits in two bytes, most significant first (0000..0255); none
// for a bad nibble or a value above 255.
std::optional<int> decode_meter(std::uint8_t high, std::uint8_t low);

// Collects received bytes and returns the reply frame once one counts.
class ReplyPicker {
public:
    ReplyPicker(std::uint8_t radio_address, std::optional<std::uint8_t> command);
    // Feeds one byte; returns the reply when this byte completed one.
    std::optional<Bytes> push(std::uint8_t byte);
    std::size_t buffered() const { return buffer_.size(); }

private:
    std::uint8_t address_;
    std::optional<std::uint8_t> command_;
    Bytes buffer_;
};

}  // namespace ravelk::civ
