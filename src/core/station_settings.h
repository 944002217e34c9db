#pragma once
// Typed records of the settings sections that several parts of the program
// read: each value's default is written once, here, and a stored tree is
// read with the tolerant rules of the settings files (a value of the wrong
// kind reads as its default). `to_json` writes the record's values into a
// section and keeps every other key the section holds.
#include "core/json.h"

#include <QString>

namespace ravelk {

// The tones and speed every transmitter and decoder starts from.
namespace tones {
inline constexpr double DEFAULT_BAUD = 45.45;
inline constexpr double DEFAULT_MARK_HZ = 2125.0;
inline constexpr double DEFAULT_SPACE_HZ = 2295.0;
inline constexpr double DEFAULT_SHIFT_HZ = 170.0;
} // namespace tones

// The `radio` section.
struct RadioSettings {
    // The model of a radio the program does not control (frequency typed in).
    static inline const QString MANUAL_MODEL = QStringLiteral("EXTERNAL-MANUAL");
    // The PTT choice that keys the transmitter through the external line.
    static inline const QString EXTERNAL_PTT = QStringLiteral("外部接続");
    static inline const QString AFSK = QStringLiteral("afsk");
    static inline const QString FSK = QStringLiteral("fsk");

    QString tx_method = AFSK;
    QString model;
    QString ptt = QStringLiteral("CI-V");
    QString com_port = QStringLiteral("AUTO");

    bool fsk() const { return tx_method == FSK; }
    bool manual() const { return model == MANUAL_MODEL; }
    bool external_ptt() const { return ptt == EXTERNAL_PTT; }

    static RadioSettings from_json(const Json &section);
    // The record of a whole settings tree's `radio` section.
    static RadioSettings of(const Json &tree);
    void to_json(Json &section) const;
};

// The `fsk` section: the keying port and line.
struct FskSettings {
    // The keying port that shares the radio's CAT port.
    static inline const QString SHARED_PORT = QStringLiteral("RADIO");

    QString port = SHARED_PORT;
    QString line = QStringLiteral("DTR");
    bool invert = false;
    QString mode = QStringLiteral("RTTY");

    bool shares_radio_port() const { return port == SHARED_PORT; }

    static FskSettings from_json(const Json &section);
    static FskSettings of(const Json &tree);
    void to_json(Json &section) const;
};

// The tones and speed of the `advanced` section.
struct ToneSettings {
    double rtty_baud = tones::DEFAULT_BAUD;
    double mark_hz = tones::DEFAULT_MARK_HZ;
    double space_hz = tones::DEFAULT_SPACE_HZ;
    double shift_hz = tones::DEFAULT_SHIFT_HZ;
    bool invert = false;

    static ToneSettings from_json(const Json &section);
    static ToneSettings of(const Json &tree);
    void to_json(Json &section) const;
};

// The display preferences of the `ui` section that several windows read.
struct UiPreferences {
    static inline const QString JST = QStringLiteral("JST");
    static inline const QString UTC = QStringLiteral("UTC");

    QString time_zone = JST;
    QString language = QStringLiteral("ja");

    static UiPreferences from_json(const Json &section);
    static UiPreferences of(const Json &tree);
    void to_json(Json &section) const;
};

} // namespace ravelk
