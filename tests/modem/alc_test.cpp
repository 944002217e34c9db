/*
 * Checks how the ALC onset is tied to the settings it was measured with, how a reading is judged,
 * and how the level slider maps to transmit gain. The first tests build radio and audio settings
 * with the helpers, sign them with signature(), then change one thing at a time to see whether
 * calibration_onset() still returns the onset. The judging and mapping tests are tables that pin
 * the borders between results.
 */
#include "modem/alc_display.h"
#include "modem/tx_level.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ravelk;

namespace {
Json radio()
{
    return Json::parse(R"({"model": "IC-7300", "com_port": "COM3", "civ_baud": 19200, "civ_address": "94",
                          "ptt": "CI-V", "auto_data_mode": true, "cat_baud": 38400})");
}

Json device()
{
    return Json::parse(R"({"backend": "wasapi", "id": "{0.0.0.00000000}.{abc}", "kind": "output", "name": "Speakers"})");
}

// Takes both parts as Json, not as a number and a list, so that tests can store values of the
// wrong type.
Json audio_with(const Json &onset, const Json &sig)
{
    Json audio = Json::object();
    audio["output_device"] = device();
    audio["alc_calibration"] = Json{{"onset", onset}, {"signature", sig}};
    return audio;
}

Json sig_json(const QStringList &sig)
{
    Json out = Json::array();
    for (const QString &s : sig)
        out.push_back(s.toStdString());
    return out;
}
} // namespace

TEST(AlcSignature, EightTextsAsTheStoredSettingsHoldThem)
{
    const Json dev = device();
    // The sixth text is empty because radio() has no "stopbits"; numbers become decimal text and
    // true becomes "True".
    EXPECT_EQ(signature(radio(), &dev),
              (QStringList{"IC-7300", "COM3", "19200", "94", "CI-V", "", "True",
                           "{'backend': 'wasapi', 'id': '{0.0.0.00000000}.{abc}', 'kind': 'output', 'name': 'Speakers'}"}));

    const Json unset = "UNSET";
    const Json empty = "";
    const Json null;
    const Json indexed = Json::parse(R"({"backend": "alsa", "id": "hw:1", "kind": "output", "name": "It's", "index": 3})");
    // No device, an empty text and null all sign as "AUTO", while "UNSET" stays as it is.
    EXPECT_EQ(signature(Json::object(), nullptr), (QStringList{"", "", "", "", "", "", "", "AUTO"}));
    EXPECT_EQ(signature(Json::object(), &unset).back(), "UNSET");
    EXPECT_EQ(signature(Json::object(), &empty).back(), "AUTO");
    EXPECT_EQ(signature(Json::object(), &null).back(), "AUTO");
    // An apostrophe in the name switches that text to double quotes, as Python's repr does.
    // "index" comes last, so the keys keep the record's order and are not sorted.
    EXPECT_EQ(signature(Json::object(), &indexed).back(),
              R"({'backend': 'alsa', 'id': 'hw:1', 'kind': 'output', 'name': "It's", 'index': 3})");
    Json r = radio();
    r["auto_data_mode"] = false;
    r["civ_baud"] = "AUTO";
    r["stopbits"] = 2; // not written by any setting, but taken as it stands
    const QStringList sig = signature(r, nullptr);
    EXPECT_EQ(sig[2], "AUTO");
    EXPECT_EQ(sig[5], "2");
    EXPECT_EQ(sig[6], "False");
}

TEST(AlcCalibration, OnsetValidOnlyForTheSignedSettings)
{
    const Json dev = device();
    const Json sig = sig_json(signature(radio(), &dev));
    EXPECT_EQ(calibration_onset(audio_with(90, sig), radio()), 90.0);
    EXPECT_EQ(calibration_onset(audio_with(35.5, sig), radio()), 35.5);

    // Another COM port invalidates it; the same port again makes it valid.
    Json moved = radio();
    moved["com_port"] = "COM4";
    // The stored signature still says COM3 while the one built from the given radio says COM4.
    EXPECT_FALSE(calibration_onset(audio_with(90, sig), moved));
    moved["com_port"] = "COM3";
    EXPECT_EQ(calibration_onset(audio_with(90, sig), moved), 90.0);
    // The transmit gain and Hamlib's CAT speed are not signed.
    moved["cat_baud"] = 9600;
    EXPECT_EQ(calibration_onset(audio_with(90, sig), moved), 90.0);

    // Another output device invalidates it.
    Json audio = audio_with(90, sig);
    audio["output_device"] = "UNSET";
    EXPECT_FALSE(calibration_onset(audio, radio()));

    // Zero, negative, too large and NaN are refused, and so are a text that looks like a number
    // and a boolean.
    const Json bad_onsets[] = {0, -3, 250, "35", std::numeric_limits<double>::quiet_NaN(), nullptr, true};
    for (const Json &onset : bad_onsets)
        EXPECT_FALSE(calibration_onset(audio_with(onset, sig), radio())) << onset.dump();

    Json seven = sig;
    seven.erase(7);
    EXPECT_FALSE(calibration_onset(audio_with(90, seven), radio()));
    Json numeric = sig;
    // The number would print as the same "19200", but a stored entry has to be a text.
    numeric[2] = 19200;
    EXPECT_FALSE(calibration_onset(audio_with(90, numeric), radio()));

    Json missing = Json::object();
    EXPECT_FALSE(calibration_onset(missing, radio()));
    missing["alc_calibration"] = "broken";
    EXPECT_FALSE(calibration_onset(missing, radio()));
    EXPECT_FALSE(calibration_onset(Json::array(), radio()));
}

TEST(AlcClassify, GoodJustBelowTheOnsetWithoutAlcAction)
{
    // With the onset at 35 the good gains start at 30 and end before 35: 29.9 and 35 are both out.
    // A reading of 1 still passes, 2 is amber, 10 is red even without an onset, and no reading at
    // all is grey.
    const struct {
        std::optional<double> value;
        double gain;
        std::optional<double> onset;
        bool good;
        const char *colour;
    } cases[] = {
        {0, 30, 35, true, "#208341"},
        {1, 34.9, 35, true, "#208341"},
        {0, 35, 35, false, "#c98722"},
        {0, 29.9, 35, false, "#c98722"},
        {2, 32, 35, false, "#c98722"},
        {15, 32, 35, false, "#c0392b"},
        {15, 50, 35, false, "#c0392b"},
        {10, 32, std::nullopt, false, "#c0392b"},
        {0, 32, std::nullopt, false, "#c98722"},
        {std::nullopt, 32, 35, false, "#a59d92"},
    };
    for (const auto &c : cases) {
        const auto [good, colour] = classify(c.value, c.gain, c.onset);
        EXPECT_EQ(good, c.good) << c.gain;
        EXPECT_EQ(colour, QString::fromLatin1(c.colour)) << c.gain;
    }
}

TEST(TxLevel, SliderAndGainMapping)
{
    // The points fit a square law up to level 50, 0.3 · (25 / 50)² = 0.075, and a straight line
    // above it, 0.3 + 0.6 · 4 / 50 = 0.348 at level 54. Levels outside 0 to 100 are clamped.
    const struct {
        double level;
        double gain;
    } to_gain[] = {{0, 0}, {25, 0.075}, {50, 0.3}, {75, 0.6}, {100, 0.9}, {120, 0.9}, {-5, 0}, {54, 0.348}};
    for (const auto &c : to_gain)
        EXPECT_NEAR(level_to_gain(c.level), c.gain, 1e-12) << c.level;

    // The way back rounds to a whole level: 0.35 lies at 54.17 and gives 54.
    const struct {
        double gain;
        int level;
    } to_level[] = {{0.3, 50}, {0.35, 54}, {1.5, 100}, {-1, 0}, {0.075, 25}, {0.6, 75}, {0.0, 0}};
    for (const auto &c : to_level)
        EXPECT_EQ(gain_to_level(c.gain), c.level) << c.gain;

    // Every whole level must survive the round trip, or a slider set from its own gain would move.
    for (int level = 0; level <= 100; ++level)
        EXPECT_EQ(gain_to_level(level_to_gain(level)), level);
}
