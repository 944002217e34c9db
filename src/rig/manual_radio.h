#pragma once
// The back end for a radio without CAT: frequency and mode are set by hand,
// the transmitter is keyed only through the external line.
#include "core/station_settings.h"
#include "rig/radio.h"

namespace ravelk {

inline const QString &MANUAL_MODEL = RadioSettings::MANUAL_MODEL;

class ManualController : public CIVController {
public:
    ManualController();
    CIVStatus connect(const QString &port = QStringLiteral("AUTO"), const QString &baud = QStringLiteral("AUTO"),
                      double timeout = 8.0) override;
    void disconnect() override;
    std::optional<std::int64_t> read_frequency() override;
    std::optional<bool> read_transmitting() override;
    bool set_data_mode(const QString &mode = ToneSettings::DEFAULT_DATA_MODE) override;
    bool set_operating_mode(const QString &mode) override;
    bool set_ptt(bool on) override;
    bool set_rts(bool on) override;
    bool set_dtr(bool on) override;
    Result set_fsk_mode(const QString &mode = QStringLiteral("RTTY"), const CancelEvent *cancel_event = nullptr) override;
};

}  // namespace ravelk
