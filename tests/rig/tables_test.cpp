// Meter curves, model sets and the FSK model table.
#include "core/i18n.h"
#include "rig/fsk_models.h"
#include "rig/radio_meters.h"
#include "rig/radio_support.h"

#include <gtest/gtest.h>

namespace ravelk {
namespace {

TEST(RadioMeters, Interpolation)
{
    struct Case {
        std::optional<int> raw;
        const MeterPoints *points;
        std::optional<double> value;
    };
    const MeterPoints none;
    // The SWR curve is bounded on both sides. Raw 240 reads 6.0 and 241 gives nothing, 0 reads 1.0
    // and -1 gives nothing, so a value beyond the ends is dropped and not held at the last point.
    // A missing raw value and an empty table also give nothing.
    const std::vector<Case> cases = {
        {240, &SWR_POINTS, 6.0}, {241, &SWR_POINTS, std::nullopt}, {64, &SWR_POINTS, 1.75},
        {0, &SWR_POINTS, 1.0}, {-1, &SWR_POINTS, std::nullopt}, {213, &PWR_100W, 100.0},
        {198, &PWR_100W, 87.5}, {std::nullopt, &SWR_POINTS, std::nullopt}, {10, &none, std::nullopt},
        {212, &PWR_200W, 200.0}, {255, &PWR_10W, 12.0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(interpolate(c.raw, *c.points), c.value) << (c.raw ? *c.raw : -999);
    EXPECT_EQ(ICOM_TABLES.size(), 15u);
    EXPECT_EQ(icom_table("IC-7760")->pwr, PWR_200W);
    EXPECT_EQ(icom_table("IC-905")->pwr, PWR_10W);
    // A model with no table yields a null pointer. The two lines above may dereference the result
    // only because their models are listed.
    EXPECT_EQ(icom_table("IC-9100"), nullptr);
}

TEST(RadioMeters, ValidReading)
{
    // A bool is refused although it would convert to 1.0.
    EXPECT_EQ(valid_reading(true), std::nullopt);
    // The second argument is the lower limit, so 0.9 fails against 1. Without it -0.1 still fails
    // while 3 passes.
    EXPECT_EQ(valid_reading(0.9, 1), std::nullopt);
    EXPECT_EQ(valid_reading(3), 3.0);
    EXPECT_EQ(valid_reading(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(valid_reading(std::nan("")), std::nullopt);
    EXPECT_EQ(valid_reading(-0.1), std::nullopt);
    EXPECT_EQ(valid_reading(std::optional<double>()), std::nullopt);
}

TEST(RadioSupport, SetsAndNotes)
{
    // These counts pin the tables: adding or removing a model means changing the number here too.
    EXPECT_EQ(rig_models().size(), 53u);
    EXPECT_EQ(ICOM_EXTERNAL_PTT.size(), 29u);
    EXPECT_EQ(ICOM_EXTERNAL_AUDIO.size(), 10u);
    EXPECT_EQ(LEGACY_MODE.size(), 35u);
    // The sets hold names as text, so a misspelt entry would match no radio. This loop and the
    // next one catch that.
    for (const auto &m : ICOM_EXTERNAL_PTT)
        EXPECT_TRUE(is_rig_model(m)) << m.toStdString();
    for (const auto &m : ICOM_EXTERNAL_AUDIO)
        EXPECT_TRUE(is_rig_model(m)) << m.toStdString();
    EXPECT_EQ(connection_note("IC-7300"), QString());
    EXPECT_TRUE(connection_note("IC-735").startsWith(QStringLiteral("この機種は直接USB接続ではありません。周波数取得")));
    EXPECT_TRUE(connection_note("IC-7800").contains(QStringLiteral("PTTはCI-Vで制御します")));
    EXPECT_EQ(connection_note("FT-950"), tr("v117.old_radio_note"));
    EXPECT_EQ(connection_note("FT-891"), tr("v116.ft891_note"));
    EXPECT_TRUE(connection_note("FT-818ND").contains(QStringLiteral("8N2")));
}

TEST(FskModels, ModesAndNotices)
{
    using namespace fsk_models;
    EXPECT_EQ(modes_for("IC-781"), QStringList {"RTTY"});
    for (const char *m : {"IC-7300", "TS-590SG", "FT-450"})
        EXPECT_EQ(modes_for(m), (QStringList {"RTTY", "RTTY-R"})) << m;
    for (const char *m : {"IC-735", "FT-817 / FT-817ND", "その他ICOM"})
        EXPECT_TRUE(modes_for(QString::fromUtf8(m)).isEmpty()) << m;
    EXPECT_EQ(warning_key("TS-890S"), "fsk4.usb");
    EXPECT_EQ(warning_key("IC-7300"), "fsk3.usb");
    EXPECT_EQ(warning_key("IC-7100"), "fsk3.external");
    EXPECT_EQ(warning_key("EXTERNAL-MANUAL"), "fsk3.unverified");
    EXPECT_EQ(warning_key(""), "fsk3.unverified");
    EXPECT_EQ(warning_key("FT-818ND"), "fsk3.afsk_only");
    EXPECT_EQ(ICOM_FSK.size(), 32u);
    EXPECT_EQ(AFSK_ONLY.size(), 20u);
    EXPECT_EQ(YAESU_FSK.size(), 10u);
    EXPECT_EQ(USB_AB.size(), 6u);
    // Every named Icom model lies in exactly one of ICOM_FSK and AFSK_ONLY.
    for (const auto &r : rig_models()) {
        const QString m = QString::fromUtf8(r.model);
        // Rows with address 0 are skipped, since the partition is checked for rows that carry a
        // CI-V address.
        if (r.address == 0)
            continue;
        // A sum of 0 would mean that the model is in neither set, and 2 that it is in both.
        EXPECT_EQ(ICOM_FSK.count(m) + AFSK_ONLY.count(m), 1u) << r.model;
    }
}

}  // namespace
}  // namespace ravelk
