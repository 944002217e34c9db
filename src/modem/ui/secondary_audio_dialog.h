#pragma once
// Edits one profile's secondary Audio OUT: on or off, the device (never the
// primary one) and the volume 0 ... 200 %. Saving goes through the opener's
// callback; the dialog itself writes nothing.
#include "core/json.h"
#include "core/station_settings.h"

#include <QDialog>
#include <functional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

namespace ravelk {

// The devices that may be chosen (selection, label) and the selections that
// denote the primary device.
struct SecondaryChoices {
    std::vector<std::pair<Json, QString>> choices;
    std::vector<Json> excluded;
};
using SecondaryChoicesFn = std::function<SecondaryChoices(const Json &primary)>;
// The active output devices other than the primary one.
SecondaryChoices secondary_device_choices(const Json &primary);

class SecondaryAudioDialog : public QDialog {
    Q_OBJECT
public:
    // settings: the profile's second output (taken repaired); save: takes
    // the chosen settings and throws ravelk::Error on failure;
    // primary_device: the saved primary output selection. Throws the
    // listing's error when the candidates cannot be listed.
    SecondaryAudioDialog(const SecondaryAudioSettings &settings,
                         std::function<void(const SecondaryAudioSettings &)> save, QWidget *parent,
                         const Json &primary_device, SecondaryChoicesFn choices = secondary_device_choices);

    void save();
    void update_enabled(bool enabled);
    void update_gain(int value);

    // Shows a warning (title, text); tests replace it.
    std::function<void(const QString &, const QString &)> warn;

    QCheckBox *enable_box() const { return enable_; }
    QComboBox *device_choice() const { return device_; }
    QSlider *gain_slider() const { return gain_; }
    QLabel *gain_label() const { return gain_label_; }
    QLabel *status_line() const { return status_; }
    QLabel *first_note() const { return note_; }
    // The settings the Save button would hand over.
    SecondaryAudioSettings values() const;

private:
    std::function<void(const SecondaryAudioSettings &)> save_;
    QCheckBox *enable_;
    QComboBox *device_;
    QSlider *gain_;
    QLabel *gain_label_;
    QLabel *status_;
    QLabel *note_;
};

// Whether two selections denote the same device: records by backend, id
// and kind, anything else by equality.
bool same_device_selection(const Json &a, const Json &b);

} // namespace ravelk
