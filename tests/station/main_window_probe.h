#pragma once
// The tests' view of the operating window. MainWindow keeps its widgets,
// fields and handlers private; a test builds this subclass instead of the
// window itself (never a cast of a window built as a plain MainWindow), and
// reaches through it the members it sets up and checks. Only the members
// tests use are listed, in the groups of main_window.h, sorted within each.
#include "station/radio/radio_connection.h"
#include "station/window/main_window.h"

namespace ravelk {

class MainWindowProbe : public MainWindow {
public:
    using MainWindow::MainWindow;

    // ---- the state shared with the controllers ----
    using MainWindow::state;

    // ---- window frame, layout, menus, shortcuts, profiles, audio input (W) ----
    // -- owned objects (built by the constructor, never replaced) --
    using MainWindow::adif;
    using MainWindow::audio;
    using MainWindow::bridge;
    using MainWindow::integration;
    using MainWindow::log_preload;
    using MainWindow::paths;
    using MainWindow::printer;
    using MainWindow::qsos;
    using MainWindow::qsos_pending;
    using MainWindow::rit_service;
    using MainWindow::store;
    // -- life of the window and the audio input --
    using MainWindow::_audio_input_busy;
    using MainWindow::reset_window;
    using MainWindow::storage_cleanup_job;
    using MainWindow::window_restored;
    // -- tool windows (each created once on first use; none until then) --
    using MainWindow::control_window;
    using MainWindow::help_windows;
    using MainWindow::printer_window;
    using MainWindow::rit_window;
    using MainWindow::ry_radar_window;
    using MainWindow::ry_skimmer_window;
    using MainWindow::scope_window;
    using MainWindow::settings_window;
    using MainWindow::shortcut_window;
    using MainWindow::sub_window;
    // -- timers of the window (started and stopped by the areas named) --
    using MainWindow::auto_cq_timer;
    using MainWindow::center_timer;
    using MainWindow::poll_timer;
    using MainWindow::printer_timer;
    using MainWindow::rx_idle_timer;
    using MainWindow::track_timer;
    // -- widgets: header --
    using MainWindow::accent_line;
    using MainWindow::alc_gauge;
    using MainWindow::audio_check_notice;
    using MainWindow::control_button;
    using MainWindow::freq_label;
    using MainWindow::header_left;
    using MainWindow::header_widget;
    using MainWindow::main_scroll;
    using MainWindow::main_viewport;
    using MainWindow::profile_buttons;
    using MainWindow::profile_widget;
    using MainWindow::radio_meter_text;
    using MainWindow::rig_status;
    using MainWindow::ry_radar_button;
    using MainWindow::ry_skimmer_button;
    using MainWindow::scope_button;
    using MainWindow::sub_button;
    // -- widgets: spectrum group --
    using MainWindow::auto_track;
    using MainWindow::auto_tune_button;
    using MainWindow::center_tuning;
    using MainWindow::level;
    using MainWindow::reset_position_button;
    using MainWindow::rx_gain_controls;
    using MainWindow::rx_level_notice;
    using MainWindow::shift_edit;
    using MainWindow::spectrum;
    using MainWindow::spectrum_gain;
    using MainWindow::tone_flow;
    using MainWindow::tone_info;
    using MainWindow::tone_label;
    // -- widgets: Decode group and card list --
    using MainWindow::cards_layout;
    using MainWindow::decode_display;
    using MainWindow::decode_enabled;
    using MainWindow::decode_ignore;
    using MainWindow::decode_sq;
    // -- widgets: Current QSO group --
    using MainWindow::auto_get;
    using MainWindow::auto_log;
    using MainWindow::clear_on_frequency;
    using MainWindow::cq_only;
    using MainWindow::his_call;
    using MainWindow::log_button;
    using MainWindow::q_call;
    using MainWindow::q_datetime;
    using MainWindow::qso_box;
    using MainWindow::rcvd;
    using MainWindow::rst_r;
    using MainWindow::rst_s;
    using MainWindow::sent;
    using MainWindow::sent_fixed;
    using MainWindow::worked_label;
    // -- widgets: latest QSOs --
    using MainWindow::latest_box;
    using MainWindow::latest_right;
    using MainWindow::latest_table;
    // -- widgets: right column --
    using MainWindow::auto_cq_button;
    using MainWindow::auto_cq_stop;
    using MainWindow::cq_count;
    using MainWindow::cq_interval;
    using MainWindow::direct_button;
    using MainWindow::macro_box;
    using MainWindow::macro_layout;
    using MainWindow::manual_box;
    using MainWindow::my_call;
    using MainWindow::offline_tx;
    using MainWindow::send_button;
    // -- status bar --
    using MainWindow::printer_status;
    using MainWindow::secondary_status;
    // -- menus and shortcuts --
    using MainWindow::adif_action;
    using MainWindow::connect_action;
    using MainWindow::disconnect_action;
    using MainWindow::edit_menu;
    using MainWindow::file_menu;
    using MainWindow::font_group;
    using MainWindow::help_menu;
    using MainWindow::integration_menu;
    using MainWindow::language_group;
    using MainWindow::language_menu;
    using MainWindow::latest_group;
    using MainWindow::printer_menu;
    using MainWindow::radio_menu;
    using MainWindow::redetect_action;
    using MainWindow::shortcuts;
    using MainWindow::time_group;
    using MainWindow::transcript_action;
    using MainWindow::update_action;
    using MainWindow::view_menu;
    using MainWindow::width_group;
    // -- construction and layout --
    using MainWindow::style_sheet;
    // -- profiles and audio input --
    using MainWindow::_profile_columns;
    // -- tool windows' controllers --
    using MainWindow::control_panel;
    using MainWindow::direct_tx;
    using MainWindow::sub_decoder;
    // -- menu entries --
    using MainWindow::_edit_macros;
    using MainWindow::_guide_flags;
    using MainWindow::_guide_frequencies;
    using MainWindow::_guide_initial;
    using MainWindow::_guide_shortcuts;
    using MainWindow::_set_time_zone;
    using MainWindow::_settings;
    using MainWindow::_show_control;
    using MainWindow::_show_sub;
    using MainWindow::update_zip_chooser;

    // ---- receive road, cards, capture, worked-before (R) ----
    using MainWindow::_add_card;
    using MainWindow::_rx_char;
    using MainWindow::call_locked;

    // ---- macro buttons, tuning aids, meters (M) ----
    using MainWindow::_meters;
    using MainWindow::_tuning;
    using MainWindow::last_spectrum;
    // -- macro buttons --
    using MainWindow::_macro_values;
    using MainWindow::_refresh_macros;
    using MainWindow::macro_buttons;
    // -- receive level, transmit bar, radio meters --
    using MainWindow::_refresh_rx_level_notice;
    using MainWindow::_rx_level;
    // -- tuning aids --
    using MainWindow::_auto_track_tick;
    using MainWindow::_receive_tones;
    using MainWindow::_refresh_center_tuning;
    using MainWindow::_set_tones;
    using MainWindow::_shift_changed;
    using MainWindow::_spectrum_data;

    // ---- sending and Auto CQ (S) ----
    using MainWindow::_manual_tx_allowed;
    using MainWindow::_open_direct;
    using MainWindow::_send_macro;
    using MainWindow::_send_text;
    using MainWindow::_start_auto_cq;
    using MainWindow::_transmitter_busy;
    using MainWindow::direct_window;
    // The send road's state (its start values before the road is built).
    int tx_sequence() const { return _sending() ? _sending()->tx_sequence() : 0; }
    std::optional<AutoLogSnapshot> pending_auto_log() const
    {
        return _sending() ? _sending()->pending_auto_log() : std::nullopt;
    }

    // ---- QSO entry and logging (L) ----
    using MainWindow::_refresh_latest_qsos;
    using MainWindow::qso_revision;

    // ---- radio connection, profile switch, shut-down (X) ----
    using MainWindow::CLOSE_RETRY_MS;
    using MainWindow::_connected;
    using MainWindow::_profile_switch_pending;
    using MainWindow::_switch_profile;
    // The radio connection's clean-up job while it exists (none before the
    // connection's controller is built).
    BackgroundJob *cleanup_job() const { return radio_connection ? radio_connection->cleanup_job() : nullptr; }
    using MainWindow::connect_radio;
    using MainWindow::disconnect_radio;
    using MainWindow::_exit_backup_done;
    using MainWindow::radio_connection_controller;
    using MainWindow::track_job;
    using MainWindow::tx_sequencer;

    // ---- logger links and the printer (main_window_links.cpp) ----
    using MainWindow::_print_rx;
    using MainWindow::_print_tx;
    using MainWindow::_refresh_printer_status;
    using MainWindow::integration_dialogs;
    using MainWindow::printer_items;
};

} // namespace ravelk
