#pragma once
// What the Radio tab offers for a chosen model and the radio record it
// yields: the model list, PTT methods, speeds, default address, notes and
// the automatic-mode caption. No widgets here.
#include "core/json.h"
#include "core/station_settings.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace ravelk::settings {

// The stored literal of the external-interface PTT method.
inline const QString &EXTERNAL_PTT = RadioSettings::EXTERNAL_PTT;
inline const QString &MANUAL_MODEL = RadioSettings::MANUAL_MODEL;
inline const QString OTHER_ICOM = QStringLiteral("その他ICOM");

// One entry of the model list: a heading is disabled and carries no data.
struct ModelEntry {
    QString text;  // translated
    QString data;  // the stored model key, empty for "Select…" and headings
    bool heading = false;
};
std::vector<ModelEntry> model_entries();

bool is_hamlib(const QString &model);
bool is_manual(const QString &model);

// (text, data) of the PTT list; data is empty but for the external entry.
std::vector<std::pair<QString, QString>> ptt_choices(const QString &model);
// The speeds after "Auto", as texts.
QStringList speed_choices(const QString &model);
// The model's default CI-V address as two upper-case hex digits; empty for
// Hamlib models, Other ICOM and manual.
QString default_address(const QString &model);
// Every distinct non-zero default address, ascending, as two hex digits.
QStringList address_suggestions();
// Stop bits offered by default for a model: 1 for FTX-1, else 2.
int default_stopbits(const QString &model);
// The speed key of a model's record: "cat_baud" for Hamlib, else "civ_baud".
QString speed_key(const QString &model);

// Visibility and state of the Radio tab for a model.
struct RadioTabRules {
    bool model_chosen = false;     // specific group, test and Connect buttons
    bool cat_note = false;
    bool usb_input = false;        // USB modulation box and note
    bool untick_auto_mode = false; // after a model change
    bool manual = false;           // port, speed and automatic-mode disabled
    bool address_row = false;
    QString port_note;             // translated
    QString port_note_colour;      // empty: default colour
    QString speed_label;           // translated
};
RadioTabRules radio_tab_rules(const QString &model, bool fsk);

// The mode the automatic-mode box names. data_mode: the Advanced tab's
// data-mode text (or the working advanced.data_mode), fsk_mode: the working
// fsk.mode.
QString caption_mode(const QString &model, const QString &data_mode, bool fsk, const QString &fsk_mode);
// The box's caption (translated).
QString mode_caption(const QString &mode);

// The Radio tab's controls as plain values.
struct RadioForm {
    QString model;
    QString civ_address;
    QString com_port;  // "AUTO" when the list carries no data
    QString ptt;       // the external literal or the entry's text
    QString baud;      // "AUTO" when none
    int stopbits = 2;
    bool auto_mode = true;
    bool usb_input = false;
};

// The radio record: a copy of the working radio section with the form's
// keys replaced (fsk_mode set only in FSK mode).
Json radio_values(const Json &working_radio, const RadioForm &form, bool fsk, const QString &fsk_mode);

} // namespace ravelk::settings
