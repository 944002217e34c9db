#pragma once
// The checks Save runs, each giving the first problem with the title of its
// message box and the tab that holds the setting. No widgets here.
#include "core/json.h"

#include <QString>
#include <optional>

namespace ravelk::settings {

// Inner tab indices, in build order.
enum Tab { GeneralTab = 0, RadioTab = 1, AudioInTab = 2, AudioOutTab = 3, ExternalTab = 4, AdvancedTab = 5 };

struct SaveProblem {
    QString title;    // translated
    QString message;  // translated
    int tab = RadioTab;
    int profile = -1;  // the profile whose settings fail (-1: the shown one)
};

// The shown profile's radio record; nothing when no model is chosen.
std::optional<SaveProblem> check_radio(const Json &record);
// The External control values against the radio record.
std::optional<SaveProblem> check_external(const Json &external, const Json &record);
// A port name typed into a port list instead of chosen from it: the
// device must exist and be a character device (ports are named freely
// where the system has no device paths). The translated message, or none.
std::optional<QString> typed_port_problem(const QString &port);
// Every FSK profile, in list order.
std::optional<SaveProblem> check_fsk_profiles(const Json &profiles);

} // namespace ravelk::settings
