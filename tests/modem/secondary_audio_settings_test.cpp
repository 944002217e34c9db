/*
 * Feeds stored JSON of different shapes to normalize_settings and expects exactly the keys
 * enabled, device and gain back, whatever came in.
 */
#include "modem/secondary_audio_settings.h"

#include <gtest/gtest.h>

#include <limits>

namespace ravelk {
namespace {

TEST(SecondaryAudioSettings, Normalize)
{
    using secondary_audio::normalize_settings;
    // The extra index key shows that a device record passes through whole.
    const Json device = {{"backend", "ALSA"}, {"id", "ALSA:3:x"}, {"kind", "output"}, {"name", "x"}, {"index", 3}};
    struct Case {
        Json in;
        Json out;
    };
    // Only a real boolean enables the output, so 1 and "yes" give false. Finite gains are clamped
    // to 0 to 2, while infinity and unreadable text fall back to 1.0. An absent device becomes
    // "UNSET", but an explicit null stays null.
    const Case cases[] = {
        {Json(), {{"enabled", false}, {"device", "UNSET"}, {"gain", 1.0}}},
        {Json::array({1, 2}), {{"enabled", false}, {"device", "UNSET"}, {"gain", 1.0}}},
        {{{"enabled", "yes"}, {"gain", 5}}, {{"enabled", false}, {"device", "UNSET"}, {"gain", 2.0}}},
        {{{"enabled", 1}, {"gain", -1}}, {{"enabled", false}, {"device", "UNSET"}, {"gain", 0.0}}},
        {{{"enabled", true}, {"gain", "abc"}, {"device", device}}, {{"enabled", true}, {"device", device}, {"gain", 1.0}}},
        {{{"gain", std::numeric_limits<double>::infinity()}}, {{"enabled", false}, {"device", "UNSET"}, {"gain", 1.0}}},
        {{{"gain", "0.5"}, {"device", "AUTO"}, {"extra", 1}}, {{"enabled", false}, {"device", "AUTO"}, {"gain", 0.5}}},
        {{{"gain", nullptr}, {"device", nullptr}}, {{"enabled", false}, {"device", nullptr}, {"gain", 1.0}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(normalize_settings(c.in), c.out) << c.in.dump();
}

} // namespace
} // namespace ravelk
