// The main window's menus, layout, style sheet, shortcuts and the reflow of
// the header and the tone row.
#include "core/station_settings.h"
#include "station/window/main_window.h"
#include "station/tools/ry_host.h"
#include "station/window/guarded.h"

#include "logbook/ui/qso_datetime.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/logging_store.h"
#include "core/ui/flow_layout.h"
#include "core/ui/hint_group.h"
#include "core/ui/number_edit.h"
#include "modem/audio_engine.h"
#include "modem/tuning.h"
#include "core/ui/prompts.h"
#include "core/ui/window_state.h"
#include "core/window_place_settings.h"
#include "logbook/ui/qso_datetime.h"
#include "modem/ui/cross_scope.h"
#include "modem/ui/spectrum.h"
#include "modem/ui/tx_meters.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStatusBar>
#include <QUrl>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <type_traits>

namespace ravelk {

namespace {

// Forces plain text: a QLabel otherwise guesses the format, and a text that looks like markup
// would be rendered instead of shown as written.
QLabel *plain_label(const QString &text, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// One sheet for the whole window. Selectors with # match object names set in the code, such as
// accentLine, rigStatus, freqLabel, logButton and stopButton; renaming one side alone silently
// drops the styling. Order counts between rules of equal weight: a pressed button is usually
// hovered too, so the pressed rule stands after the hover rule. Labels inside the cards are made
// transparent because the first rule would otherwise paint them in the window colour.
QString MainWindow::style_sheet()
{
    return QStringLiteral(
        "QMainWindow, QWidget { background: #fffaf3; color: #2f241b; }\n"
        "QMenuBar { background: #f5e6d2; padding: 0px; }\n"
        "QMenuBar::item { padding: 2px 8px; margin: 0px; }\n"
        "QMenuBar::item:selected, QMenu::item:selected { background: #f3c98d; }\n"
        "QMenuBar::item:disabled, QMenu::item:disabled, QToolButton:disabled { color: #9a9084; }\n"
        "QFrame#accentLine { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #a84e00, "
        "stop:0.45 #e88919, stop:1 #ffd39b); border-radius: 2px; }\n"
        "QGroupBox { border: 1px solid #dfb276; border-radius: 6px; margin-top: 8px; padding-top: 8px; "
        "font-weight: 600; background: #fffdf9; }\n"
        "QGroupBox::title { subcontrol-origin: margin; left: 9px; padding: 0 4px; color: #9c4d08; }\n"
        "QPushButton { background: #f3b35c; border: 1px solid #c96e0a; border-radius: 5px; padding: 6px 10px; "
        "font-weight: 600; }\n"
        "QPushButton:disabled { background: #e5ded5; color: #9a9084; border-color: #c8bfb3; }\n"
        "QPushButton:hover { background: #ffc978; }\n"
        "QPushButton:pressed { background: #df8b25; padding-top: 7px; }\n"
        "QPushButton#logButton { background: #e58c20; color: white; font-size: 14px; min-height: 22px; }\n"
        "QPushButton#stopButton { background: #d96a4d; color: white; }\n"
        "QLineEdit, QPlainTextEdit, QComboBox { background: white; "
        "border: 1px solid #cdb99f; border-radius: 4px; padding: 4px; }\n"
        // A frame, border or padding given to a number box takes the arrows
        // off its step buttons: only its background is set.
        "QSpinBox, QDoubleSpinBox { background: white; }\n"
        "QFrame#rxCard { background: #fff1d9; border: 1px solid #e1a45d; border-radius: 6px; }\n"
        "QFrame#txCard { background: #f5b39d; border: 1px solid #c94c2b; border-radius: 6px; }\n"
        "QFrame#rxCard QLabel, QFrame#txCard QLabel { background: transparent; }\n"
        "QLabel#cardTime { color: #7f6a57; }\n"
        "QLabel#cardRX { font-weight: 700; color: #145c32; }\n"
        "QLabel#cardTX { font-weight: 700; color: #b00000; }\n"
        "QPushButton#rigStatus { color: #a34e00; font-weight: 700; }\n"
        "QLabel#freqLabel { font-size: 18px; font-weight: 700; color: #7a3800; }\n"
        "QLabel#helpText { color: #725d49; background: #fff4e6; border-radius: 4px; padding: 6px; }\n"
        "QProgressBar { border: 1px solid #c8a87f; background: #f5eee5; border-radius: 3px; }\n"
        "QProgressBar::chunk { background: #e88919; }\n");
}

// ---- menus ------------------------------------------------------------------

QAction *MainWindow::_act(QMenu *menu, const QString &text, std::function<void()> action)
{
    // The menu owns the entry and the window is the receiver. The handler hangs on triggered,
    // which a user's choice emits but setChecked() does not; _sync_view_checks relies on this to
    // move the marks without running the actions. The checked flag that comes with the signal is
    // dropped.
    QAction *entry = menu->addAction(text);
    connect(entry, &QAction::triggered, this, guarded([action = std::move(action)](bool) { action(); }));
    return entry;
}

// Builds the menus from left to right. Entries that other methods enable, rename or mark are kept
// in members; the rest live on in their menus alone. It needs the store for the check marks, and
// scope_button may still be null because its entry tests it when chosen.
void MainWindow::_build_menu()
{
    QMenuBar *bar = menuBar();

    file_menu = bar->addMenu(ravelk::tr("ui.2b39ec3da17eef39"));
    _act(file_menu, ravelk::tr("ui.7ae1d229e3cd1f0a"), [this] { _open_log_dir(); });
    transcript_action = _act(file_menu, ravelk::tr("ui.f6dd360e65c45ab1"), [this] { _open_transcript(); });
    adif_action = _act(file_menu, ravelk::tr("ui.f9c58d8d1e56415d"), [this] { _open_adif(); });
    file_menu->addSeparator();
    _act(file_menu, ravelk::tr("ui.59b7b381dc3dba39"), [this] { _export_adif(); });
    _act(file_menu, ravelk::tr("ui.bc8305cda034b7cc"), [this] { _cabrillo_notice(); });
    _act(file_menu, ravelk::tr("ui.1549f66e50d1b3f7"), [this] { _export_hamlog(); });
    file_menu->addSeparator();
    _build_printer_menu(file_menu);
    file_menu->addSeparator();
    // Goes through close(), so leaving by the menu takes the same path through closeEvent as the
    // window's close button.
    _act(file_menu, ravelk::tr("ui.8f26d438109c8774"), [this] { close(); });
    // The texts are set again each time the menu opens, and once directly below for the first
    // display.
    connect(file_menu, &QMenu::aboutToShow, this, guarded([this] { _refresh_log_menu(); }));
    _refresh_log_menu();

    edit_menu = bar->addMenu(ravelk::tr("ui.11f9049ddab593ad"));
    _act(edit_menu, ravelk::tr("ui.e48ef08ab23993c9"), [this] { _edit_macros(); });
    _act(edit_menu, ravelk::tr("ui.3d3ce645af03466b"), [this] { _backup_settings(); });

    radio_menu = bar->addMenu(ravelk::tr("ui.45bf10f170732eed"));
    connect_action = _act(radio_menu, ravelk::tr("ui.d528fb88a6930dfb"), [this] { connect_radio(); });
    disconnect_action = _act(radio_menu, ravelk::tr("ui.624fadf855c8dbe8"), [this] { disconnect_radio(); });
    redetect_action = _act(radio_menu, ravelk::tr("ui.80dbc6b7088595f6"), [this] { _redetect(); });
    radio_menu->addSeparator();
    _act(radio_menu, ravelk::tr("ui.372a4befa7f3a574"), [this] { _settings(); });

    view_menu = bar->addMenu(ravelk::tr("ui.17efc6654ed280c7"));
    _act(view_menu, ravelk::tr("ui.9bce269cb36c4072"), [this] { _show_qso_log(); });
    _act(view_menu, ravelk::tr("colors.title"), [this] { _macro_colors(); });
    // Fills a menu with entries of which one at a time can be marked. The group pointer is taken
    // by reference, so the new group lands in the caller's member. Each entry carries its value as
    // data, which _sync_view_checks compares with the stored setting.
    auto checked_group = [this](QMenu *menu, QActionGroup *&group, const std::vector<std::pair<QString, QVariant>> &items,
                                std::function<void(const QVariant &)> action) {
        group = new QActionGroup(this);
        group->setExclusive(true);
        for (const auto &[text, data] : items) {
            // The value is copied into the handler, since the items list may be a temporary that
            // is gone when the entry is chosen. The handler passes it to the action shared by the
            // group.
            QAction *entry = _act(menu, text, [action, data = data] { action(data); });
            entry->setCheckable(true);
            entry->setData(data);
            group->addAction(entry);
        }
    };
    QMenu *width_menu = view_menu->addMenu(ravelk::tr("ui.b4810bd0256c51ef"));
    // The data are whole numbers in Hz: "1 kHz" carries 1000, and choosing it calls
    // _set_spectrum_width(1000).
    checked_group(width_menu, width_group,
                  {{QStringLiteral("500 Hz"), 500}, {QStringLiteral("1 kHz"), 1000}, {QStringLiteral("2 kHz"), 2000},
                   {QStringLiteral("3 kHz"), 3000}},
                  [this](const QVariant &v) { _set_spectrum_width(v.toInt()); });
    QMenu *font_menu = view_menu->addMenu(ravelk::tr("ui.bf6514979f787bc4"));
    std::vector<std::pair<QString, QVariant>> sizes;
    // The number is both label and data, so 12 appears as "12 pt" and reaches _set_card_font as
    // 12.
    for (int size : {10, 12, 14, 16, 18})
        sizes.emplace_back(QString::number(size) + QStringLiteral(" pt"), size);
    checked_group(font_menu, font_group, sizes, [this](const QVariant &v) { _set_card_font(v.toInt()); });
    QMenu *latest_menu = view_menu->addMenu(ravelk::tr("ui.f8172e2525050923"));
    std::vector<std::pair<QString, QVariant>> counts;
    for (int count : {2, 4, 6, 8, 10})
        counts.emplace_back(QString::number(count), count);
    checked_group(latest_menu, latest_group, counts, [this](const QVariant &v) { _set_latest_count(v.toInt()); });
    QMenu *time_menu = view_menu->addMenu(ravelk::tr("ui.d00ab9b18325199c"));
    checked_group(time_menu, time_group,
                  {{UiPreferences::JST, UiPreferences::JST}, {UiPreferences::UTC, UiPreferences::UTC}},
                  [this](const QVariant &v) { _set_time_zone(v.toString()); });
    view_menu->addSeparator();
    _act(view_menu, ravelk::tr("guide.1.title"), [this] { _show_control(); });
    // Only checks the button; its toggled signal then opens the scope through _toggle_scope. If
    // the button is already checked no signal comes and nothing happens.
    _act(view_menu, ravelk::tr("ui.209d0d9729031ab6"), [this] {
        if (scope_button)
            scope_button->setChecked(true);
    });
    view_menu->addSeparator();
    QAction *sub_entry = _act(view_menu, ravelk::tr("ui.51dace51bb74cc86"), [this] { _show_sub(); });
    sub_entry->setToolTip(ravelk::tr("ui.4b93cd2f9749bf0f"));
    // Menus do not show tool tips by default, so without this the tip set on the entry above would
    // stay unseen.
    view_menu->setToolTipsVisible(true);
    _act(view_menu, ravelk::tr("ry.skimmer"), [this] { _show_ry_skimmer(); });
    _act(view_menu, ravelk::tr("ry.radar"), [this] { _show_ry_radar(); });
    // Settings can change by other ways than this menu, so the marks are taken from the store
    // again each time it opens.
    connect(view_menu, &QMenu::aboutToShow, this, guarded([this] { _sync_view_checks(); }));
    _sync_view_checks();

    integration_menu = bar->addMenu(ravelk::tr("ui.e73b7be6f0d5c286"));
    _act(integration_menu, ravelk::tr("ui.2354935a4ee2b937"), [this] { _integration_settings(); });
    _act(integration_menu, ravelk::tr("ui.17cea206eaeefd06"), [this] { _zlog_settings(); });
    _act(integration_menu, ravelk::tr("udp.title"), [this] { _udp_settings(); });

    language_menu = bar->addMenu(ravelk::tr("language.title"));
    language_group = new QActionGroup(this);
    language_group->setExclusive(true);
    // Read once, while building. Later choices move the mark through the exclusive group, and a
    // stored code outside the list leaves all entries unmarked.
    const QString current = UiPreferences::of(store->data).language;
    // The names are literals rather than translated texts, so each language reads the same
    // whatever the current one is. The second part is the code that _set_language stores.
    const std::vector<std::pair<QString, QString>> languages = {
        {QStringLiteral("日本語"), QStringLiteral("ja")},          {QStringLiteral("English"), QStringLiteral("en")},
        {QStringLiteral("Русский"), QStringLiteral("ru")},        {QStringLiteral("简体中文"), QStringLiteral("zh")},
        {QStringLiteral("한국어"), QStringLiteral("ko")},          {QStringLiteral("Bahasa Indonesia"), QStringLiteral("id")},
        {QStringLiteral("ไทย"), QStringLiteral("th")},            {QStringLiteral("Español"), QStringLiteral("es")}};
    for (const auto &[text, code] : languages) {
        QAction *entry = _act(language_menu, text, [this, code = code] { _set_language(code); });
        entry->setCheckable(true);
        entry->setData(code);
        entry->setChecked(code == current);
        language_group->addAction(entry);
    }

    help_menu = bar->addMenu(ravelk::tr("ui.30672835496bc409"));
    _act(help_menu, ravelk::tr("ui.61a34b5ad6c83323"), [this] { _guide_initial(); });
    _act(help_menu, ravelk::tr("ui.3e9f8e3d03440dc5"), [this] { _guide_shortcuts(); });
    _act(help_menu, ravelk::tr("freq.title"), [this] { _guide_frequencies(); });
    _act(help_menu, ravelk::tr("ui.2c9d39577a049dc5"), [this] { _guide_flags(); });
    help_menu->addSeparator();
    update_action = _act(help_menu, ravelk::tr("ui.8dabb1c0eda28080"), [this] { _upgrade_zip(); });
    help_menu->addSeparator();
    _act(help_menu, ravelk::tr("ui.3c557b21e44807da"), [this] { _history(); });
    _act(help_menu, ravelk::tr("ui.56abe64e827e4416"), [this] { _about(); });
}

// ---- layout -----------------------------------------------------------------

void MainWindow::_build_ui()
{
    // Both are read once and give the start values of the controls below. Controls are filled
    // before their handlers are connected, so restoring a value does not count as a user's change.
    const UiPreferences prefs = UiPreferences::of(store->data);
    const QsoOptions stored_qso = QsoOptions::of(store->data);
    // The whole content sits in a scroll area, so a window smaller than the content scrolls. With
    // a resizable widget the content follows the viewport's width when there is room.
    main_scroll = new QScrollArea(this);
    main_scroll->setWidgetResizable(true);
    main_scroll->setFrameShape(QFrame::NoFrame);
    // The viewport is watched rather than the window, because its width already leaves out a
    // vertical scroll bar; _reflow_toolbar takes its measure from it.
    main_viewport = main_scroll->viewport();
    main_viewport->installEventFilter(this);
    auto *central = new QWidget;
    main_scroll->setWidget(central);
    setCentralWidget(main_scroll);
    auto *root = new QVBoxLayout(central);
    root->setContentsMargins(10, 1, 10, 6);
    root->setSpacing(4);

    // 1. Accent line.
    accent_line = new QFrame;
    accent_line->setObjectName(QStringLiteral("accentLine"));
    accent_line->setFixedHeight(4);
    root->addWidget(accent_line);

    // 2. Header.
    header_widget = new QWidget;
    header_widget->installEventFilter(this);
    auto *header_row = new QHBoxLayout(header_widget);
    header_row->setContentsMargins(0, 0, 0, 0);
    header_row->setSpacing(12);
    // The left part holds the status, frequency, tool buttons and meters in a flow layout, whose
    // reflow() is given the width left over by the profile buttons.
    header_left = new QWidget;
    header_flow = new FlowLayout(header_left);
    rig_status = new QPushButton(ravelk::tr("ui.2303507cc0a35e6e"));
    rig_status->setObjectName(QStringLiteral("rigStatus"));
    rig_status->setToolTip(ravelk::tr("ui.9eb451d9e1c1408d"));
    // One button serves both directions: a click goes to _toggle_connection. The clicked signal
    // brings a flag that is not used.
    connect(rig_status, &QPushButton::clicked, this, guarded([this](bool) { _toggle_connection(); }));
    header_flow->addWidget(rig_status);
    freq_label = plain_label(QStringLiteral("---.--- MHz"));
    freq_label->setObjectName(QStringLiteral("freqLabel"));
    header_flow->addWidget(freq_label);

    tool_buttons_widget = new QWidget;
    tool_buttons = new QGridLayout(tool_buttons_widget);
    tool_buttons->setContentsMargins(0, 0, 0, 0);
    tool_buttons->setSpacing(4);
    // Makes a button, puts it in the given grid cell and returns it for its member. An empty tip
    // is skipped.
    auto tool = [this](const QString &text, const QString &tip, int row, int col) {
        auto *button = new QPushButton(text);
        if (!tip.isEmpty())
            button->setToolTip(tip);
        tool_buttons->addWidget(button, row, col);
        return button;
    };
    control_button = tool(ravelk::tr("guide.1.title"), ravelk::tr("ui.ff54f9a1ceabb150"), 0, 0);
    scope_button = tool(ravelk::tr("ui.209d0d9729031ab6"), ravelk::tr("ui.ee413465aeb67a13"), 0, 1);
    scope_button->setCheckable(true);
    sub_button = tool(ravelk::tr("ui.51dace51bb74cc86"), ravelk::tr("ui.51a5471165c27f1a"), 0, 2);
    // The second row starts at column 1, so these two stand under the scope and sub buttons and
    // the cell under the control button stays free.
    ry_skimmer_button = tool(ravelk::tr("ry.skimmer"), QString(), 1, 1);
    ry_radar_button = tool(ravelk::tr("ry.radar"), QString(), 1, 2);
    connect(control_button, &QPushButton::clicked, this, guarded([this](bool) { _show_control(); }));
    // Connected to toggled, not clicked, because the button is also switched by code: from the
    // view menu, when the scope window ends and at shut-down. With clicked those ways would change
    // the button and leave the window as it was.
    connect(scope_button, &QPushButton::toggled, this, guarded([this](bool on) { _toggle_scope(on); }));
    connect(sub_button, &QPushButton::clicked, this, guarded([this](bool) { _show_sub(); }));
    connect(ry_skimmer_button, &QPushButton::clicked, this, guarded([this](bool) { _show_ry_skimmer(); }));
    connect(ry_radar_button, &QPushButton::clicked, this, guarded([this](bool) { _show_ry_radar(); }));
    header_flow->addWidget(tool_buttons_widget);

    meter_row = new QWidget;
    auto *meters = new QHBoxLayout(meter_row);
    meters->setContentsMargins(0, 0, 0, 0);
    meters->setSpacing(6);
    alc_gauge = new ALCGauge;
    radio_meter_text = new RadioMeterText;
    radio_meter_text->setStyleSheet(
        QStringLiteral("font-size:9pt; background:transparent; border:none; padding:0;"));
    audio_check_notice = plain_label(ravelk::tr("v115fix4.audio_check"));
    audio_check_notice->setStyleSheet(QStringLiteral("color:#d00000; font-size:9pt;"));
    meters->addWidget(alc_gauge);
    meters->addWidget(radio_meter_text);
    meters->addWidget(audio_check_notice);
    // All three start hidden. A layout gives hidden widgets no room, so the row takes no space for
    // them until they are shown.
    alc_gauge->hide();
    radio_meter_text->hide();
    audio_check_notice->hide();
    header_flow->addWidget(meter_row);

    profile_widget = new QWidget;
    profile_buttons = new QGridLayout(profile_widget);
    profile_buttons->setContentsMargins(0, 0, 0, 0);
    profile_buttons->setSpacing(4);
    header_row->addWidget(header_left, 0, Qt::AlignLeft);
    header_row->addStretch(1);
    header_row->addWidget(profile_widget, 0, Qt::AlignRight | Qt::AlignVCenter);
    root->addWidget(header_widget);

    // 3. Main area.
    auto *main_area = new QHBoxLayout;
    main_area->setSpacing(10);
    auto *left = new QVBoxLayout;
    left->setSpacing(4);
    auto *right = new QVBoxLayout;
    right->setSpacing(4);
    right->setContentsMargins(2, 0, 0, 0);
    // All extra width goes to the left column; the right one has no stretch and keeps to the width
    // its contents ask for.
    main_area->addLayout(left, 1);
    main_area->addLayout(right, 0);
    root->addLayout(main_area, 1);

    // -- Spectrum group.
    spectrum_box = new HintGroupBox(QStringLiteral("Audio Spectrum"), ravelk::tr("ui.8e40eee5e3473ce9"));
    spectrum_box->setToolTip(ravelk::tr("ui.b20f3f9d77e2058c"));
    // A resize of this box is one of the four that eventFilter turns into a reflow.
    spectrum_box->installEventFilter(this);
    auto *spectrum_layout = new QVBoxLayout(spectrum_box);
    spectrum_layout->setContentsMargins(8, 8, 8, 7);
    spectrum = new SpectrumWidget;
    connect(spectrum, &SpectrumWidget::frequency_clicked, this, guarded([this](double hz) { _spectrum_click(hz); }));
    // A drag reports both tones as it moves and its end comes as a separate signal, so following
    // the pointer and finishing the change are handled by different methods.
    connect(spectrum, &SpectrumWidget::tones_dragged, this,
            guarded([this](double mark, double space) { _set_tones(mark, space); }));
    connect(spectrum, &SpectrumWidget::tones_committed, this, guarded([this] { _tones_committed(); }));
    spectrum_layout->addWidget(spectrum);

    // The row's own minimum must not hold the group wide: the reflow below
    // moves the gain controls under the tones when they do not fit.
    tone_row = new QWidget;
    tone_row->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    tone_flow = new QGridLayout(tone_row);
    tone_flow->setContentsMargins(0, 0, 0, 0);
    tone_flow->setSpacing(6);
    // The first column takes the spare width, which pushes the gain controls in the second one to
    // the right edge.
    tone_flow->setColumnStretch(0, 1);
    tone_info = new QWidget;
    auto *info_row = new QHBoxLayout(tone_info);
    info_row->setContentsMargins(0, 0, 0, 0);
    info_row->setSpacing(8);
    // Holds the widget at exactly the size its contents need. _reflow_toolbar adds up these size
    // hints to decide whether both parts fit on one line, so the hint has to match the real width.
    // The gain row below is set the same way.
    info_row->setSizeConstraint(QLayout::SetFixedSize);
    tone_label = plain_label(ravelk::tr("ui.17e781c41ebfb115"));
    center_tuning = plain_label(ravelk::tr("ui.2bf4bf3a78a5303a") + QStringLiteral("-- Hz"));
    center_tuning->setStyleSheet(
        QStringLiteral("QLabel { background:transparent; border:none; padding:0; font-weight:normal; }"));
    center_tuning->setToolTip(ravelk::tr("ui.e1877a282e98ada8"));
    info_row->addWidget(tone_label);
    info_row->addWidget(center_tuning);
    tone_flow->addWidget(tone_info, 0, 0, Qt::AlignLeft);

    rx_gain_controls = new QWidget;
    auto *gain_row = new QHBoxLayout(rx_gain_controls);
    gain_row->setContentsMargins(0, 0, 0, 0);
    gain_row->setSpacing(6);
    gain_row->setSizeConstraint(QLayout::SetFixedSize);
    level_heading = plain_label(QStringLiteral("RX"));
    level = new QProgressBar;
    level->setRange(0, 100);
    level->setTextVisible(false);
    level->setFixedSize(85, 20);
    level->setValue(0);
    level->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: %1; }").arg(level_color(0.0)));
    level->setToolTip(ravelk::tr("ui.ab87f3c2cbea0e9a"));
    rx_level_notice = plain_label(QString());
    // Room is kept while the text is empty, so a short notice can appear without moving the gain
    // slider beside it.
    rx_level_notice->setMinimumWidth(42);
    rx_level_notice->setToolTip(ravelk::tr("ui.ab87f3c2cbea0e9a"));
    spectrum_gain_label = plain_label(ravelk::tr("ui.b683ae886f03f00b"));
    spectrum_gain = new QSlider(Qt::Horizontal);
    // The range is set before the value, because a slider limits what it is given to its current
    // range; with the default of 0 to 99 a stored -10 would be cut to 0.
    spectrum_gain->setRange(-30, 40);
    spectrum_gain->setFixedWidth(90);
    spectrum_gain->setValue(int(prefs.spectrum_gain_db));
    spectrum_gain->setToolTip(ravelk::tr("ui.8a7e06fec0d033a1"));
    // Passes the slider's value, not the stored one, so widget and slider agree after the
    // limiting: a stored 55 becomes 40 for both. The call is needed because valueChanged is
    // connected further down.
    spectrum->set_gain(spectrum_gain->value());
    gain_row->addWidget(level_heading);
    gain_row->addWidget(level);
    gain_row->addWidget(rx_level_notice);
    gain_row->addSpacing(12);
    gain_row->addWidget(spectrum_gain_label);
    gain_row->addWidget(spectrum_gain);
    tone_flow->addWidget(rx_gain_controls, 0, 1, Qt::AlignRight);
    spectrum_layout->addWidget(tone_row);

    auto *shift_row = new QHBoxLayout;
    shift_row->addWidget(plain_label(ravelk::tr("ui.e4f2aba1737e928d")));
    // Starts with the stored text itself, not with a number formatted again, so the field shows
    // what was stored.
    shift_edit = new QLineEdit(ToneSettings::of(store->data).shift_text);
    shift_edit->setFixedWidth(86);
    shift_edit->setMaxLength(12);
    shift_edit->setToolTip(ravelk::tr("ui.8c07003818d56ab6"));
    shift_row->addWidget(shift_edit);
    shift_row->addWidget(plain_label(QStringLiteral("Hz")));
    shift_row->addStretch(1);
    auto_track = new QCheckBox(QStringLiteral("AUTO TRACK"));
    // Starts unchecked whatever the store holds; no preference is read for it here.
    auto_track->setChecked(false);
    auto_track->setToolTip(ravelk::tr("ui.596b625f0e771752"));
    shift_row->addWidget(auto_track);
    auto_tune_button = new QPushButton(QStringLiteral("AUTO TUNE"));
    auto_tune_button->setToolTip(ravelk::tr("ui.e1e2c421b2ba0a0d"));
    shift_row->addWidget(auto_tune_button);
    reset_shift_button = new QPushButton(ravelk::tr("ui.350528849d7959b0"));
    reset_shift_button->setToolTip(ravelk::tr("ui.a0d16f555eb90f8b"));
    shift_row->addWidget(reset_shift_button);
    reset_position_button = new QPushButton(ravelk::tr("ui.8f28af208970338f"));
    reset_position_button->setToolTip(ravelk::tr("ui.bbf151a4b9b7e113"));
    shift_row->addWidget(reset_position_button);
    spectrum_layout->addLayout(shift_row);
    // Comes with Enter or when the field loses the focus, so a half-typed shift such as "1" on the
    // way to "170" is not applied.
    connect(shift_edit, &QLineEdit::editingFinished, this, guarded([this] { _shift_changed(); }));
    connect(auto_tune_button, &QPushButton::clicked, this, guarded([this](bool) { _auto_tune(); }));
    connect(reset_shift_button, &QPushButton::clicked, this, guarded([this](bool) { _reset_170(); }));
    connect(reset_position_button, &QPushButton::clicked, this, guarded([this](bool) { _reset_position(); }));
    connect(spectrum_gain, &QSlider::valueChanged, this, guarded([this](int value) { _spectrum_gain_changed(value); }));

    center_meter = std::make_unique<CenterTuning>();
    center_timer = new QTimer(this);
    // About three refreshes a second. The precise type keeps to the millisecond, where a coarse
    // timer may drift by about 5 percent. The timer runs from here on and is stopped by the
    // shut-down host.
    center_timer->setInterval(333);
    center_timer->setTimerType(Qt::PreciseTimer);
    connect(center_timer, &QTimer::timeout, this, guarded([this] { _refresh_center_tuning(); }));
    center_timer->start();
    left->addWidget(spectrum_box);

    // -- Decode group and the card list.
    auto *decode_header = new QWidget;
    auto *decode_row = new QHBoxLayout(decode_header);
    decode_row->setContentsMargins(4, 0, 4, 0);
    decode_row->setSpacing(5);
    decode_sq = new QComboBox;
    // OFF is item 0 and the numbers follow in order, so index and value are the same. Both the
    // setCurrentIndex below and the handler, which is given the index, depend on that; an item put
    // in between would shift the values.
    decode_sq->addItem(QStringLiteral("OFF"), 0);
    for (int i = 1; i <= 10; ++i)
        decode_sq->addItem(QString::number(i), i);
    const int squelch = int(prefs.decode_sq);
    decode_sq->setCurrentIndex(squelch);
    // Set directly, since the box is not connected to _set_decode_sq yet and the engine would
    // otherwise not learn the stored value.
    audio->set_decode_sq(squelch);
    decode_enabled = new QCheckBox;
    decode_enabled->setAccessibleName(ravelk::tr("ui.830721dea3cefa67"));
    decode_enabled->setChecked(true);
    decode_enabled->setToolTip(ravelk::tr("ui.5e1805da5945b65e"));
    decode_display = new QComboBox;
    decode_display->addItem(ravelk::tr("v116.rx_live"), UiPreferences::LIVE);
    decode_display->addItem(ravelk::tr("v116.rx_buffered"), UiPreferences::BUFFERED);
    decode_display->setToolTip(ravelk::tr("v116.rx_display_tip"));
    const int display_index = decode_display->findData(prefs.decode_display_mode);
    // A stored mode that matches no item falls back to index 1, the buffered display. findData
    // returns -1 in that case, which would leave the box with no selection.
    decode_display->setCurrentIndex(display_index >= 0 ? display_index : 1);
    decode_ignore = new QComboBox;
    for (int i = 0; i <= 10; ++i)
        decode_ignore->addItem(QString::number(i), i);
    // Limited while still a 64-bit number and narrowed afterwards, so a huge value cannot wrap
    // round: 25 gives 10 and -3 gives 0. Index and value are equal here as well.
    decode_ignore->setCurrentIndex(int(std::clamp<std::int64_t>(prefs.decode_ignore_chars, 0, 10)));
    decode_ignore->setToolTip(ravelk::tr("ui.f4485a2accdc8de2"));
    decode_row->addWidget(plain_label(ravelk::tr("ui.63b5540273c96796")));
    decode_row->addWidget(decode_sq);
    decode_row->addWidget(decode_enabled);
    decode_row->addWidget(decode_display);
    decode_row->addWidget(plain_label(ravelk::tr("ui.830721dea3cefa67")));
    decode_row->addWidget(decode_ignore);
    decode_row->addWidget(plain_label(ravelk::tr("ui.061c37bfacafe1e5")));
    decode_header->adjustSize();
    decode_box = new HeaderControlGroupBox(ravelk::tr("ui.830721dea3cefa67"), decode_header);
    auto *decode_layout = new QVBoxLayout(decode_box);
    // The control strip is handed to the group box and is not part of this layout, so the top
    // margin leaves room for it. A strip 26 pixels high gives a margin of 26, one of 9 gives the
    // minimum of 12.
    decode_layout->setContentsMargins(5, std::max(12, decode_header->sizeHint().height()), 5, 5);
    cards_scroll = new QScrollArea;
    cards_scroll->setWidgetResizable(true);
    cards_scroll->setMinimumHeight(120);
    cards_host = new QWidget;
    cards_layout = new QVBoxLayout(cards_host);
    // Keeps a few cards together at the top; without it the layout would spread them over the
    // whole height.
    cards_layout->setAlignment(Qt::AlignTop);
    cards_layout->setSpacing(3);
    cards_scroll->setWidget(cards_host);
    decode_layout->addWidget(cards_scroll);
    connect(decode_sq, qOverload<int>(&QComboBox::currentIndexChanged), this,
            guarded([this](int index) { _set_decode_sq(index); }));
    connect(decode_enabled, &QCheckBox::toggled, this, guarded([this](bool on) { _set_decode_enabled(on); }));
    connect(decode_display, qOverload<int>(&QComboBox::currentIndexChanged), this,
            guarded([this](int index) { _set_decode_display(index); }));
    connect(decode_ignore, qOverload<int>(&QComboBox::currentIndexChanged), this,
            guarded([this](int index) { _set_decode_ignore(index); }));
    // The stretch gives this group the spare height of the left column, since the other groups in
    // it are added without one.
    left->addWidget(decode_box, 1);

    // -- Current QSO group.
    qso_box = new QGroupBox(ravelk::tr("ui.4c9989e8a8420e55"));
    // A child of the box but in none of its layouts, so it has to be placed by hand. Plain text
    // keeps markup in the string from being interpreted.
    worked_label = new QLabel(qso_box);
    worked_label->setTextFormat(Qt::PlainText);
    // On the title line just right of the title; shown while it has a text.
    worked_label->move(17 + qso_box->fontMetrics().horizontalAdvance(qso_box->title()) + 12, 0);
    worked_label->hide();
    auto *qso_grid = new QGridLayout(qso_box);
    qso_grid->setHorizontalSpacing(7);
    qso_grid->setVerticalSpacing(4);
    // Puts a title and its check boxes into row 0 of a column. The trailing stretch holds them at
    // the left, above the edit field in row 1.
    auto heading = [&](int column, const QString &title, std::initializer_list<QWidget *> extras) {
        auto *row = new QHBoxLayout;
        row->addWidget(plain_label(title));
        for (QWidget *extra : extras)
            row->addWidget(extra);
        row->addStretch(1);
        qso_grid->addLayout(row, 0, column);
    };
    auto_get = new QCheckBox(ravelk::tr("ui.47d8718ef73125e0"));
    auto_get->setChecked(prefs.auto_get_call);
    cq_only = new QCheckBox(ravelk::tr("ui.498452e22cda146b"));
    cq_only->setChecked(prefs.cq_only);
    sent_fixed = new QCheckBox(ravelk::tr("ui.d4b3f49cd2e4254f"));
    sent_fixed->setChecked(stored_qso.sent_fixed);
    heading(0, QStringLiteral("CALL"), {auto_get, cq_only});
    heading(1, QStringLiteral("RST-S"), {});
    heading(2, QStringLiteral("RST-R"), {});
    heading(3, QStringLiteral("SENT"), {sent_fixed});
    heading(4, QStringLiteral("RCVD"), {});
    q_call = new QLineEdit;
    q_call->setPlaceholderText(ravelk::tr("ui.25533bf82cf78b98"));
    // A second name for the same field, not a second widget: a change through either pointer is
    // seen through both.
    his_call = q_call;
    rst_s = new QLineEdit(QStringLiteral("599"));
    rst_r = new QLineEdit(QStringLiteral("599"));
    sent = new QLineEdit(stored_qso.sent);
    rcvd = new QLineEdit;
    int column = 0;
    // The order must match the headings above, as the column is counted up along the list: the
    // call goes to 0 and the received exchange to 4.
    for (QLineEdit *edit : {q_call, rst_s, rst_r, sent, rcvd})
        qso_grid->addWidget(edit, 1, column++);
    auto_log = new QCheckBox(ravelk::tr("ui.9460cb82ce484749"));
    auto_log->setToolTip(ravelk::tr("ui.39b930f3e1a79804"));
    auto_log->setChecked(prefs.auto_log);
    clear_on_frequency = new QCheckBox(ravelk::tr("ui.130890aef899a99a"));
    clear_on_frequency->setToolTip(ravelk::tr("ui.3c9b175ff547f20a"));
    clear_on_frequency->setChecked(prefs.clear_on_frequency);
    // Created without a parent; adding it to the entry row below gives it one. The date and time
    // members point at its inner fields, so they live no longer than this widget.
    q_datetime = new QSODatetime(nullptr, prefs.time_zone);
    q_date = q_datetime->date;
    q_time = q_datetime->time;
    log_button = new QPushButton(ravelk::tr("ui.811095cd075cb615"));
    log_button->setObjectName(QStringLiteral("logButton"));
    log_button->setToolTip(ravelk::tr("ui.3854c3670f519f9b"));
    // The row's own minimum must not hold the window wide (long texts in
    // some languages): the reflow below moves the date, time and log button
    // under the check boxes when both do not fit.
    qso_options = new QWidget;
    qso_options->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    qso_options_flow = new QGridLayout(qso_options);
    qso_options_flow->setContentsMargins(0, 0, 0, 0);
    qso_options_flow->setSpacing(6);
    qso_options_flow->setColumnStretch(0, 1);
    // The options are split into two blocks that move as units: the check boxes stay in the first
    // row, while the entry block goes beside or below them.
    qso_checks = new QWidget;
    auto *checks_row = new QHBoxLayout(qso_checks);
    checks_row->setContentsMargins(0, 0, 0, 0);
    checks_row->addWidget(auto_log);
    checks_row->addWidget(clear_on_frequency);
    qso_entry = new QWidget;
    auto *entry_row = new QHBoxLayout(qso_entry);
    entry_row->setContentsMargins(0, 0, 0, 0);
    entry_row->addWidget(q_datetime);
    entry_row->addWidget(log_button);
    qso_options_flow->addWidget(qso_checks, 0, 0, Qt::AlignLeft);
    qso_options_flow->addWidget(qso_entry, 0, 1, Qt::AlignRight);
    // Row 2 of the grid, across all five columns, so its content does not widen any single one of
    // them.
    qso_grid->addWidget(qso_options, 2, 0, 1, 5);
    qso_options->installEventFilter(this);
    connect(log_button, &QPushButton::clicked, this, guarded([this](bool) { _add_qso(); }));
    left->addWidget(qso_box);

    // -- Latest QSOs.
    latest_box = new FooterHintGroupBox(ravelk::tr("ui.df6b49184a0fd279"));
    auto *latest_layout = new QVBoxLayout(latest_box);
    // The deep bottom margin keeps the lower edge of this box free of the tables.
    latest_layout->setContentsMargins(9, 9, 9, 22);
    latest_panel = new QWidget;
    auto *tables = new QHBoxLayout(latest_panel);
    tables->setContentsMargins(0, 0, 0, 0);
    tables->setSpacing(14);
    // Both tables are built alike, with eight columns and no rows. Cells cannot be edited; a
    // double click on one opens the log window instead.
    auto make_table = [this]() {
        auto *table = new QTableWidget(0, 8);
        table->setHorizontalHeaderLabels({QStringLiteral("No."), ravelk::tr("ui.9d5b761d7a48a772"), QStringLiteral("BAND"),
                                          QStringLiteral("CALL"), QStringLiteral("RST-S"), QStringLiteral("SENT"),
                                          QStringLiteral("RST-R"), QStringLiteral("RCVD")});
        table->verticalHeader()->setVisible(false);
        table->verticalHeader()->setDefaultSectionSize(24);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // The height stays at the size hint while the width grows. With the minimum width at 0 the
        // two tables can shrink side by side and do not hold the window wide.
        table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        table->setMinimumWidth(0);
        table->setToolTip(ravelk::tr("ui.2484a596c240a475"));
        connect(table, &QTableWidget::cellDoubleClicked, this, guarded([this](int, int) { _show_qso_log(); }));
        return table;
    };
    latest_table = make_table();
    latest_right = make_table();
    tables->addWidget(latest_table, 1);
    tables->addWidget(latest_right, 1);
    latest_layout->addWidget(latest_panel);
    left->addWidget(latest_box);

    // -- Right column: station.
    station_box = new QGroupBox(ravelk::tr("ui.67a619a287140bfb"));
    auto *station_row = new QHBoxLayout(station_box);
    my_call = new QLineEdit;
    my_call->setPlaceholderText(ravelk::tr("ui.e9cb56c550b29e44"));
    set_call_button = new QPushButton(QStringLiteral("SET"));
    set_call_button->setToolTip(ravelk::tr("ui.840722efb8bcbc35"));
    station_row->addWidget(my_call, 1);
    station_row->addWidget(set_call_button);
    connect(set_call_button, &QPushButton::clicked, this, guarded([this](bool) { _set_my_call(); }));
    right->addWidget(station_box);

    offline_tx = new QCheckBox(ravelk::tr("ui.b04be363d9447b0f"));
    // Off at each start and set before the connection, so building the window does not call
    // _offline_tx_changed.
    offline_tx->setChecked(false);
    offline_tx->setToolTip(ravelk::tr("ui.a043ee5a4f246ddd"));
    connect(offline_tx, &QCheckBox::toggled, this, guarded([this](bool on) { _offline_tx_changed(on); }));
    right->addWidget(offline_tx);

    // -- Auto CQ.
    auto_cq_box = new QGroupBox(QStringLiteral("Auto CQ"));
    auto *cq_layout = new QVBoxLayout(auto_cq_box);
    cq_layout->setContentsMargins(8, 6, 8, 6);
    cq_layout->setSpacing(4);
    auto *cq_buttons = new QHBoxLayout;
    auto_cq_button = new QPushButton(ravelk::tr("ui.28ffff7f4f938b94"));
    auto_cq_button->setMinimumHeight(44);
    auto_cq_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto_cq_stop = new QPushButton(QStringLiteral("STOP"));
    auto_cq_stop->setObjectName(QStringLiteral("stopButton"));
    auto_cq_stop->setToolTip(ravelk::tr("ui.6f72e62fdf591705"));
    cq_buttons->addWidget(auto_cq_button, 1);
    cq_buttons->addWidget(auto_cq_stop);
    cq_layout->addLayout(cq_buttons);
    auto *cq_options = new QHBoxLayout;
    const AutoCqSettings auto_cq = AutoCqSettings::of(store->data);
    // The first number comes from a default-constructed AutoCqSettings, the second from the store,
    // so the field is given both the built-in value and the current one.
    cq_count = new NumberEdit(int(AutoCqSettings().count), int(auto_cq.count));
    cq_interval = new NumberEdit(int(AutoCqSettings().interval_seconds), int(auto_cq.interval_seconds));
    cq_interval->setToolTip(ravelk::tr("ui.ae55c90b64d1b323"));
    cq_options->addWidget(plain_label(ravelk::tr("ui.58957bfc5e983133")));
    cq_options->addWidget(cq_count);
    cq_options->addWidget(plain_label(ravelk::tr("ui.6da3e5c03ac7e66c")));
    cq_options->addStretch(1);
    cq_options->addWidget(plain_label(ravelk::tr("ui.4e3f4ca642258088")));
    cq_options->addWidget(cq_interval);
    cq_options->addWidget(plain_label(ravelk::tr("ui.9dcdc2b289b9d233")));
    cq_layout->addLayout(cq_options);
    connect(auto_cq_button, &QPushButton::clicked, this, guarded([this](bool) { _start_auto_cq(); }));
    // The same method as the Escape shortcut, so the button and the key stop in the same way.
    connect(auto_cq_stop, &QPushButton::clicked, this, guarded([this](bool) { _stop_tx(); }));
    right->addWidget(auto_cq_box);

    // -- TX MACRO.
    macro_box = new QGroupBox(QStringLiteral("TX MACRO"));
    macro_layout = new QGridLayout(macro_box);
    // Two columns of equal weight share the width, whatever the length of the texts in them. The
    // layout has to exist before _build_macro_buttons is called.
    macro_layout->setColumnStretch(0, 1);
    macro_layout->setColumnStretch(1, 1);
    macro_box->setMinimumWidth(280);
    _build_macro_buttons();
    // Takes the spare height of the right column, which keeps the manual group at the bottom.
    right->addWidget(macro_box, 1);

    // -- Manual TX.
    manual_box = new QGroupBox(ravelk::tr("ui.11247c6933c52001"));
    auto *manual_layout = new QVBoxLayout(manual_box);
    manual_tx = new QLineEdit;
    manual_tx->setPlaceholderText(ravelk::tr("ui.d4cdb5c5689d6325"));
    manual_layout->addWidget(manual_tx);
    auto *manual_buttons = new QHBoxLayout;
    direct_button = new QPushButton(ravelk::tr("ui.45e6f136524a9aa0"));
    direct_button->setToolTip(ravelk::tr("ui.3bc3ce01106e5489"));
    clear_button = new QPushButton(ravelk::tr("ui.df8b14c87ba1216c"));
    send_button = new QPushButton(QStringLiteral("1TX"));
    send_button->setToolTip(ravelk::tr("ui.2f53dcfb1e8a8e59"));
    manual_buttons->addWidget(direct_button);
    manual_buttons->addWidget(clear_button);
    manual_buttons->addWidget(send_button);
    manual_layout->addLayout(manual_buttons);
    connect(direct_button, &QPushButton::clicked, this, guarded([this](bool) { _open_direct(); }));
    connect(clear_button, &QPushButton::clicked, this, guarded([this](bool) { _clear_manual(); }));
    connect(send_button, &QPushButton::clicked, this, guarded([this](bool) { _manual_button(); }));
    right->addWidget(manual_box);

    // Connections made at the end of the build: the values above are in
    // place, so building saves nothing.
    for (QLineEdit *edit : {q_call, my_call, rst_s, rst_r, sent, rcvd})
        connect(edit, &QLineEdit::textChanged, this, guarded([this](const QString &) { _refresh_macros(); }));
    // The own call is left out here, though it is in the list above: changing it refreshes the
    // macros but is no edit of the QSO.
    for (QLineEdit *edit : {q_call, rst_s, rst_r, sent, rcvd})
        connect(edit, &QLineEdit::textChanged, this, guarded([this](const QString &) { _qso_edited(); }));
    connect(q_datetime, &QSODatetime::textChanged, this, guarded([this](const QString &) { _qso_edited(); }));
    // textEdited comes only from the user's typing, while textChanged also follows a setText() by
    // the program. This lets _his_call_edited tell a typed call from one filled in by code;
    // _call_changed sees both.
    connect(q_call, &QLineEdit::textEdited, this, guarded([this](const QString &t) { _his_call_edited(t); }));
    connect(q_call, &QLineEdit::textChanged, this, guarded([this](const QString &t) { _call_changed(t); }));
    // Connected after the stored exchange was put into the field, so restoring it does not write
    // it back.
    connect(sent, &QLineEdit::textChanged, this, guarded([this](const QString &) { _remember_qso_options(); }));
    connect(sent_fixed, &QCheckBox::toggled, this, guarded([this](bool) { _remember_qso_options(); }));
    // The four flag handlers change the store in memory and do not save. The two for automatic
    // call and automatic logging are written once more at shut-down.
    connect(auto_get, &QCheckBox::toggled, this, guarded([this](bool on) {
                UiPreferences::put_flag(store->data, UiPreferences::AUTO_GET_CALL, on);
            }));
    connect(cq_only, &QCheckBox::toggled, this,
            guarded([this](bool on) { UiPreferences::put_flag(store->data, UiPreferences::CQ_ONLY, on); }));
    connect(auto_log, &QCheckBox::toggled, this,
            guarded([this](bool on) { UiPreferences::put_flag(store->data, UiPreferences::AUTO_LOG, on); }));
    connect(clear_on_frequency, &QCheckBox::toggled, this, guarded([this](bool on) {
                UiPreferences::put_flag(store->data, UiPreferences::CLEAR_ON_FREQUENCY, on);
            }));
    // The numbers are taken over when editing ends, not at each key. The shut-down host calls the
    // same method again for an entry still being edited.
    connect(cq_count, &QLineEdit::editingFinished, this, guarded([this] { _remember_cq_options(); }));
    connect(cq_interval, &QLineEdit::editingFinished, this, guarded([this] { _remember_cq_options(); }));
    // The scope is created on its first use in _toggle_scope, which tests this pointer.
    scope_window = nullptr;

    _refresh_profile_buttons();
}

// Needs the tool buttons, so it has to run after _build_ui. It sets the sheet, then gives the five
// buttons one common size that fits the longest text.
void MainWindow::_apply_style()
{
    setStyleSheet(style_sheet());
    const std::vector<QPushButton *> tools = {control_button, scope_button, sub_button, ry_skimmer_button,
                                              ry_radar_button};
    // The hint is taken before the buttons get their own narrow padding and once more afterwards;
    // the wider of the two is the lower bound.
    int width = scope_button->sizeHint().width();
    for (QPushButton *button : tools) {
        button->setStyleSheet(QStringLiteral("QPushButton { padding:2px; font-weight:700; }"));
        // Makes the style sheet's bold font take effect now. Otherwise the metrics below could
        // still measure the former, narrower font and long texts would be cut.
        button->ensurePolished();
    }
    width = std::max(width, scope_button->sizeHint().width());
    // Each text gets 12 pixels beyond its own width. With hints of 96 and 92 and texts of 80 and
    // 104 pixels, the common width becomes 116.
    for (QPushButton *button : tools)
        width = std::max(width, QFontMetrics(button->font()).horizontalAdvance(button->text()) + 12);
    for (QPushButton *button : tools)
        button->setFixedSize(width, 22);
}

// ---- shortcuts --------------------------------------------------------------

void MainWindow::_setup_shortcuts()
{
    // Makes one shortcut and keeps it in the list. The context decides where the key works: a
    // window shortcut needs the main window to be active, an application shortcut also works from
    // the program's other windows.
    auto add = [this](const QKeySequence &keys, Qt::ShortcutContext context, bool repeat, std::function<void()> action) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(context);
        shortcut->setAutoRepeat(repeat);
        connect(shortcut, &QShortcut::activated, this, guarded([action = std::move(action)] { action(); }));
        shortcuts.push_back(shortcut);
    };
    // The key codes follow each other, so index 0 is F1 and index 8 is F9. The index is captured
    // by value, since the loop variable is gone when the key is pressed.
    for (int i = 0; i < 9; ++i)
        add(QKeySequence(Qt::Key_F1 + i), Qt::WindowShortcut, true, [this, i] { _send_macro(i); });
    add(QKeySequence(Qt::Key_Escape), Qt::WindowShortcut, true, [this] { _stop_tx(); });
    // No auto-repeat for the toggles: a key held down would switch back and forth as long as it
    // repeats. Both combinations do the same.
    add(QKeySequence(Qt::CTRL | Qt::Key_F12), Qt::ApplicationShortcut, false, [this] { _toggle_direct(); });
    add(QKeySequence(Qt::SHIFT | Qt::Key_F12), Qt::ApplicationShortcut, false, [this] { _toggle_direct(); });
    // Application-wide, so that F11 and F12 are also handled while another window of the program
    // has the focus. The number tells _direct_key which key it was.
    add(QKeySequence(Qt::Key_F11), Qt::ApplicationShortcut, false, [this] { _direct_key(11); });
    add(QKeySequence(Qt::Key_F12), Qt::ApplicationShortcut, false, [this] { _direct_key(12); });
}

// ---- reflow -----------------------------------------------------------------

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Resizes of the four watched widgets just queue a reflow. Rearranging the layout inside the
    // resize it depends on could set off further resizes while this one is being handled. The
    // event is then passed on and not swallowed.
    if (event->type() == QEvent::Resize && (watched == spectrum_box || watched == header_widget ||
                                            watched == main_viewport || watched == qso_options))
        _queue_toolbar_reflow();
    return QMainWindow::eventFilter(watched, event);
}

// Merges a burst of resizes into one reflow: the first sets the flag and starts a zero timer, the
// others return until the timer has run.
void MainWindow::_queue_toolbar_reflow()
{
    if (toolbar_reflow_queued)
        return;
    toolbar_reflow_queued = true;
    QTimer::singleShot(0, this, guarded([this] {
                           // Cleared before the reflow, so that a resize caused by the reflow
                           // itself can queue another pass. Cleared afterwards, such a request
                           // would be lost.
                           toolbar_reflow_queued = false;
                           _reflow_toolbar();
                       }));
}

// Fits the header, the tone row and the QSO options to the current width. Each optional block goes
// beside its partner when both fit, or into a row of its own below. The decision depends on size
// hints and the width alone, so running it again with the same sizes gives the same arrangement.
void MainWindow::_reflow_toolbar()
{
    // A resize can arrive before _build_ui has made these widgets.
    if (!header_widget || !main_viewport)
        return;
    // The 20 pixels are the left and right margins of the root layout, 10 each. A viewport of 1000
    // gives a header of 980; one of 150 would give 130 and is raised to 200.
    const int header_width = std::max(200, main_viewport->width() - 20);
    header_widget->setFixedWidth(header_width);
    // What the profile buttons and the 12 pixels of header spacing leave over: with a header of
    // 980 and buttons of 220 the flow gets 748.
    const int flow_width = std::max(100, header_width - profile_widget->sizeHint().width() - 12);
    header_left->setMaximumWidth(flow_width);
    header_flow->reflow(flow_width);

    // The 16 pixels are the side margins of the spectrum layout, 8 on each side.
    const int available = std::max(100, spectrum_box->contentsRect().width() - 16);
    // With blocks of 300 and 330 pixels and a spacing of 6, both need 636: they share a line at
    // 640 available and are split at 620. An exact fit still counts as one line.
    const bool wide = tone_info->sizeHint().width() + rx_gain_controls->sizeHint().width() +
                          tone_flow->horizontalSpacing() <=
                      available;
    // Taken out of its present cell first, because the new one may be in another row. The widget
    // keeps its parent and its state.
    tone_flow->removeWidget(rx_gain_controls);
    if (wide)
        tone_flow->addWidget(rx_gain_controls, 0, 1, Qt::AlignRight);
    else
        tone_flow->addWidget(rx_gain_controls, 1, 0, 1, 2, Qt::AlignRight);

    // The same rule for the date, time and log button. The width can be taken from the widget
    // itself, since its horizontal policy ignores the contents and it therefore follows the
    // window. On a split the block spans both columns of row 1.
    if (qso_options) {
        const bool one_line = qso_checks->sizeHint().width() + qso_entry->sizeHint().width() +
                                  qso_options_flow->horizontalSpacing() <=
                              qso_options->width();
        qso_options_flow->removeWidget(qso_entry);
        if (one_line)
            qso_options_flow->addWidget(qso_entry, 0, 1, Qt::AlignRight);
        else
            qso_options_flow->addWidget(qso_entry, 1, 0, 1, 2, Qt::AlignRight);
    }
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // This override is called by Qt directly and not through guarded(), so it catches everything
    // itself: an exception must not pass through Qt's event delivery.
    try {
        _place_profile_buttons();
        // Done at once for the new size and queued for a second pass, because the inner layouts
        // may settle only after this event; the widths measured now can still be the former ones.
        _reflow_toolbar();
        _queue_toolbar_reflow();
        // Null until _build_ui has reached the macro group, so earlier resizes skip the refreshes.
        // The two are queued separately, and an error in the first does not keep the second from
        // running.
        if (macro_layout) {
            QTimer::singleShot(0, this, guarded([this] { _refresh_macros(); }));
            QTimer::singleShot(0, this, guarded([this] { _refresh_latest_qsos(); }));
        }
    } catch (...) {
        diagnostics::report_unhandled(std::current_exception());
    }
}

// ---- view options, language, log files -------------------------------------

std::function<bool(const QUrl &)> &MainWindow::url_opener()
{
    // Created on the first call and returned by reference, so a caller can put another function in
    // its place; _open_path then uses that one instead of the desktop service.
    static std::function<bool(const QUrl &)> opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return opener;
}

// Opens a file or folder with the desktop's own program and first makes sure that there is
// something to open. The parent folder is created, and a missing path with a suffix becomes an
// empty file. A missing path without a suffix is taken for a folder and is not created itself: for
// "logs/data" just "logs" is made.
void MainWindow::_open_path(const QString &path)
{
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    // The test for existence is what protects the contents, since opening with WriteOnly empties a
    // file that is already there.
    if (!info.exists() && !info.suffix().isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.close();
    }
    (void)url_opener()(QUrl::fromLocalFile(info.absoluteFilePath()));
}

void MainWindow::_refresh_log_menu()
{
    transcript_action->setText(ravelk::tr("ui.f6dd360e65c45ab1"));
    adif_action->setText(ravelk::tr("ui.f9c58d8d1e56415d"));
}

// Sets the marks of the four groups from the store. It runs once while the menu is built and each
// time it opens.
void MainWindow::_sync_view_checks()
{
    const auto check = [](QActionGroup *group, const QVariant &value) {
        // All marks are cleared first, so a stored value without an entry, such as a width of
        // 1500, leaves the group with none instead of showing the former choice.
        for (QAction *action : group->actions())
            action->setChecked(false);
        for (QAction *action : group->actions())
            if (action->data() == value) {
                // Does not emit triggered, so showing the setting does not store it again.
                action->setChecked(true);
                return;
            }
    };
    const auto entry = [](std::optional<std::int64_t> stored) -> QVariant {
        // A stored value that is no whole number matches no entry.
        return stored ? QVariant(int(*stored)) : QVariant();
    };
    const UiPreferences prefs = UiPreferences::of(store->data);
    check(width_group, entry(ToneSettings::of(store->data).spectrum_width_whole));
    check(font_group, entry(prefs.rx_card_font_size_whole));
    check(latest_group, entry(prefs.latest_qso_count_whole));
    check(time_group, prefs.time_zone);
}

void MainWindow::_open_log_dir()
{
    _open_path(paths.logdata);
}

void MainWindow::_open_transcript()
{
    // ensure_file() supplies the path that is then opened.
    _open_path(transcript->ensure_file());
}

void MainWindow::_open_adif()
{
    _take_preloaded_qsos();
    _open_path(adif->ensure_file());
}

void MainWindow::_set_spectrum_width(int width_hz)
{
    // Store, save, then show. If save() throws, the last step is skipped: the spectrum keeps its
    // former width while the store in memory holds the new one.
    ToneSettings::store_spectrum_width(store->data, width_hz);
    store->save();
    spectrum->set_width(width_hz);
}

void MainWindow::_set_card_font(int size)
{
    UiPreferences::put_whole(store->data, UiPreferences::RX_CARD_FONT_SIZE, size);
    store->save();
    // The size is stored and confirmed in the status bar; no card is changed here.
    statusBar()->showMessage(ravelk::tr("ui.1ca0a5670d2c12b4"), 2500);
}

void MainWindow::_set_latest_count(int count)
{
    UiPreferences::put_whole(store->data, UiPreferences::LATEST_QSO_COUNT, count);
    store->save();
    // Read back from the store by the refresh, so the count has to be written first.
    _refresh_latest_qsos();
}

void MainWindow::_set_language(const QString &code)
{
    // Stores the code and tells the user. The texts of the menus and controls were looked up when
    // they were built, and nothing here builds them again.
    UiPreferences::put_text(store->data, UiPreferences::LANGUAGE, code);
    store->save();
    prompts().information(this, QStringLiteral("Language"), ravelk::tr("ui.368e4a189cda2aa6"));
}

// ---- tool windows -------------------------------------------------------------

void MainWindow::_toggle_scope(bool visible)
{
    // Hiding keeps the window object for the next use. Its place is read before hide(), while it
    // is still on the screen.
    if (!visible) {
        if (scope_window) {
            store_place(store->data, WindowPlace::Scope, window_state::save_window(scope_window));
            scope_window->hide();
        }
        return;
    }
    if (!scope_window) {
        // Created on first use with a reference to the audio engine, so the engine has to exist by
        // then. The callback lets the scope window have its place stored without knowing the
        // store.
        scope_window = new CrossScopeWindow(*audio, this, [this](QWidget *window) {
            store_place(store->data, WindowPlace::Scope, window_state::save_window(window));
        });
        // When the user closes the scope, the button is unchecked. Its toggled signal leads back
        // here with false, which stores the place and hides the window, so button and window stay
        // in step.
        connect(scope_window, &CrossScopeWindow::finished, this, [this] {
            if (scope_button)
                scope_button->setChecked(false);
        });
    }
    // Null when no place was stored; an empty Json is passed on in that case. The place is applied
    // at each showing, before show(), so the window does not appear somewhere else first.
    const Json *saved = stored_place(store->data, WindowPlace::Scope);
    window_state::place_tool_window(scope_window, this, QSize(330, 365), QSize(260, 280), saved ? *saved : Json());
    scope_window->show();
    // A window that is already visible may lie behind others, so showing it alone would not bring
    // it forward.
    scope_window->raise();
    scope_window->activateWindow();
}

void MainWindow::_show_ry_skimmer()
{
    ry_host->show_skimmer_window();
}

} // namespace ravelk
