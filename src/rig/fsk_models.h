#pragma once
// Which radio models can key FSK, how, and with which RTTY modes.
#include <QString>
#include <QStringList>
#include <set>

namespace ravelk::fsk_models {

extern const std::set<QString> USB_KEYING;
extern const std::set<QString> USB_AB;
extern const std::set<QString> ACC13;
extern const std::set<QString> ACC8;
extern const std::set<QString> ICOM_FSK;
extern const std::set<QString> AFSK_ONLY;
extern const std::set<QString> NO_REVERSE;
extern const std::set<QString> KENWOOD_FSK;
extern const std::set<QString> KENWOOD_USB;
extern const std::set<QString> YAESU_USB;
extern const std::set<QString> YAESU_EXTERNAL;
extern const std::set<QString> YAESU_FSK;
extern const std::set<QString> YAESU_AFSK_ONLY;
// ICOM_FSK, KENWOOD_FSK and YAESU_FSK: the 45 models that may key FSK.
extern const std::set<QString> SUPPORTED;

// The RTTY modes offered for FSK on this model, in display order.
QStringList modes_for(const QString &model);
// Catalogue key of the model's FSK notice.
QString warning_key(const QString &model);

}  // namespace ravelk::fsk_models
