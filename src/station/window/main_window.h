#pragma once
// The operating window: the one owner of the program's long-lived objects
// (settings, transcript, log store, audio engine, radio controller, tool
// windows) and of the operating loop's state.
//
// Public are only what start-up, a close request and the controllers (as a
// StatusSink and TimeZoneSource) reach; the fields, widgets and handlers are
// private. Each area's host classes, the window as its controllers see it,
// are nested classes defined in the area's files; tests reach the members
// through MainWindowProbe (tests/station/main_window_probe.h). "None" is an
// empty std::optional or a null pointer.
//
// The window's behaviour is split by area; each area declares its handlers
// in its own block below and defines them in main_window_<area>.cpp:
//   W  window frame, layout, menus, shortcuts, profiles, audio input
//        (main_window.cpp, main_window_ui.cpp, main_window_audio.cpp)
//   R  receive road, cards, capture, worked-before (main_window_receive.cpp)
//   M  macro buttons, tuning aids, meters (main_window_macros.cpp,
//        main_window_tuning.cpp, main_window_meters.cpp)
//   S  sending, Auto CQ (main_window_send.cpp)
//   L  QSO entry and logging (main_window_logging.cpp)
//   X  radio connection, profile switch, shut-down (main_window_radio.cpp,
//        main_window_shutdown.cpp)
// Inside the window's members write ravelk::tr(...): the unqualified name is
// QObject::tr, which knows none of the program's catalogues.
#include "core/json.h"
#include "core/paths.h"
#include "core/timebase.h"
#include "core/ui/background.h"
#include "logbook/adif.h"
#include "modem/rx_level.h"
#include "station/receive/audio_bridge.h"
#include "station/logging/log_backup.h"
#include "station/logging/qso_logging.h"
#include "station/send/sending.h"
#include "station/radio/meters.h"
#include "station/receive/tuning_aids.h"
#include "station/receive/capture.h"
#include "station/receive/worked_before.h"
#include "station/receive/receive_road.h"
#include "station/window/station_state.h"
#include "station/receive/ui/receive_cards.h"
#include "links/ui/printer_menu.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVector>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QShortcut;
class QSlider;
class QTableWidget;
class QTimer;
class QUrl;
class QVBoxLayout;

namespace ravelk {

class ADIFLog;
class LogPreload;
class QSODatetime;
class ALCGauge;
class AudioEngine;
class AudioInputRestarter;
class CIVController;
class CenterTuning;
class ConfigStore;
class CrossScopeWindow;
class FlowLayout;
class FooterHintGroupBox;
class HeaderControlGroupBox;
class HintGroupBox;
class LiveText;
class QSODatetime;
class MacroButtons;
class NumberEdit;
class RadioMeterText;
class SpectrumWidget;
class TranscriptLogger;
namespace settings {
class SettingsDialog;
}
namespace printer {
class PrinterSpool;
struct PrinterSettings;
}
namespace integration {
class IntegrationController;
class IntegrationDialogs;
}
// Controllers and tool windows the window holds by pointer. Most are built
// on first use (the RIT service in the constructor); while a pointer is
// null, every step that would reach it counts that part as idle.
class RITService;
class ExternalPTT;
class ProfileSwitch;
class RadioConnection;
class Shutdown;
class ControlPanel;
class ControlWindow;
class DirectTx;
class DirectTxWindow;
class RITWindow;
class SubDecoder;
class SubDecodeWindow;
class UpdateFlow;

class MainWindow : public QMainWindow, public timebase::TimeZoneSource, public StatusSink {
    Q_OBJECT
public:
    // Built once by start-up, after the installation lock is held.
    // reset_window: the saved window geometry is ignored at the first show.
    explicit MainWindow(bool reset_window = false, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The status bar and the warning boxes, as the controllers reach them.
    void show_status(const QString &text, int ms) override;
    void warn(const QString &title, const QString &text) override;
    // The display zone every window below this one asks for (ui.time_zone).
    QString time_zone_setting() const override;

    // -- what start-up and a close request from outside reach --
    // True once the window's close has begun.
    bool closing() const { return state.closing(); }
    // The running attempt of start-up's storage retention, kept on the
    // window (its storage_cleanup_job).
    void keep_storage_cleanup(BackgroundJob *job) { storage_cleanup_job = job; }
    // Stops the transmission as Esc stops it.
    void _stop_tx();

private:
    // The tests' view of the window (tests/station/main_window_probe.h).
    friend class MainWindowProbe;

    // The state the window shares with its controllers (closing, the
    // connection and its generation, antenna tuning, Auto CQ, the radio
    // connection's controller, frequencies and poll; connected and
    // transmitting are answered by the window).
    StationState state;

    // ======================================================================
    // ---- window frame, layout, menus, shortcuts, profiles, audio input (W) --
    // ======================================================================

    // -- owned objects (built by the constructor, never replaced) --
    ravelk::paths::RuntimeDirs paths;
    std::unique_ptr<ConfigStore> store;
    std::shared_ptr<printer::PrinterSpool> printer;
    std::shared_ptr<integration::IntegrationController> integration;
    std::unique_ptr<TranscriptLogger> transcript;
    std::unique_ptr<ADIFLog> adif;
    // The log's records in record order. While log_preload reads the older
    // month files at start-up, only the newest files' records, with
    // qsos_pending older ones not held yet (see _take_preloaded_qsos).
    std::vector<QSORecord> qsos;
    std::unique_ptr<LogPreload> log_preload;
    std::size_t qsos_pending = 0;
    std::shared_ptr<RITService> rit_service;
    LowLevelNotice rx_level_hint;
    LevelDisplay rx_display;
    AudioBridge *bridge = nullptr;
    // Shared: the audio-input restart job holds it while it runs.
    std::shared_ptr<AudioEngine> audio;

    // -- life of the window and the audio input --
    bool reset_window = false;
    bool window_restored = false;
    QPointer<BackgroundJob> storage_cleanup_job;

    // -- tool windows (each created once on first use; none until then) --
    QPointer<ControlWindow> control_window;
    QPointer<RITWindow> rit_window;
    QPointer<SubDecodeWindow> sub_window;
    QPointer<QWidget> ry_radar_window;
    QPointer<QWidget> ry_skimmer_window;
    // The operating window as the band-map tools see it (station/tools/ry_host.h).
    class StationRYHost;
    std::unique_ptr<StationRYHost> ry_host;
    QPointer<QWidget> shortcut_window;
    QPointer<CrossScopeWindow> scope_window;
    QPointer<QWidget> settings_window;
    QPointer<QWidget> printer_window;
    std::map<QString, QPointer<QWidget>> help_windows;

    // -- timers of the window (started and stopped by the areas named) --
    QTimer *auto_cq_timer = nullptr;  // 100 ms, Auto CQ (S)
    QTimer *printer_timer = nullptr;  // 250 ms, started at construction
    QTimer *rx_idle_timer = nullptr;  // 250 ms single shot, receive road (R)
    QTimer *poll_timer = nullptr;     // 500 ms, radio polling (X)
    QTimer *track_timer = nullptr;    // 450 ms, started at construction (M)
    QTimer *center_timer = nullptr;   // 333 ms, started at construction (M)

    // -- widgets: header --
    QScrollArea *main_scroll = nullptr;
    QWidget *main_viewport = nullptr;
    QFrame *accent_line = nullptr;
    QWidget *header_widget = nullptr;
    QWidget *header_left = nullptr;
    FlowLayout *header_flow = nullptr;
    QPushButton *rig_status = nullptr;
    QLabel *freq_label = nullptr;
    QWidget *tool_buttons_widget = nullptr;
    QGridLayout *tool_buttons = nullptr;
    QPushButton *control_button = nullptr;
    QPushButton *scope_button = nullptr;
    QPushButton *sub_button = nullptr;
    QPushButton *ry_skimmer_button = nullptr;
    QPushButton *ry_radar_button = nullptr;
    QWidget *meter_row = nullptr;
    ALCGauge *alc_gauge = nullptr;
    RadioMeterText *radio_meter_text = nullptr;
    QLabel *audio_check_notice = nullptr;
    QWidget *profile_widget = nullptr;
    QGridLayout *profile_buttons = nullptr;

    // -- widgets: spectrum group --
    HintGroupBox *spectrum_box = nullptr;
    SpectrumWidget *spectrum = nullptr;
    QWidget *tone_row = nullptr;
    QGridLayout *tone_flow = nullptr;
    QWidget *tone_info = nullptr;
    // The QSO options row: the two check boxes, then the date and time and
    // the log button, which go to a second line when the row is too narrow.
    QWidget *qso_options = nullptr;
    QGridLayout *qso_options_flow = nullptr;
    QWidget *qso_checks = nullptr;
    QWidget *qso_entry = nullptr;
    QLabel *tone_label = nullptr;
    QLabel *center_tuning = nullptr;
    QWidget *rx_gain_controls = nullptr;
    QLabel *level_heading = nullptr;
    QProgressBar *level = nullptr;
    QLabel *rx_level_notice = nullptr;
    QLabel *spectrum_gain_label = nullptr;
    QSlider *spectrum_gain = nullptr;
    QLineEdit *shift_edit = nullptr;
    QCheckBox *auto_track = nullptr;
    QPushButton *auto_tune_button = nullptr;
    QPushButton *reset_shift_button = nullptr;
    QPushButton *reset_position_button = nullptr;
    std::unique_ptr<CenterTuning> center_meter;

    // -- widgets: Decode group and card list --
    HeaderControlGroupBox *decode_box = nullptr;
    QComboBox *decode_sq = nullptr;
    QCheckBox *decode_enabled = nullptr;
    QComboBox *decode_display = nullptr;
    QComboBox *decode_ignore = nullptr;
    QScrollArea *cards_scroll = nullptr;
    QWidget *cards_host = nullptr;
    QVBoxLayout *cards_layout = nullptr;

    // -- widgets: Current QSO group --
    QGroupBox *qso_box = nullptr;
    QLabel *worked_label = nullptr;
    QLineEdit *q_call = nullptr;
    QLineEdit *his_call = nullptr; // the same field as q_call
    QLineEdit *rst_s = nullptr;
    QLineEdit *rst_r = nullptr;
    QLineEdit *sent = nullptr;
    QLineEdit *rcvd = nullptr;
    QCheckBox *auto_get = nullptr;
    QCheckBox *cq_only = nullptr;
    QCheckBox *sent_fixed = nullptr;
    QCheckBox *auto_log = nullptr;
    QCheckBox *clear_on_frequency = nullptr;
    QSODatetime *q_datetime = nullptr;
    QLineEdit *q_date = nullptr; // q_datetime's date field
    QLineEdit *q_time = nullptr; // q_datetime's time field
    QPushButton *log_button = nullptr;

    // -- widgets: latest QSOs --
    FooterHintGroupBox *latest_box = nullptr;
    QWidget *latest_panel = nullptr;
    QTableWidget *latest_table = nullptr;
    QTableWidget *latest_right = nullptr;

    // -- widgets: right column --
    QGroupBox *station_box = nullptr;
    QLineEdit *my_call = nullptr;
    QPushButton *set_call_button = nullptr;
    QCheckBox *offline_tx = nullptr;
    QGroupBox *auto_cq_box = nullptr;
    QPushButton *auto_cq_button = nullptr;
    QPushButton *auto_cq_stop = nullptr;
    NumberEdit *cq_count = nullptr;
    NumberEdit *cq_interval = nullptr;
    QGroupBox *macro_box = nullptr;
    QGridLayout *macro_layout = nullptr;
    QGroupBox *manual_box = nullptr;
    QLineEdit *manual_tx = nullptr;
    QPushButton *direct_button = nullptr;
    QPushButton *clear_button = nullptr;
    QPushButton *send_button = nullptr;

    // -- status bar --
    QLabel *printer_status = nullptr;
    QLabel *secondary_status = nullptr;

    // -- menus and shortcuts --
    QMenu *file_menu = nullptr;
    QMenu *edit_menu = nullptr;
    QMenu *radio_menu = nullptr;
    QMenu *view_menu = nullptr;
    QMenu *integration_menu = nullptr;
    QMenu *language_menu = nullptr;
    QMenu *help_menu = nullptr;
    QMenu *printer_menu = nullptr;
    QAction *transcript_action = nullptr;
    QAction *adif_action = nullptr;
    QAction *connect_action = nullptr;
    QAction *disconnect_action = nullptr;
    QAction *redetect_action = nullptr;
    QAction *update_action = nullptr;
    QActionGroup *width_group = nullptr;
    QActionGroup *font_group = nullptr;
    QActionGroup *latest_group = nullptr;
    QActionGroup *time_group = nullptr;
    QActionGroup *language_group = nullptr;
    // F1 ... F9, Esc, Ctrl+F12, Shift+F12, F11, F12, in this order.
    std::vector<QShortcut *> shortcuts;

    // -- construction and layout --
    void _build_menu();
    void _build_ui();
    void _apply_style();
    void _setup_shortcuts();
    QAction *_act(QMenu *menu, const QString &text, std::function<void()> action);
    void _queue_toolbar_reflow();
    void _reflow_toolbar();
    bool toolbar_reflow_queued = false;
    // The window's style sheet.
    static QString style_sheet();

    // -- profiles and audio input --
    void _apply_audio_config();
    void _load_config_to_ui();
    void _restart_audio_input();
    // A restart job of the audio input runs.
    bool _audio_input_busy() const;
    void _refresh_secondary_status();
    void _refresh_profile_buttons();
    int _profile_columns() const;
    void _place_profile_buttons();
    std::unique_ptr<AudioInputRestarter> audio_input;

    // -- bridge deliveries to tool windows --
    void _sub_char(int index, const QString &character);

    // -- tool windows: the control panel, the RIT service and window, the
    //    direct-transmit and sub-decoder windows (main_window_tools.cpp).
    //    Each window's controller is built with it and kept with it. --
    std::shared_ptr<ControlPanel> control_panel;
    std::shared_ptr<DirectTx> direct_tx;
    std::shared_ptr<SubDecoder> sub_decoder;
    struct ToolHosts;
    std::shared_ptr<ToolHosts> tool_hosts;
    ToolHosts &tool_hosts_();
    // The control panel, built on first use (shown or not).
    ControlPanel &control_panel_();
    // The RIT service of the constructor.
    void _build_rit_service();
    // Before the window goes: the tool windows, then their controllers.
    void _destroy_tools();

    // -- menu entries whose windows and services this program does not have
    //    yet: they exist and stay inert --
    void _open_path(const QString &path);
    // Opens a URL with the desktop's program; tests replace it.
    static std::function<bool(const QUrl &)> &url_opener();
    void _refresh_log_menu();
    void _sync_view_checks();
    void _open_log_dir();
    void _open_transcript();
    void _open_adif();
    void _export_adif();
    void _cabrillo_notice();
    void _export_hamlog();
    void _edit_macros();
    void _backup_settings();
    void _settings();
    void _show_qso_log();
    void _reload_qsos();
    void _set_spectrum_width(int width_hz);
    void _set_card_font(int size);
    void _set_latest_count(int count);
    void _set_time_zone(const QString &zone);
    void _set_language(const QString &code);
    void _show_control();
    void _toggle_scope(bool checked);
    void _show_sub();
    void _show_ry_skimmer();
    void _show_ry_radar();
    void _integration_settings();
    void _zlog_settings();
    void _udp_settings();
    void _guide_initial();
    void _guide_shortcuts();
    void _guide_frequencies();
    void _guide_flags();
    void _show_help(const QString &title, const QString &text);
    // The update from a release ZIP (built at its first use).
    class UpdateHost;
    std::shared_ptr<UpdateHost> update_host;
    UpdateFlow *update_flow = nullptr;
    UpdateFlow &_update_flow();
    // The file dialog of the update; tests replace it.
    static std::function<QString(QWidget *parent)> &update_zip_chooser();
    void _upgrade_zip();
    void _history();
    void _about();
    void _show_rit();
    void _ry_tune(std::int64_t hz);

    // -- settings dialog (main_window_settings.cpp) --
    void _settings_before_save();
    void _settings_finished(settings::SettingsDialog *dialog, int result);
    void _connect_after_settings();
    bool settings_disconnected_on_save = false;
    std::array<double, 3> settings_tones{};
    class SettingsLink;
    struct SettingsLinkDeleter {
        void operator()(SettingsLink *link) const;
    };
    std::unique_ptr<SettingsLink, SettingsLinkDeleter> settings_link;

    // ======================================================================
    // ---- receive road, cards, capture, worked-before (R) ----
    // ======================================================================
    // The provisional card of live mode, or none.
    QPointer<ReceiveCard> rx_live_card;
    bool call_locked = false;
    // The current receive run and the time of its last character live in
    // the receive road.
    const QString &rx_buffer() { return receive_road().rx_buffer(); }
    std::optional<double> rx_last_char_time() { return receive_road().rx_last_char_time(); }

    void _rx_char(const ravelk::CharEvent &event);
    void _check_rx_idle();
    void _set_decode_sq(int index);
    void _set_decode_enabled(bool enabled);
    void _set_decode_display(int index);
    void _set_decode_ignore(int index);
    void _his_call_edited(const QString &text);
    void _call_changed(const QString &text);
    void _finalize_rx_card(bool extract = true);
    void _discard_rx_preview();
    void _set_my_call();
    void _remember_qso_options();
    void _remember_cq_options();
    void _refresh_worked();
    void _paint_rx_preview();
    ReceiveCard *_add_card(const QString &text, const QString &direction);
    void _card_entity(ReceiveCard *card, const QString &text);
    void _card_selected(const QString &text);
    void _consider_auto_extract(const QString &text);
    // Call after `qsos` was read again (a log edit): the worked-before
    // index is rebuilt. Appends are picked up by _refresh_worked itself.
    void _worked_qsos_reloaded();
    // Completes `qsos` with the older months being read at start-up,
    // waiting for them if need be; call before anything that needs the
    // whole log or writes to it. Nothing to do once they are in.
    void _take_preloaded_qsos();
    // The older months have been read: they join `qsos`, the tables follow.
    void _qsos_preloaded();

    ReceiveRoad &receive_road();
    CardList &card_list();
    CaptureOptions capture_options() const;
    void apply_capture(const CaptureResult &result);
    class WindowReceiveHost;
    std::unique_ptr<ReceiveRoadHost> road_host;
    std::unique_ptr<ReceiveRoad> road;
    std::unique_ptr<CardList> cards;
    WorkedBefore worked_before;
    std::size_t worked_indexed = 0;
    const QSORecord *worked_data = nullptr;

    // ======================================================================
    // ---- macro buttons, tuning aids, meters (M) ----
    // ======================================================================
    std::optional<std::pair<QVector<float>, QVector<float>>> last_spectrum;

    // The controllers of this area; created on first use.
    class WindowTuningHost;
    class WindowMetersHost;
    std::unique_ptr<TuningHost> tuning_host;
    std::unique_ptr<TuningAids> tuning;
    std::unique_ptr<MetersHost> meters_host;
    std::unique_ptr<Meters> meters;
    TuningAids &_tuning();
    Meters &_meters();
    // The meter job running, if any.
    QPointer<BackgroundJob> main_alc_job;

    // -- macro buttons --
    MacroButtons *macro_panel = nullptr;
    std::array<QPushButton *, 9> macro_buttons{};
    // Builds the nine macro buttons into macro_layout (called by _build_ui).
    void _build_macro_buttons();
    void _refresh_macros();
    // The placeholder record: MYCALL, HISCALL, RSTS, RSTR, SENT, RCVD,
    // MYQTH, MYJCCJCG, MYTXT, each a text.
    Json _macro_values() const;
    std::map<QString, QString> _current_macro_values() const;
    void _macro_colors();

    // -- receive level, transmit bar, radio meters --
    bool _transmitting() const;
    void _rx_level(float value);
    void _paint_rx_level();
    void _refresh_rx_level_notice();
    void _poll_main_alc();
    void _paint_main_alc();
    void _paint_radio_meters();
    void _hold_tx_meters();
    // The meter fields a transmission start resets.
    void _reset_tx_meters();
    bool _fsk_mode_is_confirmed();
    void _show_tx_bar(const TxBarView &view);
    void _show_radio_meters(const RadioMetersView &view);

    // -- tuning aids --
    // The receive tones: ui.rx_tones, else the configured tones.
    Tones _receive_tones() const;
    void _spectrum_data(const QVector<float> &frequencies, const QVector<float> &power);
    void _spectrum_click(double hz);
    bool _set_tones(double mark, double space, bool save = true);
    void _tones_committed();
    void _shift_changed();
    void _auto_tune();
    void _reset_170();
    void _reset_position();
    void _spectrum_gain_changed(int value);
    void _auto_track_tick();
    void _refresh_center_tuning();
    void _update_tone_ui(std::optional<double> mark = std::nullopt, std::optional<double> space = std::nullopt);

    // ======================================================================
    // ---- sending and Auto CQ (S) ----
    // ======================================================================
    QPointer<DirectTxWindow> direct_window;

    // Steps of the send road that belong to other areas; each area sets its
    // hook when it wires its controller, and an unset hook does nothing.
    struct SendHooks {
        std::function<void(const QString &text)> add_tx_card;  // a transmit card ("TX")
        std::function<void()> tx_meters_started;               // meter fields reset at a start
        std::function<void()> hold_tx_meters;                  // _hold_tx_meters
        std::function<void()> paint_radio_meters;              // _paint_radio_meters
        std::function<void()> paint_rx_level;                  // _paint_rx_level
    } send_hooks;

    void _tx_finished(bool ok, const QString &message, int token);
    void _direct_progress(int token, int epoch, int count, const QString &character);
    bool _manual_tx_allowed() const;
    bool _send_text(const QString &text, std::shared_ptr<LiveText> live_session = {});
    void _send_macro(int index);
    void _send_manual();
    void _manual_request(const QString &text, bool macro = false);
    void _resume_manual();
    void _auto_log_notice(const QString &reason);
    void _toggle_direct();
    void _direct_key(int key);
    void _open_direct();
    void _clear_manual();
    void _manual_button();
    void _start_auto_cq();
    void _auto_cq_send();
    void _auto_cq_tick();
    void _cancel_auto_cq();
    void _refresh_auto_cq_button();
    // Either transmitter holds the engine (the engine's busy flag).
    bool _transmitter_busy();
    // The send road, once built (null before its first use).
    const SendController *_sending() const;
    // A request waits for the radio or the running transmission.
    bool _manual_queued() const;
    // The running transmission's end logs nothing.
    void _forget_pending_auto_log();
    class SendLink;
    struct SendLinkDeleter {
        void operator()(SendLink *link) const;
    };
    SendLink &_send_link();
    std::unique_ptr<SendLink, SendLinkDeleter> send_link;

    // ======================================================================
    // ---- QSO entry and logging (L) ----
    // ======================================================================
    int qso_revision = 0;

    // Logs the Current QSO fields (the "Add to log" button and the
    // automatic logging after TU 73).
    void _add_qso();
    // One log ZIP backup; false only when it failed.
    bool _backup_logs(bool manual = false);
    void _qso_edited();
    void _refresh_latest_qsos();

    class LoggingHost;
    // Built on first use, once the QSO fields exist.
    QSOLogging &_qso_logging();
    LogBackup &_log_backup();
    std::unique_ptr<QSOLoggingHost> logging_host;
    std::unique_ptr<QSOLogging> qso_logging;
    std::unique_ptr<LogBackup> log_backup;

    // ======================================================================
    // ---- radio connection, profile switch, shut-down (X) ----
    // ======================================================================

    bool _connected() const;
    // True while the clean-up job of the last disconnect still runs.
    bool _radio_cleanup_running() const;
    void _toggle_connection();
    void connect_radio();
    void disconnect_radio();
    void _redetect();
    void _set_radio_controls();
    void _poll_radio();
    void _offline_tx_changed(bool checked);
    void _switch_profile(int index);
    void _profile_connect_failed(const QString &reason = {});
    // A profile switch waits for its reconnect.
    bool _profile_switch_pending() const;
    // A frequency read of the poll or of the control panel (none: missed).
    void _radio_observed(std::optional<std::int64_t> hz, std::exception_ptr error = nullptr);
    void _update_freq_label();
    // The close's last resort when a transmission does not end: an external
    // PTT line this window keyed itself goes back to its idle level.
    void _release_own_external_ptt();
    // The external sequencer of the running transmission; the send road
    // sets it when it keys through one.
    std::weak_ptr<ExternalPTT> tx_sequencer;

    // The controllers of the connection, the profile switch and the close
    // (built on first use) and the window's side of them.
    struct RadioHosts;
    struct ShutdownWindowHost;
    RadioHosts &radio_hosts_();
    RadioConnection &radio_connection_controller();
    ProfileSwitch &profile_switch_controller();
    std::shared_ptr<RadioHosts> radio_hosts;
    std::shared_ptr<RadioConnection> radio_connection;
    std::shared_ptr<ProfileSwitch> profile_switch;
    std::shared_ptr<ShutdownWindowHost> shutdown_host;
    std::shared_ptr<Shutdown> shutdown;
    // The close has reached its log backup.
    bool _exit_backup_done() const;

    // A job of the window's own that its close waits for.
    void track_job(BackgroundJob *job);
    // True while one of the window's own jobs still runs.
    bool own_jobs_running() const;
    // Period at which a close put off for running work is tried again.
    static constexpr int CLOSE_RETRY_MS = 50;
    std::vector<QPointer<BackgroundJob>> own_jobs;

    // ======================================================================
    // ---- logger links and the printer (main_window_links.cpp) ----
    // ======================================================================
    // Builds the printer spool (printing off) and the integration
    // controller with its dialogs (construction steps 5 and 6).
    void _build_links();
    void _build_printer_menu(QMenu *file_menu);
    std::optional<QString> _radio_port() const;
    void _printer_enable(bool checked);
    void _printer_target(const QString &code);
    QString _apply_printer_settings(const printer::PrinterSettings &values);
    void _printer_settings();
    void _printer_test();
    void _printer_clear();
    void _refresh_printer_status();
    // A finished receive run and a sent text, handed to the spool.
    void _print_rx(const QString &text);
    void _print_tx(const QString &text, const QDateTime &start_utc, const QString &zone);
    printer::PrinterMenu printer_items;
    struct LinksHost;
    std::shared_ptr<LinksHost> links_host;
    std::shared_ptr<integration::IntegrationDialogs> integration_dialogs;

protected:
    // ---- W ----
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // ---- X ----
    void closeEvent(QCloseEvent *event) override;
};

} // namespace ravelk
