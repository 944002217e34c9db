#pragma once
// Typed records of the settings sections that several parts of the program
// read: each value's default is written once, here, and a stored tree is
// read with the tolerant rules of the settings files (a value of the wrong
// kind reads as its default). `to_json` writes the record's values into a
// section and keeps every other key the section holds.
#include "core/json.h"
#include "core/macros.h"
#include "core/timebase.h"

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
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
// The `name` of every stored profile record, in order, as profile_name
// checks it (a record that is not a map, holds no name or one the check
// refuses gives an empty name); empty when the tree holds no list.
QStringList checked_profile_names(const Json &tree);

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
    static constexpr const char *MODEL = "model";
    static constexpr const char *PTT = "ptt";
    static constexpr const char *COM_PORT = "com_port";
    static constexpr const char *CAT_BAUD = "cat_baud";
    static constexpr const char *CIV_BAUD = "civ_baud";
    static constexpr const char *CIV_ADDRESS = "civ_address";
    static constexpr const char *AUTO_DATA_MODE = "auto_data_mode";
    static constexpr const char *AUTO_USB_MOD_INPUT = "auto_usb_mod_input";
    static constexpr const char *CAT_STOPBITS = "cat_stopbits";

    static inline const QString AUTO = QStringLiteral("AUTO");
    static inline const QString CAT_PTT = QStringLiteral("CAT");
    static inline const QString CIV_PTT = QStringLiteral("CI-V");

    QString tx_method = AFSK;
    QString model;
    QString ptt = CIV_PTT;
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

    // The values of the settings page's Radio tab, as the dialog writes them.
    struct PageValues {
        QString model;
        QString civ_address;
        QString com_port;
        QString ptt;
        bool auto_data_mode = true;
        bool auto_usb_mod_input = false;
        // A Hamlib radio keeps its speed under cat_baud and its stop bits
        // under cat_stopbits; the others keep the speed under civ_baud and
        // no stop bits.
        bool hamlib = false;
        QString baud = AUTO;
        int cat_stopbits = 2;
        // Written only when given (the FSK transmit method).
        std::optional<QString> fsk_mode;
    };
    // The page's write, in the page's order: model, civ_address, com_port,
    // ptt, auto_data_mode, auto_usb_mod_input, the speed, cat_stopbits and
    // fsk_mode, each written as given (texts as text, the stop bits a whole
    // number). Every other key keeps its value and place; a null section
    // becomes a map (the dialog passes a map).
    static void store_page_values(Json &section, const PageValues &values);
};

// The `fsk` section: the keying port and line.
struct FskSettings {
    static constexpr const char *SECTION = "fsk";
    // The keying port that shares the radio's CAT port.
    static inline const QString SHARED_PORT = QStringLiteral("RADIO");
    static inline const QString DEFAULT_MODE = QStringLiteral("RTTY");
    static constexpr const char *PORT = "port";
    static constexpr const char *LINE = "line";
    static constexpr const char *INVERT = "invert";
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
    // The FSK page's write, in the page's order: the port, the line, the
    // reversal and, when given, the mode. Every other key keeps its value
    // and place; a null section becomes a map (the page passes a map).
    static void store_page_values(Json &section, const QString &port, const QString &line, bool invert,
                                  const std::optional<QString> &mode);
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
    // The shift as the receive panel's edit shows it before any tuning: the
    // stored text, or the default shift when the shift is not stored as text.
    QString shift_text = QString::number(tones::DEFAULT_SHIFT_HZ);
    // The spectrum width when stored as a whole number (the View menu ticks
    // none of its widths otherwise).
    std::optional<std::int64_t> spectrum_width_whole;

    static constexpr const char *SPECTRUM_WIDTH_HZ = "spectrum_width_hz";
    static constexpr const char *DATA_MODE = "data_mode";

    // Writes only the data mode into `section` (a null section becomes a
    // map); every other key keeps its value and place.
    static void store_data_mode(Json &section, const QString &mode);

    // Writes the spectrum width, a whole number, into the tree's `advanced`
    // section; every other key stays where it is.
    static void store_spectrum_width(Json &tree, int width_hz);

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
    // The receive panel's display modes.
    static inline const QString BUFFERED = QStringLiteral("buffered");
    static inline const QString LIVE = QStringLiteral("live");

    static constexpr const char *SECTION = "ui";
    static constexpr const char *TIME_ZONE = "time_zone";
    static constexpr const char *LANGUAGE = "language";
    static constexpr const char *SPECTRUM_GAIN_DB = "spectrum_gain_db";
    static constexpr const char *DECODE_SQ = "decode_sq";
    static constexpr const char *DECODE_DISPLAY_MODE = "decode_display_mode";
    static constexpr const char *DECODE_IGNORE_CHARS = "decode_ignore_chars";
    static constexpr const char *AUTO_GET_CALL = "auto_get_call";
    static constexpr const char *CQ_ONLY = "cq_only";
    static constexpr const char *AUTO_LOG = "auto_log";
    static constexpr const char *CLEAR_ON_FREQUENCY = "clear_on_frequency";
    static constexpr const char *RX_CARD_FONT_SIZE = "rx_card_font_size";
    static constexpr const char *LATEST_QSO_COUNT = "latest_qso_count";
    static constexpr const char *RX_TONES = "rx_tones";

    static constexpr std::int64_t MIN_DECODE_SQ = 0;
    static constexpr std::int64_t MAX_DECODE_SQ = 10;

    QString time_zone = JST;
    QString language = QStringLiteral("ja");
    // Numbers count only when stored as whole numbers; the squelch level is
    // kept within 0 (off) to 10.
    std::int64_t spectrum_gain_db = 0;
    std::int64_t decode_sq = 4;
    QString decode_display_mode = BUFFERED;
    std::int64_t decode_ignore_chars = 0;
    bool auto_get_call = true;
    bool cq_only = true;
    bool auto_log = false;
    bool clear_on_frequency = true;
    std::int64_t rx_card_font_size = 12;
    std::int64_t latest_qso_count = 4;
    // The font size and the count when stored as whole numbers (the View
    // menu ticks none of its entries otherwise).
    std::optional<std::int64_t> rx_card_font_size_whole;
    std::optional<std::int64_t> latest_qso_count_whole;
    // The mark and space the operator tuned to, when stored as a list of two
    // numbers (the tones of the `advanced` section apply otherwise).
    std::optional<std::pair<double, double>> rx_tones;

    bool utc() const { return time_zone == UTC; }
    bool buffered_display() const { return decode_display_mode == BUFFERED; }

    // One-key writes into the tree's `ui` section: the key keeps its place
    // (a new key goes last), every other key stays as it is, and the value
    // keeps its kind (a switch true/false, a number whole, a choice text).
    static void put_flag(Json &tree, const char *key, bool on);
    static void put_whole(Json &tree, const char *key, std::int64_t value);
    static void put_text(Json &tree, const char *key, const QString &value);
    // Sets one key and returns what it held before (null when it was
    // missing); put_back restores that value, removing the key for null.
    static Json replace(Json &tree, const char *key, const Json &value);
    static void put_back(Json &tree, const char *key, const Json &before);
    // Stores the display zone (a `ui` that is not a map becomes one first)
    // and returns the value stored before, none when the key was missing;
    // restore_time_zone puts that back, removing the key for none.
    static std::optional<Json> store_time_zone(Json &tree, const QString &zone);
    static void restore_time_zone(Json &tree, const std::optional<Json> &before);
    // Stores the tuned tones as a list [mark, space].
    static void store_rx_tones(Json &tree, double mark, double space);
    // Removes the tuned tones; true when there were any to remove.
    static bool drop_rx_tones(Json &tree);

    static UiPreferences from_json(const Json &section);
    static UiPreferences of(const Json &tree);
    void to_json(Json &section) const;
};

// The `qso` section: the SENT exchange and whether it stays fixed after a
// QSO (a serial counts up otherwise).
struct QsoOptions {
    static constexpr const char *SECTION = "qso";
    static constexpr const char *SENT = "sent";
    static constexpr const char *SENT_FIXED = "sent_fixed";

    QString sent = QStringLiteral("001");
    bool sent_fixed = true;

    static QsoOptions from_json(const Json &section);
    static QsoOptions of(const Json &tree);
    void to_json(Json &section) const;
    // Writes both keys into the tree's `qso` section as the window does at
    // each edit; every other key stays where it is.
    void store(Json &tree) const;
    // The same write as the macro editor's: a tree or a `qso` that is not a
    // map becomes one; a missing `qso` is added at the end.
    void store_sent(Json &tree) const;
};

// The `auto_cq` section: how many calls Auto CQ makes and the pause between
// them. Each counts only when stored as a whole number.
struct AutoCqSettings {
    static constexpr const char *SECTION = "auto_cq";
    static constexpr const char *COUNT = "count";
    static constexpr const char *INTERVAL_SECONDS = "interval_seconds";

    std::int64_t count = 10;
    std::int64_t interval_seconds = 7;

    static AutoCqSettings from_json(const Json &section);
    static AutoCqSettings of(const Json &tree);
    void to_json(Json &section) const;
    // Writes both keys into the tree's `auto_cq` section (see QsoOptions).
    void store(Json &tree) const;
};

// The `backup` section as the window's log backup reads it: the backup at
// closing, the periodic backup and the count of QSOs logged since the last
// backup. The periodic switch is on only when stored as true; the counts are
// converted to whole numbers (numeric text, a fraction cut), the period at
// least 1 and the pending count at least 0.
struct BackupPreferences {
    static constexpr const char *SECTION = "backup";
    static constexpr const char *PENDING_QSOS = "pending_qsos";

    bool on_exit = true;
    bool every_enabled = false;
    std::int64_t every_count = 30;
    std::int64_t pending_qsos = 0;

    static BackupPreferences from_json(const Json &section);
    static BackupPreferences of(const Json &tree);
    void to_json(Json &section) const;
    // Writes the pending count into the tree's `backup` section (a section
    // that is not a map becomes one first); every other key stays.
    static void store_pending_qsos(Json &tree, std::int64_t count);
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
    // The keys of the second output's map under SECONDARY.
    static constexpr const char *SECONDARY_ENABLED = "enabled";
    static constexpr const char *SECONDARY_DEVICE = "device";
    static constexpr const char *SECONDARY_GAIN = "gain";
    static constexpr const char *ALC_CALIBRATION = "alc_calibration";
    // The keys of the ALC calibration's map under ALC_CALIBRATION: the gain
    // where the ALC set in, and the radio/device signature it belongs to.
    static constexpr const char *ALC_ONSET = "onset";
    static constexpr const char *ALC_SIGNATURE = "signature";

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

// The second output's map under `audio.secondary`: whether a one-shot
// message also plays there, its device (kept as the file holds it, as the
// device lists match it) and its own gain.
struct SecondaryAudioSettings {
    static constexpr double DEFAULT_GAIN = 1.0;
    static constexpr double GAIN_LOW = 0.0;
    static constexpr double GAIN_HIGH = 2.0;

    bool enabled = false;
    Json device = AudioSettings::UNSET;
    double gain = DEFAULT_GAIN;

    // From any value: `enabled` true only when stored as exactly true;
    // `device` a copy of the stored value of any kind (null included),
    // UNSET when missing; `gain` read from a number, from true/false as
    // 1/0 or from text holding a number, any other value or one that is not
    // finite reading as 1.0, then held within GAIN_LOW..GAIN_HIGH. Anything
    // but a map gives the defaults. Never throws.
    static SecondaryAudioSettings from_json(const Json &section);
    // The record of a whole settings tree's `audio.secondary` (the defaults
    // when the audio section is not a map or holds none).
    static SecondaryAudioSettings of(const Json &tree);
    // The map the settings file holds: exactly enabled, device and gain, in
    // that order, the gain as a fraction.
    Json to_json() const;
    // The record as the file keeps it: to_json read back, so values made in
    // code are repaired as stored ones would be.
    SecondaryAudioSettings repaired() const;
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

// The serial lines one set of sections claims: the radio's, the external
// control line's and the FSK keying line's, read from a profile record or
// from the active sections at the top of a tree.
struct PortSections {
    RadioSettings radio;
    ExternalControlSettings external;
    FskSettings fsk;

    static PortSections of(const Json &sections);
};

// The serial lines a whole settings tree claims: the active sections' and
// those of every saved profile record that is a map, in order. A device
// that must not share a line with the radio (the printer) is checked
// against this.
struct StationPorts {
    PortSections active;
    std::vector<PortSections> profiles;

    static StationPorts of(const Json &tree);
};

// The station's own call, at the top of a settings tree, and the `station`
// section the General page edits. Each reads as empty unless stored as text.
struct StationIdentity {
    QString callsign;
    QString qth;
    QString jcc_jcg;
    QString text;

    static constexpr const char *CALLSIGN = "station_callsign";

    // The record of a whole settings tree (or a profile's working tree).
    static StationIdentity of(const Json &tree);
    // Writes only the call into `tree`; every other key stays where it is.
    static void store_callsign(Json &tree, const QString &call);
    // Writes the call and the `station` section into `tree` (a `station`
    // that is not a map is replaced); every other key is kept.
    void to_json(Json &tree) const;
};

// ---- The operating window's sending, tool and radio preferences ----

// The macro set chosen last (`macro_template` at the top of the tree).
struct MacroSettings {
    static constexpr const char *TEMPLATE_KEY = "macro_template";

    QString template_name = NORMAL_TEMPLATE_NAME;

    // The CQ WW template is applied (its exchange is the CQ zone).
    bool cqww() const;

    static MacroSettings of(const Json &tree);
    // Writes the template's name alone (a tree that is not a map becomes one).
    static void store_template(Json &tree, const QString &name);
};

// One record of the macro list: each value reads as empty (or false) unless
// stored with its kind; a record that is not a map reads as an empty one.
struct MacroRecord {
    QString key;
    QString name;
    QString text;
    bool completes_qso = false;

    // The key shown for record `index`: the stored one, else F<index + 1>.
    QString shown_key(int index) const;

    static MacroRecord from_json(const Json &record);
    // Record `index` of the list, an empty one when the list has none there.
    static MacroRecord at(const Json &macros, int index);
    // Writes name, text and completes_qso into `record` (made a map first),
    // keeping its other keys.
    void to_json(Json &record) const;
    // Gives record `index` (made a map first) the key F<index + 1> when it
    // has none.
    static void give_key(Json &record, int index);
};

// `ui.macro_colors`, the colour sets of the macro buttons, kept exactly as
// the file holds them (station/send/macro_color_settings.h reads and repairs them);
// none when missing.
struct StoredMacroColors {
    static constexpr const char *KEY = "macro_colors";

    std::optional<Json> value;

    const Json *stored() const { return value ? &*value : nullptr; }

    static StoredMacroColors of(const Json &tree);
    // Writes `value` as the key (a tree or a `ui` that is not a map becomes
    // one), or removes the key when there is none.
    static void store(Json &tree, const std::optional<Json> &value);
};

// The `station` values the macros are filled with (MYQTH, MYJCCJCG, MYTXT):
// a text as stored, a number written out, anything else empty.
struct StationPlaceholders {
    QString qth;
    QString jcc_jcg;
    QString text;

    static StationPlaceholders from_json(const Json &section);
    static StationPlaceholders of(const Json &tree);
};

// The keyboard transmitter's switches in the `ui` section.
struct DirectTxSettings {
    static constexpr int DEFAULT_IDLE_SECONDS = 2;
    static constexpr const char *AUTO_TX = "direct_auto_tx";
    static constexpr const char *IDLE_SECONDS = "direct_idle_seconds";

    bool auto_tx = true;
    // A whole number from 1 to 9; anything else reads as the default.
    int idle_seconds = DEFAULT_IDLE_SECONDS;

    static DirectTxSettings from_json(const Json &section);
    static DirectTxSettings of(const Json &tree);
    // Each writes its key alone into `ui` (which must be a map or missing).
    static void store_auto_tx(Json &tree, bool on);
    static void store_idle_seconds(Json &tree, int seconds);
};

// The control panel's tuning-wheel direction in the `ui` section.
struct ControlPreferences {
    static constexpr const char *WHEEL_REVERSE = "wheel_reverse";

    bool wheel_reverse = false;

    static ControlPreferences from_json(const Json &section);
    static ControlPreferences of(const Json &tree);
    // Writes the key alone into `ui` (which must be a map or missing).
    static void store_wheel_reverse(Json &tree, bool on);
};

// The RIT window's step in the `advanced` section: a whole number as
// stored, 1 when it is none.
struct RitSettings {
    static constexpr const char *STEP_HZ = "rit_step_hz";

    std::int64_t step_hz = 1;

    static RitSettings from_json(const Json &section);
    static RitSettings of(const Json &tree);
    // Writes the key alone into `advanced` (which must be a map or missing).
    static void store_step(Json &tree, int hz);
};

// `active_profile` at the top of the tree.
struct ActiveProfile {
    static constexpr const char *KEY = "active_profile";

    // A whole number as it is (0 when missing), none for any other value.
    std::optional<int> index = 0;
    // Converted as a whole number (numeric text, a fraction cut), 0 when it
    // is none: the profile buttons' choice.
    std::int64_t number = 0;

    static ActiveProfile of(const Json &tree);
};

// The `audio` and `radio` sections exactly as stored (an empty map for one
// that is missing or not a map): an ALC calibration holds a signature of
// their values (modem/alc_display.h).
struct CalibrationSections {
    Json audio = Json::object();
    Json radio = Json::object();

    static CalibrationSections of(const Json &tree);
};

// The `name` a profile record holds exactly as stored (unlike profile_name,
// which checks it), empty when it holds none as text.
QString stored_profile_name(const Json &record);
// Writes the `name` of a profile record; every other key keeps its value and
// place. A null record becomes a map; a record of another kind throws, as
// indexing it always has (the dialog only names records it made maps).
void store_profile_name(Json &record, const QString &name);

} // namespace ravelk
