/*
 * Turns a model name into what the Radio tab shows and, in the other direction, the tab's values
 * into a radio record. Models fall into manual, Hamlib and Icom groups, and most functions test
 * the group after handling single models by name. The functions keep no state, so the tab can ask
 * again after any change of model or mode.
 */
#include "settings/radio_rules.h"

#include "core/i18n.h"
#include "rig/fsk_models.h"
#include "rig/hamlib_radio.h"
#include "rig/radio_support.h"

#include <algorithm>
#include <set>

namespace ravelk::settings {

std::vector<ModelEntry> model_entries()
{
    std::vector<ModelEntry> out;
    // This prompt has an empty key like the headings but is not marked as one, so it stays
    // selectable and stands for no model chosen.
    out.push_back({tr("ui.0de0988dea1ae0b7"), QString(), false});
    out.push_back({tr("v117.manual"), MANUAL_MODEL, false});
    out.push_back({tr("ui.63998b8a254e5921"), QString(), true});
    // Models with external audio or external PTT are left out here because they are listed under
    // their own headings below; without this they would appear twice.
    for (const RigModel &m : rig_models()) {
        const QString key = QString::fromUtf8(m.model);
        if (key == OTHER_ICOM || is_external_audio(key) || is_external_ptt(key))
            continue;
        out.push_back({key, key, false});
    }
    out.push_back({tr("ui.052eb3a7ebf8c24c"), QString(), true});
    for (const QString &key : ICOM_EXTERNAL_AUDIO)
        out.push_back({key, key, false});
    out.push_back({tr("ui.1865f48534f2ba77"), QString(), true});
    for (const QString &key : ICOM_EXTERNAL_PTT)
        out.push_back({key, key, false});
    out.push_back({tr("ui.148cbb4bebaec374"), OTHER_ICOM, false});
    for (const HamlibModel &m : hamlib_models())
        out.push_back({m.label, m.key, false});
    return out;
}

bool is_hamlib(const QString &model)
{
    return is_hamlib_model(model);
}

bool is_manual(const QString &model)
{
    return model == MANUAL_MODEL;
}

// The external entry is the only one with data, so for the others the visible text serves as the
// value. Manual and external-PTT models get no other choice.
std::vector<std::pair<QString, QString>> ptt_choices(const QString &model)
{
    const std::pair<QString, QString> external {tr("ui.c66e3b1994a02069"), EXTERNAL_PTT};
    if (is_manual(model) || is_external_ptt(model))
        return {external};
    if (is_hamlib(model))
        return {{QStringLiteral("CAT"), QString()}, external};
    return {{QStringLiteral("CI-V"), QString()}, {QStringLiteral("RTS"), QString()}, {QStringLiteral("DTR"), QString()},
            external};
}

QStringList speed_choices(const QString &model)
{
    // The FT-891 is tested before the Hamlib group, whose list would add 115200.
    if (model == QLatin1String("FT-891"))
        return {"38400", "19200", "9600", "4800"};
    if (is_hamlib(model))
        return {"115200", "38400", "19200", "9600", "4800"};
    return {"115200", "57600", "38400", "19200", "9600", "4800"};
}

QString default_address(const QString &model)
{
    if (is_hamlib(model))
        return {};
    // The address is written in base 16, padded to two digits: 148 gives "94" and 4 gives "04". A
    // zero address in the table means none and gives an empty text.
    for (const RigModel &m : rig_models())
        if (model == QString::fromUtf8(m.model))
            return m.address ? QStringLiteral("%1").arg(m.address, 2, 16, QLatin1Char('0')).toUpper() : QString();
    return {};
}

QStringList address_suggestions()
{
    // The set both removes addresses shared by several models and puts them in numeric order.
    std::set<int> seen;
    for (const RigModel &m : rig_models())
        if (m.address)
            seen.insert(m.address);
    QStringList out;
    for (int a : seen)
        out << QStringLiteral("%1").arg(a, 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

int default_stopbits(const QString &model)
{
    return model == QLatin1String("FTX-1") ? 1 : 2;
}

// Hamlib and CI-V speeds are stored under separate keys, so reading the wrong one would show a
// speed chosen for the other kind of radio.
QString speed_key(const QString &model)
{
    return QString::fromLatin1(is_hamlib(model) ? RadioSettings::CAT_BAUD : RadioSettings::CIV_BAUD);
}

RadioTabRules radio_tab_rules(const QString &model, bool fsk)
{
    RadioTabRules r;
    const bool hamlib = is_hamlib(model);
    // An empty key, as carried by the prompt and the headings, means no model is chosen.
    r.model_chosen = !model.isEmpty();
    r.cat_note = hamlib && model != QLatin1String("FT-891") && model != QLatin1String("FT-950")
              && model != QLatin1String("FT-450");
    // The USB input option is limited to these three models and is withheld in FSK mode.
    r.usb_input = !fsk && (model == QLatin1String("IC-7300") || model == QLatin1String("IC-9700")
                           || model == QLatin1String("IC-705"));
    r.untick_auto_mode = LEGACY_MODE.count(model) > 0;
    r.manual = is_manual(model);
    // Only radios addressed over CI-V show an address, so Hamlib and manual models hide the row.
    r.address_row = !hamlib && !r.manual;
    if (r.manual) {
        r.port_note = tr("v117.manual_note");
    } else {
        r.port_note = hamlib ? tr("ui.23dc07621ef4d739") : tr("ui.7e882691990d3ed6");
        // A model's own connection note replaces the general port note instead of being added to
        // it.
        const QString note = connection_note(model);
        if (!note.isEmpty())
            r.port_note = note;
    }
    if (is_external_ptt(model))
        r.port_note_colour = QStringLiteral("#075aa6");
    r.speed_label = hamlib ? tr("ui.040c990b28af8cdc") : tr("ui.282ae772aeb81bab");
    return r;
}

QString caption_mode(const QString &model, const QString &data_mode, bool fsk, const QString &fsk_mode)
{
    if (fsk) {
        // In FSK an RTTY choice in data_mode takes precedence over fsk_mode; other data modes are
        // ignored, and an empty fsk_mode reads as RTTY.
        if (data_mode == QLatin1String("RTTY") || data_mode == QLatin1String("RTTY-R"))
            return data_mode;
        return fsk_mode.isEmpty() ? QStringLiteral("RTTY") : fsk_mode;
    }
    const QString mode = data_mode.isEmpty() ? ToneSettings::DEFAULT_DATA_MODE : data_mode;
    // Plain sideband modes have the same name on every model, so they skip the translation below.
    if (mode == QLatin1String("LSB") || mode == QLatin1String("USB"))
        return mode;
    // Only the exact LSB data mode counts as lower sideband; any other text that gets here is
    // shown as the upper one.
    const bool lsb = mode == ToneSettings::LSB_DATA;
    if (model == QLatin1String("FT-450"))
        return lsb ? "USER-L" : "USER-U";
    if (model == QLatin1String("FT-950"))
        return lsb ? "PKT-LSB" : "PKT-USB";
    // Exact names must come before the "TS-" prefix and the Hamlib test, which would otherwise
    // catch them. With LSB data, TS-990S gives "LSB-D1", while another "TS-" model gives
    // "LSB-DATA".
    if (model == QLatin1String("TS-990S"))
        return lsb ? "LSB-D1" : "USB-D1";
    if (model.startsWith(QLatin1String("TS-")))
        return lsb ? "LSB-DATA" : "USB-DATA";
    if (model == QLatin1String("FTX-1"))
        return lsb ? "DATA-L" : "DATA-U";
    if (is_hamlib(model))
        return lsb ? "DATA-LSB" : "DATA-USB";
    return lsb ? ToneSettings::LSB_DATA : ToneSettings::USB_DATA;
}

QString mode_caption(const QString &mode)
{
    return tr("ui.5a1692fc86baebf3").replace(QStringLiteral("{mode}"), mode);
}

Json radio_values(const Json &working_radio, const RadioForm &form, bool fsk, const QString &fsk_mode)
{
    // Starting from the existing section preserves keys that the tab does not edit; a section that
    // is not an object is replaced by an empty one.
    Json record = working_radio.is_object() ? working_radio : Json::object();
    RadioSettings::PageValues values;
    values.model = form.model;
    // Spaces and case are normalised, so " a2 " is stored as "A2"; the text is not checked for
    // being valid hex.
    values.civ_address = form.civ_address.trimmed().toUpper();
    values.com_port = form.com_port.isEmpty() ? RadioSettings::AUTO : form.com_port;
    values.ptt = form.ptt;
    values.auto_data_mode = form.auto_mode;
    values.auto_usb_mod_input = form.usb_input;
    values.hamlib = is_hamlib(form.model);
    values.baud = form.baud.isEmpty() ? RadioSettings::AUTO : form.baud;
    values.cat_stopbits = form.stopbits;
    // Left unset outside FSK mode, so this page supplies no FSK mode for an AFSK profile.
    if (fsk)
        values.fsk_mode = fsk_mode;
    RadioSettings::store_page_values(record, values);
    return record;
}

} // namespace ravelk::settings
