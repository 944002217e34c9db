#pragma once
// The settings dialog: one outer tab per profile, the shown profile's inner
// tabs (General, Radio, Audio IN, Audio OUT or FSK keying output, External
// control, Advanced), the live tests and Save. It edits working copies
// (ProfileModel); nothing reaches the store before Save, except the audio
// saves that dedicated buttons make at once.
#include "core/json.h"
#include "settings/audio_rules.h"
#include "settings/profile_audio_notice.h"
#include "settings/profiles.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QTabWidget;
class QTimer;

namespace ravelk {
class SecondaryAudioDialog;
class SettingsHost;
struct SecondaryAudioSettings;
}

namespace ravelk::settings {

class AdvancedPage;
class AudioInPage;
class AudioOutPage;
class ConnectionTest;
class ExternalPage;
class FskPage;
class GeneralPage;
class ProfileAudioNotice;
class PttHoldTest;
class RadioPage;
class TestTransmission;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // lister: the sound devices of a kind (the audio engine's by default).
    explicit SettingsDialog(SettingsHost &host, QWidget *parent = nullptr, DeviceLister lister = {});
    ~SettingsDialog() override;

    // The General tab's callsign differs from the working value.
    bool basic_call_changed() const;
    // Set by Connect; read by the operating window after the dialog finished.
    bool connect_requested = false;

    void done(int result) override;

    // ---- parts (tests reach them) ----
    ProfileModel model;
    QTabWidget *profile_tabs = nullptr;
    QTabWidget *tabs = nullptr;
    QPushButton *add_button = nullptr;
    QPushButton *delete_button = nullptr;
    QPushButton *secondary_button = nullptr;
    QPushButton *save_button = nullptr;
    QPushButton *cancel_button = nullptr;
    QTimer *level_timer = nullptr;
    GeneralPage *general = nullptr;
    RadioPage *radio = nullptr;
    AudioInPage *audio_in = nullptr;
    AudioOutPage *audio_out = nullptr;
    ExternalPage *external = nullptr;
    AdvancedPage *advanced = nullptr;
    FskPage *fsk_page = nullptr;  // FSK profiles only
    ConnectionTest *test = nullptr;
    PttHoldTest *hold_test = nullptr;
    TestTransmission *tx_test = nullptr;

    // Asks a yes/no question whose buttons read tr(yes_key) / tr(no_key),
    // No by default (tests replace it).
    std::function<bool(const QString &title, const QString &text, const QString &yes_key, const QString &no_key)> ask;
    // Runs the secondary-output dialog (modally by default; tests replace it).
    std::function<void(SecondaryAudioDialog &)> run_secondary;
    // Runs the profile audio notice (modally by default; tests replace it).
    std::function<void(ProfileAudioNotice &)> run_audio_notice;
    // Opens the profile audio notice once per dialog, at the first show with
    // two or more AFSK profiles.
    ProfileAudioNoticeRule audio_notice_rule;

    // ---- operations ----
    bool _capture_profile();
    void _profile_changed(int index);
    void _add_profile();
    void _delete_profile();
    void _save();
    void _connect_saved();
    void _switch_fsk();
    void _test_radio();
    void _toggle_test_tx();
    void _refresh_rx_meter();
    void _save_audio_in();
    void _save_audio_out();
    void _open_secondary_audio();
    void _save_secondary_audio(const SecondaryAudioSettings &values);
    Json _save_primary_before_secondary();
    void _start_external_test();
    void _stop_external_test();
    Json _radio_values() const;
    Json _external_values() const;
    Json _fsk_values() const;
    bool shown_is_active() const { return model.shown_is_active(); }

signals:
    // Every check of Save has passed; nothing is written yet.
    void before_save();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild_inner_tabs();
    // Ports typed into the shown profile's port lists; false after showing
    // the first problem.
    bool check_typed_ports();
    // The refusal of a primary output on the device the enabled secondary
    // output of that audio section uses.
    static std::optional<QString> secondary_conflict(const Json &audio, const Json &primary);
    void build_audio_out_or_fsk();
    void wire_tests();
    void colour_tabs();
    void inner_tab_changed();
    void controls_changed();
    void refresh_fsk_model_notice();
    void refresh_fsk_help();
    void rx_gain_changed(int value);
    void tx_gain_changed(int value);
    void test_tx_ended(bool ok, const QString &note);
    void open_audio_notice();
    void show_problem(int profile, int tab, const QString &title, const QString &text);
    void restore_gains();
    Json store_data() const;
    QString data_mode_text() const;
    bool busy_for_hold_test() const;

    SettingsHost &host_;
    DeviceLister lister_;
    QWidget *audio_out_hidden_ = nullptr;
    bool initial_size_applied_ = false;
};

} // namespace ravelk::settings
