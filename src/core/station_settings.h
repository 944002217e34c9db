#pragma once
// Typed records of the settings sections that several parts of the program
// read: each value's default is written once, here, and a stored tree is
// read with the tolerant rules of the settings files (a value of the wrong
// kind reads as its default). `to_json` writes the record's values into a
// section and keeps every other key the section holds.
#include "core/json.h"
#include "core/timebase.h"

#include <QString>
#include <QStringList>
#include <cstddef>
#include <optional>
#include <vector>

namespace ravelk {

class ConfigStore;

// A copy of the stored section `name` of the settings, or none when the
// settings hold no such key.
std::optional<Json> stored_section(const ConfigStore &store, const char *name);
// Puts `section` in place of the stored section `name` and saves. When the
// save fails, the settings get back what they held (the old section, or no
// section at all) and the error is thrown on.
void save_section(ConfigStore &store, const char *name, Json section);

// The tones and speed every transmitter and decoder starts from.
namespace tones {
inline constexpr double DEFAULT_BAUD = 45.45;
inline constexpr double DEFAULT_MARK_HZ = 2125.0;
inline constexpr double DEFAULT_SPACE_HZ = 2295.0;
inline constexpr double DEFAULT_SHIFT_HZ = 170.0;
} // namespace tones

// The profile records a whole settings tree holds, in order, each a map of
// the sections above; a record that is not a map is left out.
std::vector<const Json *> profile_records(const Json &tree);
// The profile record at `index` of a whole tree, to write into.
Json &stored_profile(Json &tree, std::size_t index);
// A copy of the stored list of profile records, whatever they hold; an empty
// list when the tree holds none or something else.
Json stored_profile_list(const Json &tree);
// The stored `active_profile` when it is a whole number, else 0 (the caller
// checks the range).
int stored_active_profile(const Json &tree);
// Puts the list of profile records and the active index into a whole tree.
void store_profiles(Json &tree, const Json &list, int active);
// The section `name` of a whole tree when it is a map, else none.
const Json *stored_map(const Json &tree, const char *name);
// The `name` of every stored profile record, in order, as
// stored_profile_name reads it; empty when the tree holds no list.
QStringList stored_profile_names(const Json &tree);

// The `radio` section.
struct RadioSettings {
    static constexpr const char *SECTION = "radio";
    // The model of a radio the program does not control (frequency typed in).
    static inline const QString MANUAL_MODEL = QStringLiteral("EXTERNAL-MANUAL");
    // The PTT choice that keys the transmitter through the external line.
    static inline const QString EXTERNAL_PTT = QStringLiteral("外部接続");
    static inline const QString AFSK = QStringLiteral("afsk");
    static inline const QString FSK = QStringLiteral("fsk");
    // The key of the transmit method (AFSK or FSK).
    static constexpr const char *TX_METHOD = "tx_method";

    static inline const QString AUTO = QStringLiteral("AUTO");
    static inline const QString CAT_PTT = QStringLiteral("CAT");

    QString tx_method = AFSK;
    QString model;
    QString ptt = QStringLiteral("CI-V");
    QString com_port = AUTO;
    // The port exactly as the file holds it (a text, a number or any other
    // value), none when the key is missing: the printer's port check
    // compares this form, so a port stored as a number still counts.
    std::optional<Json> com_port_as_stored;
    QString cat_baud = AUTO;
    QString civ_baud = AUTO;
    // The CI-V address as typed (hexadecimal text); the connection checks it.
    QString civ_address;
    // The FSK mode of files written before the `fsk` section held it.
    QString fsk_mode = QStringLiteral("RTTY");
    static constexpr const char *FSK_MODE = "fsk_mode";
    // Each switch is off only when stored as false, or on only when stored
    // as true.
    bool auto_data_mode = true;
    bool auto_usb_mod_input = false;
    // Whether `ptt` was stored as text: a missing choice means CAT for a
    // Hamlib radio and nothing for the others.
    bool ptt_stored = false;
    // The values as the settings page shows them. A speed stored as a number
    // shows its whole digits; the automatic data-mode switch shows on only
    // when missing or stored as true; the CAT stop bits count only when
    // stored as a whole number.
    QString cat_baud_shown = AUTO;
    QString civ_baud_shown = AUTO;
    bool auto_data_mode_shown = true;
    std::optional<int> cat_stopbits;

    bool fsk() const { return tx_method == FSK; }
    bool manual() const { return model == MANUAL_MODEL; }
    bool external_ptt() const { return ptt == EXTERNAL_PTT; }
    // The stored PTT choice, or `fallback` when none is stored.
    QString stored_ptt(const QString &fallback) const { return ptt_stored ? ptt : fallback; }

    static RadioSettings from_json(const Json &section);
    // The record of a whole settings tree's `radio` section.
    static RadioSettings of(const Json &tree);
    void to_json(Json &section) const;
    // Writes only the transmit method into `section` (a null section becomes
    // a map); every other key keeps its value and place.
    static void store_tx_method(Json &section, bool fsk);
};

// The `fsk` section: the keying port and line.
struct FskSettings {
    static constexpr const char *SECTION = "fsk";
    // The keying port that shares the radio's CAT port.
    static inline const QString SHARED_PORT = QStringLiteral("RADIO");
    static inline const QString DEFAULT_MODE = QStringLiteral("RTTY");
    static constexpr const char *PORT = "port";
    static constexpr const char *MODE = "mode";

    QString port = SHARED_PORT;
    // The port exactly as the file holds it, none when missing (see
    // RadioSettings::com_port_as_stored).
    std::optional<Json> port_as_stored;
    QString line = QStringLiteral("DTR");
    bool invert = false;
    QString mode = DEFAULT_MODE;
    // Whether `mode` was stored as text: without it the connection takes the
    // radio section's older `fsk_mode`.
    bool mode_stored = false;

    bool shares_radio_port() const { return port == SHARED_PORT; }

    static FskSettings from_json(const Json &section);
    static FskSettings of(const Json &tree);
    void to_json(Json &section) const;
    // Writes only the keying port (a null section becomes a map).
    static void store_port(Json &section, const QString &port);
    // Copies the section's mode, as stored (RTTY when missing), into the
    // `radio` section's older `fsk_mode`, for the releases that read it there.
    static void copy_mode_to_radio(const Json &section, Json &radio);
};

// The tones and speed of the `advanced` section.
struct ToneSettings {
    static constexpr const char *SECTION = "advanced";
    // The radio modes AFSK may use, the data mode on the lower sideband first.
    static inline const QString LSB_DATA = QStringLiteral("LSB-D");
    static inline const QString USB_DATA = QStringLiteral("USB-D");
    static inline const QStringList DATA_MODES = {LSB_DATA, USB_DATA, QStringLiteral("LSB"),
                                                  QStringLiteral("USB")};
    static inline const QString &DEFAULT_DATA_MODE = LSB_DATA;

    double rtty_baud = tones::DEFAULT_BAUD;
    double mark_hz = tones::DEFAULT_MARK_HZ;
    double space_hz = tones::DEFAULT_SPACE_HZ;
    double shift_hz = tones::DEFAULT_SHIFT_HZ;
    bool invert = false;
    // The mode the radio is switched to for AFSK.
    QString data_mode = DEFAULT_DATA_MODE;
    // The speed as FSK keying checks it: a number, or numeric text, as
    // stored; any other stored value reads as NaN, which the check refuses.
    double keying_baud = tones::DEFAULT_BAUD;
    // The spectrum, tuning and meter preferences of the same section.
    double spectrum_width_hz = 1000;
    double auto_tune_tolerance_hz = 90;
    bool show_swr = true;
    bool show_pwr = true;

    static ToneSettings from_json(const Json &section);
    static ToneSettings of(const Json &tree);
    void to_json(Json &section) const;
    // The Advanced page's write, in the page's order: the data mode (only
    // when `with_data_mode`, i.e. for AFSK), the speed, shift, tones, the
    // reversal, the spectrum width, the tuning tolerance and the meters. A
    // number the section holds as a fraction stays a fraction; any other
    // whole value is written as a whole number, a new key too (unlike
    // to_json). A section that is not a map becomes one.
    void store_page_values(Json &section, bool with_data_mode) const;
};

// The display preferences of the `ui` section that several windows read.
struct UiPreferences {
    static inline const QString &JST = timebase::JST_NAME;
    static inline const QString &UTC = timebase::UTC_NAME;

    QString time_zone = JST;
    QString language = QStringLiteral("ja");

    static UiPreferences from_json(const Json &section);
    static UiPreferences of(const Json &tree);
    void to_json(Json &section) const;
};

// The devices, levels and rate of the `audio` section. A device is kept as
// the file holds it (a name, an index or "UNSET"): the device lists match it.
struct AudioSettings {
    static constexpr int DEFAULT_SAMPLE_RATE = 48000;
    static constexpr const char *SECTION = "audio";
    // The device choice that names no device.
    static constexpr const char *UNSET = "UNSET";
    static constexpr const char *INPUT_DEVICE = "input_device";
    static constexpr const char *OUTPUT_DEVICE = "output_device";
    static constexpr const char *RX_GAIN = "rx_gain";
    static constexpr const char *TX_GAIN = "tx_gain";
    static constexpr const char *SECONDARY = "secondary";
    static constexpr const char *ALC_CALIBRATION = "alc_calibration";

    Json input_device = UNSET;
    Json output_device = UNSET;
    double rx_gain = 0.5;
    double tx_gain = 0.35;
    // A rate that is not a positive whole number reads as the default.
    int sample_rate = DEFAULT_SAMPLE_RATE;
    // The second output's settings and the ALC calibration exactly as the
    // file holds them, none when missing (their own modules check them);
    // to_json leaves both keys alone.
    std::optional<Json> secondary;
    std::optional<Json> alc_calibration;

    static AudioSettings from_json(const Json &section);
    static AudioSettings of(const Json &tree);
    void to_json(Json &section) const;

    // Writes of a few keys into an `audio` section: only the keys named, in
    // the order named; every other key keeps its value and place. A null
    // section becomes a map first; the loader keeps every section a map.
    // The receiving side: input_device, rx_gain.
    static void store_input(Json &section, const Json &device, double gain);
    // The transmitting side: output_device, tx_gain.
    static void store_output(Json &section, const Json &device, double gain);
    // Both sides as a profile keeps them: input_device, output_device,
    // rx_gain, tx_gain.
    static void store_devices(Json &section, const Json &input, double rx_gain, const Json &output,
                              double tx_gain);
    static void store_secondary(Json &section, const Json &values);
    static void store_alc_calibration(Json &section, const Json &calibration);
    // A new profile's devices: both unset, and no ALC calibration.
    static void reset_devices(Json &section);
};

// A device choice as the `audio` section stores it when it names a device of
// the list: a map of the backend, the device's id, its kind ("input" or
// "output") and its name. A text reads as empty unless stored as text; the
// id is kept as stored (null when missing).
struct AudioDeviceChoice {
    static inline const QString OUTPUT = QStringLiteral("output");

    QString name;
    QString backend;
    QString kind;
    Json id;

    static AudioDeviceChoice from_json(const Json &choice);
};

// The `hamlog` section: the link to the logging program on the same
// computer. Each switch is on only when stored as true.
struct HamlogSettings {
    static constexpr const char *SECTION = "hamlog";
    bool enabled = false;
    bool auto_save = false;

    static HamlogSettings from_json(const Json &section);
    static HamlogSettings of(const Json &tree);
    void to_json(Json &section) const;
};

// The `external` section: a control line (RTS or DTR) of a port of its own
// that keys an amplifier sequencer ahead of the radio ("prekey") or the
// radio itself ("ptt").
struct ExternalControlSettings {
    static constexpr const char *SECTION = "external";
    static inline const QString PREKEY = QStringLiteral("prekey");
    static inline const QString PTT_ROLE = QStringLiteral("ptt");
    static inline const QString RTS = QStringLiteral("RTS");
    static inline const QString DTR = QStringLiteral("DTR");
    static constexpr double DEFAULT_LEAD_SECONDS = 0.1;

    bool enabled = false;
    QString role = PREKEY;
    QString com_port;
    // The port exactly as the file holds it, none when missing (see
    // RadioSettings::com_port_as_stored).
    std::optional<Json> com_port_as_stored;
    QString line = RTS;
    bool reversed = false;
    // The lead time of a "prekey" line. The file may hold it as a number or
    // as numeric text; any other value reads as NaN, which the check refuses.
    double delay_seconds = DEFAULT_LEAD_SECONDS;

    // What the file held where the check is stricter than the reading: a
    // line that is missing or not text, and a lead time that is missing, are
    // refused by the check although they read as RTS and 0.1 s.
    bool line_stored = true;
    bool delay_stored = true;
    // The lead time was stored as text (the settings page shows the default
    // for it, as for any value that is not a number).
    bool delay_as_text = false;

    bool ptt_role() const { return role == PTT_ROLE; }
    bool dtr() const { return line == DTR; }
    // The lead time the settings page shows.
    double page_delay() const;

    static ExternalControlSettings from_json(const Json &section);
    static ExternalControlSettings of(const Json &tree);
    void to_json(Json &section) const;
};

// The station's own call, at the top of a settings tree, and the `station`
// section the General page edits. Each reads as empty unless stored as text.
struct StationIdentity {
    QString callsign;
    QString qth;
    QString jcc_jcg;
    QString text;

    // The record of a whole settings tree (or a profile's working tree).
    static StationIdentity of(const Json &tree);
    // Writes the call and the `station` section into `tree` (a `station`
    // that is not a map is replaced); every other key is kept.
    void to_json(Json &tree) const;
};

// The `name` a profile record holds exactly as stored (unlike profile_name,
// which checks it), empty when it holds none as text.
QString stored_profile_name(const Json &record);

} // namespace ravelk
