/*
 * Turns the stored radio section into a working connection in three stages. validate_radio sorts
 * the model into manual, Hamlib or Icom and applies the rules of that family. create_controller
 * runs those checks and then builds the matching controller. connect_configured opens the port,
 * then applies the operating mode, the USB modulation input and the FSK preparation in that order.
 * The first two stages throw ValueError for bad settings, while connection errors come back as
 * text in the controller's status.
 */
#include "rig/radio_factory.h"

#include "core/error.h"
#include "core/i18n.h"
#include "core/station_settings.h"
#include "rig/fsk.h"
#include "rig/hamlib_radio.h"
#include "rig/manual_radio.h"
#include "rig/radio_support.h"
#include "rig/trace.h"

#include <QRegularExpression>

namespace ravelk {
namespace {

bool is_auto(const QString &s) { return s.trimmed().compare(RadioSettings::AUTO, Qt::CaseInsensitive) == 0; }

}  // namespace

int radio_address(const RadioSettings &radio)
{
    if (radio.model.isEmpty())
        throw ValueError(tr("無線機を選択してください。"));
    bool ok = false;
    int value = 0;
    const QString t = radio.civ_address.trimmed();
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
    // The pattern admits bare hex digits only, so a sign or a 0x prefix never reaches toInt, which
    // would accept it. "94" gives 148; "FFFFFFFF" does not fit an int, leaves ok false and gets
    // the hexadecimal message instead of the range one.
    if (hex.match(t).hasMatch() && t.size() <= 8)
        value = t.toInt(&ok, 16);
    if (!ok)
        throw ValueError(tr("CI-Vアドレスは16進数で入力してください。"));
    if (value < 0x01 || value > 0xDF)
        throw ValueError(tr("CI-Vアドレスは01〜DFで指定してください。"));
    return value;
}

void validate_radio(const RadioSettings &radio)
{
    const QString &model = radio.model;
    if (model == MANUAL_MODEL) {
        if (radio.stored_ptt({}) != RadioSettings::EXTERNAL_PTT)
            throw ValueError(tr("v117.manual_note"));
        return;
    }
    if (is_hamlib_model(model)) {
        const QString ptt = radio.stored_ptt(RadioSettings::CAT_PTT);
        if (ptt != RadioSettings::CAT_PTT && ptt != RadioSettings::EXTERNAL_PTT)
            throw ValueError(tr("HamlibではCATによるPTTを選択してください。"));
        if (is_auto(radio.com_port) || is_auto(radio.cat_baud))
            throw ValueError(tr("HamlibではCOMポートとCAT速度を指定してください。"));
        return;
    }
    if (is_rig_model(model)) {
        // Called for its checks alone; create_controller works the address out again.
        radio_address(radio);
        if (is_external_ptt(model) && radio.stored_ptt({}) != RadioSettings::EXTERNAL_PTT)
            throw ValueError(tr("この機種のPTT方式は「外部接続」を選択してください。"));
        return;
    }
    // Reached by an empty or unknown model, since each family above returns.
    throw ValueError(tr("無線機を選択してください。"));
}

std::unique_ptr<CIVController> create_controller(const RadioSettings &radio)
{
    validate_radio(radio);
    const QString &model = radio.model;
    if (model == MANUAL_MODEL)
        return std::make_unique<ManualController>();
    if (is_hamlib_model(model))
        return std::make_unique<HamlibController>(model);
    return std::make_unique<CIVController>(radio_address(radio), model);
}

CIVStatus connect_configured(CIVController &controller, const RadioSettings &radio, const ToneSettings &advanced,
                             const std::optional<FskSettings> &keying,
                             const std::optional<ExternalControlSettings> &external,
                             const QString &printer_port)
{
    // The try block sits inside the traced call, so a connection error is logged as an ordinary
    // end and shows only in the returned status.
    return traced("radio", QStringLiteral("ravelk.radio_factory.connect_configured"), [&]() -> CIVStatus {
        try {
            const bool hamlib = is_hamlib_model(radio.model);
            const QString ptt = radio.stored_ptt(hamlib ? RadioSettings::CAT_PTT : QString());
            // Hamlib and CAT keying use the CAT speed; the other PTT methods use the CI-V speed.
            const QString &baud = (hamlib || ptt == RadioSettings::CAT_PTT) ? radio.cat_baud : radio.civ_baud;
            const bool fsk_method = radio.fsk();
            // Ports wired to other lines are never opened by the AUTO search:
            // opening one may pulse DTR/RTS and key a transmitter.
            QStringList excluded;
            if (external && external->enabled)
                excluded << external->com_port;
            // When FSK keying shares the radio's port, that port has to stay available to the
            // search.
            if (fsk_method && keying && !keying->shares_radio_port())
                excluded << keying->port;
            if (!printer_port.trimmed().isEmpty())
                excluded << printer_port;
            excluded.removeAll(QString());
            // Has to come before connect, which may start the search.
            controller.set_excluded_ports(excluded);
            controller.connect(radio.com_port, baud);
            if (controller.status().connected && radio.auto_data_mode) {
                QString mode;
                if (fsk_method) {
                    // A mode stored with the keying settings wins; an unstored or empty one falls
                    // back to the radio section.
                    mode = keying && keying->mode_stored ? keying->mode : QString();
                    if (mode.isEmpty())
                        mode = radio.fsk_mode;
                } else {
                    mode = advanced.data_mode;
                }
                Result switched;
                // Only set_fsk_mode can supply a message; the other two calls fill in ok alone, so
                // detail stays empty for them.
                if (fsk_method)
                    switched = controller.set_fsk_mode(mode);
                else if (mode == QLatin1String("LSB") || mode == QLatin1String("USB"))
                    switched.ok = controller.set_operating_mode(mode);
                else
                    switched.ok = controller.set_data_mode(mode);
                if (!switched.ok) {
                    const QString detail = switched.message;
                    // Disconnects first and copies the status afterwards, so the explanation is
                    // added to the state that disconnecting leaves behind.
                    controller.disconnect();
                    CIVStatus s = controller.status();
                    s.message = tr("DATAモード切替を確認できません。機種対応・設定を確認し、手動切替の場合は自動切替をOFFにしてください。");
                    if (!detail.isEmpty())
                        s.message += QStringLiteral("\n") + detail;
                    controller.set_status(s);
                }
            }
            // Asks for the status again because the mode step may just have dropped the link.
            if (controller.status().connected && !fsk_method && radio.auto_usb_mod_input &&
                USB_MOD_INPUT.count(controller.model)) {
                if (!controller.set_usb_mod_input()) {
                    controller.disconnect();
                    CIVStatus s = controller.status();
                    s.message = tr("v116.usb_mod_failed");
                    controller.set_status(s);
                }
            }
            if (controller.status().connected && fsk_method && keying)
                fsk::prepare_connection(controller, radio, *keying, external.value_or(ExternalControlSettings {}));
            // Closes a connection that was completed although a cancel arrived during the steps
            // above.
            if (controller.cancel.is_set())
                controller.disconnect();
            return controller.status();
        } catch (const std::exception &error) {
            // Has its own try so that a second error while closing cannot replace the first, which
            // is the one reported.
            try {
                controller.disconnect();
            } catch (...) {
            }
            CIVStatus s = controller.status();
            s.message = tr("接続失敗: {error}").replace(QStringLiteral("{error}"), QString::fromUtf8(error.what()));
            controller.set_status(s);
            return s;
        }
    });
}

}  // namespace ravelk
