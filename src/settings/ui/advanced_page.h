#pragma once
// The Advanced tab: mode on connect, baud rate, tones, polarity and the
// display options.
#include "core/json.h"
#include "settings/audio_rules.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

namespace ravelk::settings {

class AdvancedPage : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedPage(QWidget *parent = nullptr);
    // fsk_modes: the FSK modes of the chosen model (FSK mode only).
    void load(const Json &advanced, bool fsk, const QStringList &fsk_modes, const QString &fsk_mode);
    // Writes the tab's keys into the advanced section (data_mode only in
    // AFSK mode).
    void read(Json &advanced) const;
    void reset();
    // FSK mode: refills the mode list for another model, keeping the text
    // when it is still offered.
    void set_fsk_modes(const QStringList &modes);

    bool fsk = false;
    QComboBox *data_mode;
    QDoubleSpinBox *rtty_baud;
    QSpinBox *shift;
    QSpinBox *mark;
    QSpinBox *space;
    QCheckBox *invert;
    QComboBox *spec_width;
    QSpinBox *tune_tol;
    QCheckBox *show_swr;
    QCheckBox *show_pwr;

private:
    void apply(const Tones &tones);
    Tones tones_;
};

} // namespace ravelk::settings
