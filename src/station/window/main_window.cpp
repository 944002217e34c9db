// The operating window's construction: what it owns, in which order it is
// built, its timers and the audio bridge's deliveries.
#include "station/window/main_window.h"

#include "station/logging/log_preload.h"
#include "station/tools/ry_host.h"
#include "station/window/guarded.h"

#include "core/app_identity.h"
#include "core/config.h"
#include "core/station_settings.h"
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/logging_store.h"
#include "core/ui/background.h"
#include "core/ui/elided_label.h"
#include "logbook/card_entity.h"
#include "core/ui/prompts.h"
#include "core/ui/window_state.h"
#include "core/window_place_settings.h"
#include "modem/audio_engine.h"
#include "modem/tuning.h"
#include "modem/ui/cross_scope.h"
#include "modem/ui/spectrum.h"
#include "station/receive/audio_input.h"
#include "station/tools/ui/sub_decode_window.h"

#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <thread>
#include <type_traits>

namespace ravelk {

namespace {

QTimer *make_timer(QObject *parent, int interval_ms, bool single_shot, bool precise)
{
    auto *timer = new QTimer(parent);
    timer->setInterval(interval_ms);
    timer->setSingleShot(single_shot);
    if (precise)
        timer->setTimerType(Qt::PreciseTimer);
    return timer;
}

} // namespace

MainWindow::MainWindow(bool reset_window_, QWidget *parent) : QMainWindow(parent)
{
    // 1. Whether the saved geometry is ignored at the first show.
    reset_window = reset_window_;
    window_restored = false;
    // What the shared state asks of the window itself.
    state.set_connected_source([this] { return _connected(); });
    state.set_transmitting_source(
        [this] { return state.active_tx_id().has_value() || (audio && audio->tx_active.load()); });
    // 2. and 3. The runtime folders and the settings store.
    paths = ravelk::paths::ensure_runtime_dirs();
    store = std::make_unique<ConfigStore>();
    ry_host = std::make_unique<StationRYHost>(*this);
    // 4. The language chosen at start-up, read again from this store.
    i18n::configure(UiPreferences::of(store->data).language);
    i18n::install_qt_translation();
    // 5. and 6. The printer spool (printing off) and the integration
    // controller with its links.
    _build_links();
    // 7. No printer window (the send road, built on first use, holds no
    // transmission waiting to be printed).
    printer_window = nullptr;
    // 8. and 9. The daily transcript and the ADIF log, and the log's newest
    // records.
    transcript = std::make_unique<TranscriptLogger>(paths.logdata);
    adif = std::make_unique<ADIFLog>(paths.logdata);
    {
        // What the window shows at once, the latest QSOs and the log's size,
        // comes from the newest month files and a count of the others; the
        // older months are read on a thread meanwhile and join `qsos` as soon
        // as they are in, or sooner when something needs the whole log.
        LogHead head =
            adif->load_head(std::max<qsizetype>(0, UiPreferences::of(store->data).latest_qso_count));
        qsos = std::move(head.newest);
        for (const QString &problem : head.newest_errors)
            diagnostics::event("app", QStringLiteral("Log file skipped at start-up: ") + problem);
        for (const QString &notice : adif->move_notices())
            diagnostics::event("app", QStringLiteral("Log needs a check: ") + notice);
        if (!head.older.isEmpty()) {
            qsos_pending = head.older_records;
            log_preload = std::make_unique<LogPreload>(head.older, guarded([this] { _qsos_preloaded(); }));
        }
    }
    // 10. to 17.: the radio, window, transmission, Auto CQ and capture
    // fields start with their initialisers.
    // 12. The RIT service; its 100 ms timer runs from now on.
    _build_rit_service();
    // 15. The Auto CQ tick (100 ms).
    auto_cq_timer = make_timer(this, 100, false, true);
    connect(auto_cq_timer, &QTimer::timeout, this, guarded([this] { _auto_cq_tick(); }));
    // 18. The receive level notice and display start from nothing.
    rx_level_hint = LowLevelNotice();
    rx_display = LevelDisplay();
    // 20. The audio bridge. Every delivery is queued onto the GUI thread, in
    // emission order.
    bridge = new AudioBridge(this);
    connect(bridge, &AudioBridge::tx_finished, this,
            guarded([this](int token, bool ok, const QString &message) { _tx_finished(ok, message, token); }),
            Qt::QueuedConnection);
    connect(bridge, &AudioBridge::char_event, this,
            guarded([this](const ravelk::CharEvent &event) { _rx_char(event); }), Qt::QueuedConnection);
    connect(bridge, &AudioBridge::level, this, guarded([this](float value) { _rx_level(value); }),
            Qt::QueuedConnection);
    connect(bridge, &AudioBridge::spectrum, this,
            guarded([this](const QVector<float> &f, const QVector<float> &p) { _spectrum_data(f, p); }),
            Qt::QueuedConnection);
    connect(bridge, &AudioBridge::sub_char, this,
            guarded([this](int index, const QString &c) { _sub_char(index, c); }), Qt::QueuedConnection);
    connect(bridge, &AudioBridge::direct_progress, this,
            guarded([this](int token, int epoch, int count, const QString &c) {
                _direct_progress(token, epoch, count, c);
            }),
            Qt::QueuedConnection);
    // 21. The audio engine and its input restarter. The engine's character,
    // break, level and spectrum callbacks emit the bridge's signals on the
    // input thread.
    audio = std::shared_ptr<AudioEngine>(bridge->build_engine(AudioSettings::of(store->data).sample_rate));
    audio_input = std::make_unique<AudioInputRestarter>(
        this, AudioInputRestarter::engine_open(audio),
        AudioInputRestarter::Hooks{
            [this] {
                rx_level_hint.reset();
                rx_display.reset();
                if (level)
                    level->setValue(0);
            },
            [this]() -> Json {
                if (state.closing())
                    return Json(AudioInputRestarter::unset().toStdString());
                return AudioSettings::of(store->data).input_device;
            },
            [this](const QString &message, bool show_message) {
                if (level)
                    level->setValue(0);
                last_spectrum.reset();
                if (spectrum)
                    spectrum->set_data({}, {});
                if (show_message)
                    statusBar()->showMessage(message, 10000);
            }});
    // 22. The stored tones, baud, polarity, levels and secondary output
    // reach the engine.
    _apply_audio_config();
    // 23. Title, icon and first size of the window.
    setWindowTitle(QStringLiteral("RAVELK ") + QString::fromLatin1(VERSION));
    setWindowIcon(application_icon());
    resize(1280, 800);
    setMinimumSize(320, 240);
    // 24. Menus, widgets, style, shortcuts and the stored values. Building
    // the interface applies the stored squelch, builds the centre-tuning
    // meter and starts center_timer.
    _build_menu();
    _build_ui();
    _apply_style();
    _setup_shortcuts();
    _load_config_to_ui();
    // 25. The permanent fields of the status bar and their 250 ms refresh.
    // Status texts stay on one line, cut with "…" and whole in the tooltip:
    // a long notice must not make the status bar taller or the window wider.
    printer_status = new ElidedLabel(this);
    statusBar()->addPermanentWidget(printer_status);
    secondary_status = new ElidedLabel(this);
    secondary_status->setMaximumWidth(360);
    // A message longer than the bar is cut at its edge: the tooltip has it whole.
    connect(statusBar(), &QStatusBar::messageChanged, statusBar(), &QWidget::setToolTip);
    secondary_status->hide();
    statusBar()->addPermanentWidget(secondary_status);
    printer_timer = make_timer(this, 250, false, true);
    connect(printer_timer, &QTimer::timeout, this, guarded([this] {
                _refresh_printer_status();
                _refresh_secondary_status();
                _refresh_rx_level_notice();
            }));
    printer_timer->start();
    // 26. First fill of the printer status, the latest QSOs and the radio
    // controls.
    _refresh_printer_status();
    _refresh_latest_qsos();
    _set_radio_controls();
    // 27. The receive-idle, radio-poll and auto-track timers.
    rx_idle_timer = make_timer(this, 250, true, true);
    connect(rx_idle_timer, &QTimer::timeout, this, guarded([this] { _check_rx_idle(); }));
    poll_timer = make_timer(this, 500, false, true);
    connect(poll_timer, &QTimer::timeout, this, guarded([this] { _poll_radio(); }));
    track_timer = make_timer(this, 450, false, true);
    connect(track_timer, &QTimer::timeout, this, guarded([this] { _auto_track_tick(); }));
    track_timer->start();
    _tuning().reset_tracking();
    // 28. The audio input opens after the window exists; a catalogue that
    // could not be used is reported once the window has been built.
    QTimer::singleShot(0, this, guarded([this] { _restart_audio_input(); }));
    // The receive cards name a callsign's entity from the prefix table, a
    // large document: it is read now, beside the window, instead of holding
    // up the first decoded card.
    track_job(start_background_job(
        this, QStringLiteral("card_tables"), [] { card_entity::preload_tables(); }, [](std::exception_ptr) {}));
    const QString notice = i18n::startup_notice();
    if (!notice.isEmpty())
        QTimer::singleShot(0, this, guarded([this, notice] {
                               prompts().information(this, ravelk::tr("language.title"), notice);
                           }));
}

MainWindow::~MainWindow()
{
    // Tool windows have no parent widget; they go before the engine they use.
    delete scope_window.data();
    _destroy_tools();
    delete ry_radar_window.data();
    delete ry_skimmer_window.data();
    // The restart job holds the engine; give it a moment so that no input
    // stream opens after the window has gone, then close the input.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const auto input_job_running = [this] {
        return audio_input && audio_input->job() && audio_input->job()->running();
    };
    while (input_job_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (audio && !input_job_running())
        audio->stop_input();
    // The window's share of the radio controller goes before the engine and
    // the services do (the state that keeps it is destroyed after them).
    state.set_radio(nullptr);
}

void MainWindow::show_status(const QString &text, int ms) { statusBar()->showMessage(text, ms); }

void MainWindow::warn(const QString &title, const QString &text) { prompts().warning(this, title, text); }

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (window_restored)
        return;
    window_restored = true;
    QTimer::singleShot(0, this, guarded([this] {
                           const Json *saved = stored_place(store->data, WindowPlace::Main);
                           window_state::restore_window(this, saved ? *saved : Json(), reset_window);
                           _refresh_macros();
                       }));
}

// ---- bridge deliveries to tool windows -------------------------------------

void MainWindow::_sub_char(int index, const QString &character)
{
    // The sub-decoder window takes them while it exists and is visible;
    // otherwise they are dropped.
    if (sub_window && sub_window->isVisible())
        sub_window->sub_char(index, character);
}

} // namespace ravelk
