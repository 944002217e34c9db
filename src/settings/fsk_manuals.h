#pragma once
// Where each radio's manual can be read: one web address per model.
#include <QString>
#include <map>

namespace ravelk::settings::fsk_manuals {

using Table = std::map<QString, QString>;
const Table &MANUALS();             // the Icom radios
const Table &KENWOOD_MANUALS();
const Table &YAESU_MANUALS();
const Table &YAESU_EXTRA_MANUALS(); // FT-991A and SCU-17
QString USB_TIPS();                 // the IC-7300 USB port settings page

} // namespace ravelk::settings::fsk_manuals
