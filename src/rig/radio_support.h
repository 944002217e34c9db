#pragma once
// Model sets that change how a radio is connected and keyed, and the wiring
// note shown for a model.
#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace ravelk {

// The Icom models the program knows, with their default CI-V addresses, in
// the order of the settings dialog. "その他ICOM" has no default (0).
struct RigModel {
    const char *model;
    int address;
};
const std::vector<RigModel> &rig_models();
bool is_rig_model(const QString &model);

extern const std::vector<QString> ICOM_EXTERNAL_AUDIO;
extern const std::vector<QString> ICOM_EXTERNAL_PTT;
extern const std::set<QString> LEGACY_FREQUENCY;
extern const std::set<QString> LEGACY_MODE;
extern const std::set<QString> CAT_CABLE_MODELS;

// Menu bytes of CI-V 1A 05 for the modulation input with DATA off and on,
// and the value that means USB.
struct UsbModInput {
    std::array<std::uint8_t, 2> data_off;
    std::array<std::uint8_t, 2> data_on;
    std::uint8_t usb_value;
};
extern const std::map<QString, UsbModInput> USB_MOD_INPUT;

bool is_external_ptt(const QString &model);
bool is_external_audio(const QString &model);

// The translated wiring note for a model; empty for most models.
QString connection_note(const QString &model);

}  // namespace ravelk
