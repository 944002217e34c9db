/*
 * Answers questions about a radio by looking its name up in fixed tables: whether it is a listed
 * Icom, whether its PTT or audio needs external wiring, and which wiring note to show. Lookups
 * compare whole names, so a combined entry such as "IC-7400 / IC-746PRO" must be spelled
 * identically wherever it is listed. The external-PTT list also drives validate_radio, which then
 * insists on external keying.
 */
#include "rig/radio_support.h"

#include "core/i18n.h"

#include <algorithm>

namespace ravelk {

const std::vector<RigModel> &rig_models()
{
    // Built on the first call, so it is ready even if a global initialiser in another source file
    // asks for it; the global tables below give no such guarantee.
    static const std::vector<RigModel> models = {
        {"IC-705", 0xA4}, {"IC-7300", 0x94}, {"IC-7300MK2", 0xB6},
        {"IC-905", 0xAC}, {"IC-7100", 0x88}, {"IC-9700", 0xA2},
        {"IC-7610", 0x98}, {"IC-7760", 0xB2}, {"IC-7851", 0x8E},
        {"IC-7200", 0x76}, {"IC-7410", 0x80}, {"IC-7600", 0x7A},
        {"IC-9100", 0x7C}, {"IC-756PRO", 0x5C}, {"IC-756PROII", 0x64},
        {"IC-756PROIII", 0x6E}, {"IC-703", 0x68}, {"IC-7000", 0x70},
        {"IC-746", 0x56}, {"IC-7400 / IC-746PRO", 0x66}, {"IC-7700", 0x74},
        {"IC-7800", 0x6A}, {"IC-910 / IC-910H", 0x60}, {"IC-706", 0x48},
        {"IC-706MkII", 0x4E}, {"IC-706MkIIG", 0x58}, {"IC-707", 0x3E},
        {"IC-78", 0x62}, {"IC-718", 0x5E}, {"IC-725", 0x28},
        {"IC-726", 0x30}, {"IC-728", 0x38}, {"IC-729", 0x3A},
        {"IC-735", 0x04}, {"IC-736", 0x40}, {"IC-737", 0x3C},
        {"IC-738", 0x44}, {"IC-756", 0x50}, {"IC-761", 0x1E},
        {"IC-765", 0x2C}, {"IC-775", 0x46}, {"IC-781", 0x26},
        {"IC-271", 0x20}, {"IC-275", 0x10}, {"IC-375", 0x12},
        {"IC-471", 0x22}, {"IC-475", 0x14}, {"IC-575", 0x16},
        {"IC-820H", 0x42}, {"IC-821H", 0x4C}, {"IC-970", 0x2E},
        {"IC-1275", 0x18}, {"その他ICOM", 0},
    };
    return models;
}

bool is_rig_model(const QString &model)
{
    const auto &m = rig_models();
    // Converts from UTF-8 because the last entry contains Japanese text.
    return std::any_of(m.begin(), m.end(), [&](const RigModel &r) { return model == QString::fromUtf8(r.model); });
}

const std::vector<QString> ICOM_EXTERNAL_AUDIO = {
    "IC-756PRO", "IC-756PROII", "IC-756PROIII", "IC-703", "IC-7000",
    "IC-746", "IC-7400 / IC-746PRO", "IC-7700", "IC-7800", "IC-910 / IC-910H"};

// No model is both here and in ICOM_EXTERNAL_AUDIO, so the order in which connection_note tests
// the two lists does not matter.
const std::vector<QString> ICOM_EXTERNAL_PTT = {
    "IC-706", "IC-706MkII", "IC-706MkIIG", "IC-707", "IC-78", "IC-718",
    "IC-725", "IC-726", "IC-728", "IC-729", "IC-735", "IC-736", "IC-737",
    "IC-738", "IC-756", "IC-761", "IC-765", "IC-775", "IC-781", "IC-271",
    "IC-275", "IC-375", "IC-471", "IC-475", "IC-575", "IC-820H", "IC-821H",
    "IC-970", "IC-1275"};

const std::set<QString> LEGACY_FREQUENCY = {"IC-735", "IC-820H", "IC-821H"};

// Starts from the external-PTT list, which must therefore stay defined above, and adds six models
// from the external-audio list. IC-703, IC-7000, IC-7400 and IC-7700 are on that list too but are
// not added.
const std::set<QString> LEGACY_MODE = [] {
    std::set<QString> s(ICOM_EXTERNAL_PTT.begin(), ICOM_EXTERNAL_PTT.end());
    for (const char *m : {"IC-746", "IC-7800", "IC-756PRO", "IC-756PROII", "IC-756PROIII",
                          "IC-910 / IC-910H"})
        s.insert(QString::fromUtf8(m));
    return s;
}();

const std::set<QString> CAT_CABLE_MODELS = {"FT-818ND", "FT-857 / FT-857D", "FT-817 / FT-817ND"};

// The keys also decide which radios get the modulation step in connect_configured, so adding a
// model here turns that step on for it when auto_usb_mod_input is set and FSK is not in use. The
// value for USB differs by model: 3 on the IC-7300 and IC-9700, 1 on the IC-705.
const std::map<QString, UsbModInput> USB_MOD_INPUT = {
    {"IC-7300", {{0x00, 0x66}, {0x00, 0x67}, 3}},
    {"IC-9700", {{0x01, 0x15}, {0x01, 0x16}, 3}},
    {"IC-705", {{0x01, 0x18}, {0x01, 0x19}, 1}},
};

bool is_external_ptt(const QString &model)
{
    return std::find(ICOM_EXTERNAL_PTT.begin(), ICOM_EXTERNAL_PTT.end(), model) != ICOM_EXTERNAL_PTT.end();
}

bool is_external_audio(const QString &model)
{
    return std::find(ICOM_EXTERNAL_AUDIO.begin(), ICOM_EXTERNAL_AUDIO.end(), model) !=
           ICOM_EXTERNAL_AUDIO.end();
}

QString connection_note(const QString &model)
{
    if (model == "FT-950" || model == "FT-450")
        return tr("v117.old_radio_note");
    if (model == "FT-891")
        return tr("v116.ft891_note");
    if (is_external_ptt(model))
        return tr("この機種は直接USB接続ではありません。周波数取得・制御はCI-Vケーブル／インターフェース、音声入出力は音声接続が必要です。CI-VでPTTを制御できないため、設定の「外部接続」でPTT用インターフェースを設定してください。");
    if (is_external_audio(model))
        return tr("この機種は直接USB接続ではありません。CI-V対応ケーブル／インターフェースと音声入出力の接続が必要です。PTTはCI-Vで制御します。");
    if (CAT_CABLE_MODELS.count(model))
        return tr("この機種は直接USB接続ではありません。CATケーブル／インターフェースと音声接続を使用します。SCU-17ではEnhanced COMがCAT、Standard COMがPTT/CW/FSKです。機種は実際の無線機を選び、速度などはマニュアルで確認してください。FT-817/818は8N2、4800～38400 baudです。NB/NR・受信幅は本体で操作してください。");
    return {};
}

}  // namespace ravelk
