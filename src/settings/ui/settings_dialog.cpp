/*
 * Shows the station profiles as outer tabs and fills the shown one with inner pages built from
 * model.working. Edits stay in the widgets until _capture_profile folds them into the model, and
 * _save then checks the model, writes it to the host's store and closes. The audio saves write
 * their own parts to the store at once and roll back if the save fails. The three test objects
 * outlive the pages, so their callbacks reach the current page through member pointers. A test
 * transmission needs a verified connection whose record still equals the radio values on screen.
 */
#include "settings/ui/settings_dialog.h"

#include "core/config.h"
#include "core/settings_value.h"
#include "core/station_settings.h"
#include "core/diagnostics.h"
#include "core/error_text.h"
#include "core/i18n.h"
#include "core/ui/prompts.h"
#include "core/ui/questions.h"
#include "logbook/parser.h"
#include "modem/alc_display.h"
#include "modem/audio_engine.h"
#include "modem/rx_level.h"
#include "modem/tx_level.h"
#include "modem/ui/secondary_audio_dialog.h"
#include "rig/fsk_models.h"
#include "rig/radio.h"
#include "settings/connection_test.h"
#include "settings/fsk_help.h"
#include "settings/fsk_notice.h"
#include "settings/ptt_hold_test.h"
#include "settings/radio_rules.h"
#include "settings/save_checks.h"
#include "settings/settings_host.h"
#include "settings/test_transmission.h"
#include "settings/ui/advanced_page.h"
#include "settings/ui/audio_pages.h"
#include "settings/ui/external_page.h"
#include "settings/ui/fsk_page.h"
#include "settings/ui/general_page.h"
#include "settings/ui/port_box.h"
#include "settings/ui/profile_audio_notice.h"
#include "settings/ui/radio_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace ravelk::settings {


namespace {

const QColor CURRENT_TAB(0xc6, 0x67, 0x0b);
const QColor OTHER_TAB(0x60, 0x4b, 0x37);

// The page starts empty but must already have a layout, because rebuild_inner_tabs adds the inner
// tabs through page->layout().
QWidget *profile_page(QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 2, 0, 0);
    return page;
}

// The scroll area takes ownership of the page, and addTab then takes the area, so deleting the
// inner tab widget deletes the pages as well.
QWidget *scrolled(QWidget *page)
{
    auto *area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(page);
    return area;
}

// Updates an object section with another object's keys (kept in place).
void merge_into(Json &section, const Json &values)
{
    // A section that is not an object, such as null, is replaced by an empty one and its old
    // content is dropped.
    if (!section.is_object())
        section = Json::object();
    // The merge goes one level deep: {a:1, b:2} updated with {b:3} becomes {a:1, b:3}, while a
    // nested object under a given key is replaced whole.
    for (auto it = values.begin(); it != values.end(); ++it)
        section[it.key()] = *it;
}

} // namespace

// The test objects are created before the first rebuild_inner_tabs because that build already
// writes tx_test->alc_onset and may call test->adopt. Their signals are connected only afterwards,
// in wire_tests.
SettingsDialog::SettingsDialog(SettingsHost &host, QWidget *parent, DeviceLister lister)
    : QDialog(parent), model(host.store().data), host_(host), lister_(std::move(lister))
{
    // Callers may pass their own device lister; without one the audio engine's list is used.
    if (!lister_)
        lister_ = [](const QString &kind) { return AudioEngine::devices(kind); };
    // With message box prompts the question carries the two given button captions. Another prompts
    // implementation gets a plain yes/no question and the captions are not used.
    ask = [this](const QString &title, const QString &text, const QString &yes_key, const QString &no_key) {
        if (dynamic_cast<MessageBoxPrompts *>(&prompts()))
            return ask_question(this, title, text, yes_key, no_key) == QMessageBox::Yes;
        return prompts().question(this, title, text, false);
    };
    // Replaceable like ask. The default blocks until the dialog closes, which lets
    // _open_secondary_audio own the dialog in a local pointer.
    run_secondary = [](SecondaryAudioDialog &dialog) { dialog.exec(); };
    run_audio_notice = [](ProfileAudioNotice &notice) {
        // Headless runs (no one to click) leave the notice closed.
        if (dynamic_cast<MessageBoxPrompts *>(&prompts()))
            notice.exec();
    };

    // Tests of the radio, the line and the transmitter.
    ConnectionTest::Host test_host;
    // These callbacks ask the host when they are called, so the connection test sees the present
    // state and not a copy from construction time.
    test_host.main_connected = [this] { return host_.connected(); };
    test_host.main_connecting = [this] { return host_.connecting(); };
    test_host.main_controller = [this] { return host_.controller(); };
    test_host.stored_radio = [this] {
        return host_.store().data.value(RadioSettings::SECTION, Json::object());
    };
    // tx_test is created after the connection test that holds this callback, hence the null check.
    test_host.tx_testing = [this] { return tx_test && tx_test->testing; };
    test_host.engine_transmitting = [this] {
        auto engine = host_.engine();
        return engine && engine->tx_active.load();
    };
    // The returned function holds its own shared_ptr to the engine and does not touch the dialog,
    // so it can outlast both the dialog and the host's reference. It waits in at most 60 rounds of
    // wait_tx(0.5), a total of 30 in that argument's unit, and does nothing without an engine.
    test_host.engine_waiter = [this]() -> std::function<void()> {
        std::shared_ptr<AudioEngine> engine = host_.engine();
        return [engine] {
            for (int i = 0; engine && engine->tx_active.load() && i < 60; ++i)
                engine->wait_tx(0.5);
        };
    };
    test_host.visible = [this] { return isVisible(); };
    test = new ConnectionTest(std::move(test_host), this);
    hold_test = new PttHoldTest(this);
    tx_test = new TestTransmission(this);

    setWindowTitle(ravelk::tr("ui.e5c2ff2ea7d4fb50"));
    resize(820, 850);
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(ravelk::tr("ui.d75c3ae48c5ec3ce"), this);
    intro->setWordWrap(true);
    intro->setObjectName(QStringLiteral("helpText"));
    layout->addWidget(intro);
    profile_tabs = new QTabWidget(this);
    layout->addWidget(profile_tabs, 1);
    // Every profile gets an empty outer page here; only the shown one is filled with inner tabs.
    for (int i = 0; i < model.count(); ++i)
        profile_tabs->addTab(profile_page(profile_tabs), model.name(i));
    add_button = new QPushButton(ravelk::tr("ui.a0d9f4ff64b05071"), profile_tabs);
    add_button->setMinimumHeight(28);
    profile_tabs->setCornerWidget(add_button, Qt::TopRightCorner);
    connect(add_button, &QPushButton::clicked, this, [this] { _add_profile(); });

    // The index is set and the inner pages are built before currentChanged is connected, so the
    // handler cannot run while the pages it reads do not exist.
    profile_tabs->setCurrentIndex(model.profile_index);
    rebuild_inner_tabs();
    connect(profile_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        _profile_changed(index);
        colour_tabs();
    });
    colour_tabs();

    auto *bottom = new QHBoxLayout;
    delete_button = new QPushButton(ravelk::tr("ui.49cee7d28b4f3090"), this);
    secondary_button = new QPushButton(ravelk::tr("ui.acd8e57f9bb73955"), this);
    auto *box = new QDialogButtonBox(this);
    save_button = box->addButton(ravelk::tr("ui.a3030bf8f16dc63c"), QDialogButtonBox::AcceptRole);
    cancel_button = box->addButton(ravelk::tr("ui.bca84ea5c65fee0e"), QDialogButtonBox::RejectRole);
    bottom->addWidget(delete_button);
    bottom->addStretch(1);
    bottom->addWidget(secondary_button);
    bottom->addWidget(box);
    layout->addLayout(bottom);
    // rebuild_inner_tabs has already made this call, but the secondary audio button did not exist
    // then. This second call sets its first visibility.
    inner_tab_changed();
    connect(delete_button, &QPushButton::clicked, this, [this] { _delete_profile(); });
    connect(secondary_button, &QPushButton::clicked, this, [this] { _open_secondary_audio(); });
    connect(save_button, &QPushButton::clicked, this, [this] { _save(); });
    connect(cancel_button, &QPushButton::clicked, this, [this] { reject(); });

    wire_tests();
    level_timer = new QTimer(this);
    // Ten ticks a second drive the level meter and also re-evaluate whether the test transmission
    // button may be used.
    level_timer->setInterval(100);
    connect(level_timer, &QTimer::timeout, this, [this] { _refresh_rx_meter(); });
    level_timer->start();
}

SettingsDialog::~SettingsDialog() = default;

// Returns a copy, so the model works from a snapshot when it shows or removes a profile.
Json SettingsDialog::store_data() const
{
    return host_.store().data;
}

// Runs once per dialog, while the pages are replaced on each rebuild. The handlers therefore look
// up radio, audio_out and external when a signal arrives instead of capturing page pointers.
void SettingsDialog::wire_tests()
{
    connect(test, &ConnectionTest::status, this, [this](const QString &text) {
        if (radio)
            radio->test_note->setText(text);
    });
    connect(test, &ConnectionTest::warning, this,
            [this](const QString &title, const QString &text) { prompts().warning(this, title, text); });
    connect(test, &ConnectionTest::information, this,
            [this](const QString &title, const QString &text) { prompts().information(this, title, text); });
    connect(test, &ConnectionTest::running, this, [this](bool running) {
        if (!radio)
            return;
        radio->test_button->setEnabled(!running);
        radio->test_button->setText(running ? ravelk::tr("ui.c1083127083f08e6") : ravelk::tr("ui.3ee76ae7045f1ff8"));
    });
    connect(test, &ConnectionTest::test_tx_enabled, this, [this](bool enabled) {
        if (audio_out)
            audio_out->test_tx_button->setEnabled(enabled);
    });
    // The test's permission is not enough: the button also needs the shown profile to be the
    // active one, as _connect_saved turns down the others.
    connect(test, &ConnectionTest::radio_connect_enabled, this, [this](bool enabled) {
        if (radio)
            radio->connect_button->setEnabled(enabled && shown_is_active());
    });
    // Both ALC values belong to the earlier setup and are dropped together. The display is redrawn
    // only outside FSK, since in FSK mode the audio output page is hidden.
    connect(test, &ConnectionTest::alc_reset, this, [this] {
        tx_test->alc_onset.reset();
        tx_test->alc_value.reset();
        if (audio_out && !model.shown_uses_fsk())
            audio_out->show_alc(std::nullopt, 0, std::nullopt);
    });
    connect(hold_test, &PttHoldTest::status, this, [this](const QString &text) {
        if (external)
            external->test_status->setText(text);
    });

    // The gain is a fraction here and a percentage for the test, so 0.35 is passed as 35.
    tx_test->gain_percent = [this] { return audio_out ? audio_out->gain() * 100 : 0.0; };
    // Computed from the radio values and output device on screen at the moment of the call, so
    // unsaved edits to either are taken into account.
    tx_test->current_signature = [this] {
        const Json device = audio_out ? DeviceBox::current(audio_out->audio_out) : Json(AudioSettings::UNSET);
        return signature(_radio_values(), &device);
    };
    tx_test->on_count = [this](const QString &text) {
        if (audio_out)
            audio_out->test_count_label->setText(text);
    };
    tx_test->on_alc = [this](std::optional<double> value) {
        if (audio_out)
            audio_out->show_alc(value, audio_out->gain() * 100, tx_test->alc_onset);
    };
    // The calibration goes into the working copy only. It reaches the store later, through
    // _save_audio_out or _save.
    tx_test->on_calibration = [this](const Json &calibration) {
        AudioSettings::store_alc_calibration(model.working[AudioSettings::SECTION], calibration);
    };
    tx_test->on_end = [this](bool ok, const QString &note) { test_tx_ended(ok, note); };
}

// ---- inner tabs ---------------------------------------------------------------

void SettingsDialog::rebuild_inner_tabs()
{
    // Throws away the inner pages and builds new ones from model.working. Edits that were not
    // captured are lost, so callers run _capture_profile first unless the profile itself is being
    // deleted.
    QWidget *page = profile_tabs->widget(model.profile_index);
    // In FSK mode the audio output page is no tab but a hidden child of the inner tab widget, so
    // its pointer has to be cleared along with that widget.
    if (audio_out_hidden_) {
        audio_out_hidden_->deleteLater();
        audio_out_hidden_ = nullptr;
    }
    if (tabs) {
        // Detaching takes the old tabs out of the page layout at once, while deletion waits for
        // the event loop. The rebuild can be started by a button inside these tabs, as with
        // _switch_fsk, and that button must survive its own click handler.
        tabs->hide();
        tabs->setParent(nullptr);
        tabs->deleteLater();
        tabs = nullptr;
    }
    // Stays null unless the profile uses FSK; other methods take a null fsk_page to mean that
    // there is no FSK form to read.
    fsk_page = nullptr;
    tabs = new QTabWidget(page);
    page->layout()->addWidget(tabs);
    const bool fsk = model.shown_uses_fsk();
    const Json &w = model.working;

    general = new GeneralPage;
    general->load(model.name(model.profile_index), w);
    tabs->addTab(scrolled(general), ravelk::tr("ui.a37d92500512aa67"));

    radio = new RadioPage;
    radio->working_data_mode = ToneSettings::of(w).data_mode;
    radio->working_fsk_mode = FskSettings::of(w).mode;
    radio->load(w.value(RadioSettings::SECTION, Json::object()), fsk);
    tabs->addTab(scrolled(radio), ravelk::tr("ui.45bf10f170732eed"));

    audio_in = new AudioInPage(lister_);
    audio_in->load(w.value(AudioSettings::SECTION, Json::object()));
    tabs->addTab(scrolled(audio_in), QStringLiteral("Audio IN"));

    // Needs radio and audio_in, whose model and listing error it reads. It adds exactly one tab in
    // either mode, so the tabs that follow keep their positions.
    build_audio_out_or_fsk();

    external = new ExternalPage;
    external->load(w.value(ExternalControlSettings::SECTION, Json::object()));
    tabs->addTab(scrolled(external), ravelk::tr("ui.c66e3b1994a02069"));

    advanced = new AdvancedPage;
    // The offered FSK modes depend on the model chosen on the radio page, so that page has to be
    // loaded first.
    const QString model_key = radio->model();
    advanced->load(w.value(ToneSettings::SECTION, Json::object()), fsk, fsk_models::modes_for(model_key),
                   FskSettings::of(w).mode);
    tabs->addTab(scrolled(advanced), fsk ? ravelk::tr("fsk.advanced") : ravelk::tr("ui.9652fd780df9e978"));
    // The caption needs the data mode from the advanced page, which did not exist when the radio
    // page was loaded. It is refreshed as soon as the callback is in place.
    radio->data_mode_text = [this] { return data_mode_text(); };
    radio->refresh_caption();

    // Chosen before currentChanged is connected, so the handler does not run for it; the explicit
    // inner_tab_changed at the end does that work.
    tabs->setCurrentIndex(GeneralTab);
    connect(tabs, &QTabWidget::currentChanged, this, [this] { inner_tab_changed(); });
    colour_tabs();

    // Wiring of the controls.
    connect(radio, &RadioPage::controls_changed, this, [this] { controls_changed(); });
    connect(radio, &RadioPage::model_changed, this, [this] {
        refresh_fsk_model_notice();
        refresh_fsk_help();
    });
    connect(radio->ptt, &QComboBox::currentIndexChanged, this, [this] { refresh_fsk_help(); });
    // The data mode sits on the advanced page but shows in the radio page's caption, so a change
    // there has to refresh the caption as well as the test state.
    connect(advanced->data_mode, &QComboBox::currentTextChanged, this, [this] {
        radio->refresh_caption();
        controls_changed();
    });
    connect(radio->test_button, &QPushButton::clicked, this, [this] { _test_radio(); });
    connect(radio->connect_button, &QPushButton::clicked, this, [this] { _connect_saved(); });
    connect(radio->fsk_switch, &QPushButton::clicked, this, [this] { _switch_fsk(); });
    connect(audio_in->save_button, &QPushButton::clicked, this, [this] { _save_audio_in(); });
    connect(audio_in->rx_gain, &QSlider::valueChanged, this, [this](int v) { rx_gain_changed(v); });
    // audio_out exists in both modes, so these connections need no mode check. In FSK mode the
    // test button is the same object, placed on the FSK page.
    connect(audio_out->tx_gain, &QSlider::valueChanged, this, [this](int v) { tx_gain_changed(v); });
    connect(audio_out->save_button, &QPushButton::clicked, this, [this] { _save_audio_out(); });
    connect(audio_out->connect_button, &QPushButton::clicked, this, [this] { _test_radio(); });
    connect(audio_out->test_tx_button, &QPushButton::clicked, this, [this] { _toggle_test_tx(); });
    connect(audio_out->rebind_button, &QPushButton::clicked, this, [this] {
        if (audio_out->rebind())
            audio_out->tx_test_note->setText(ravelk::tr("ui.e8acf2e95aa01f7f"));
    });
    connect(external, &ExternalPage::hold_test_interrupted, this, [this] { _stop_external_test(); });
    // Pressed and released are used instead of clicked because the hold test lasts as long as the
    // button is held down.
    connect(external->test_button, &QPushButton::pressed, this, [this] { _start_external_test(); });
    connect(external->test_button, &QPushButton::released, this, [this] { _stop_external_test(); });
    refresh_fsk_model_notice();
    refresh_fsk_help();

    // A profile that is not active keeps Connect disabled, in line with the early return in
    // _connect_saved.
    if (shown_is_active()) {
        radio->connect_button->setToolTip(QString());
        test->adopt(_radio_values());
    } else {
        radio->connect_button->setEnabled(false);
        radio->connect_button->setToolTip(ravelk::tr("ui.4d2025f57bff3bbe"));
    }
    // The new tabs start on General: the bottom row follows.
    inner_tab_changed();
}

// Builds the audio output page in both modes, because other methods read its device, gain and test
// controls through audio_out without a null check. In FSK mode the page is a hidden child of the
// tabs and the FSK page takes its place in the tab bar.
void SettingsDialog::build_audio_out_or_fsk()
{
    const Json audio = model.working.value(AudioSettings::SECTION, Json::object());
    audio_out = new AudioOutPage(lister_);
    audio_out->load(audio, audio_in->listing_error);
    // Set again on each rebuild, so the onset of the profile shown before is not carried over to
    // this one.
    tx_test->alc_onset =
        calibration_onset(audio, model.working.value(RadioSettings::SECTION, Json::object()));
    if (!model.shown_uses_fsk()) {
        tabs->addTab(scrolled(audio_out), QStringLiteral("Audio OUT"));
        return;
    }
    audio_out_hidden_ = audio_out;
    audio_out->setParent(tabs);
    audio_out->hide();
    fsk_page = new FskPage;
    fsk_page->load(model.working.value(FskSettings::SECTION, Json::object()),
                   fsk_models::USB_KEYING.count(radio->model()) > 0);
    audio_out->test_tx_button->setText(ravelk::tr("fsk.test"));
    // The test row and its note move to the visible FSK page, while the handlers go on reaching
    // them through audio_out.
    fsk_page->adopt_test_row(audio_out->test_row, audio_out->tx_test_note);
    connect(fsk_page, &FskPage::help_inputs_changed, this, [this] { refresh_fsk_help(); });
    tabs->addTab(scrolled(fsk_page), ravelk::tr("fsk.output"));
}

QString SettingsDialog::data_mode_text() const
{
    return advanced ? advanced->data_mode->currentText() : QString();
}

// Recolours every tab of both levels, because a change affects the tab left as well as the tab
// entered. A tab widget that does not exist is skipped.
void SettingsDialog::colour_tabs()
{
    for (QTabWidget *w : {profile_tabs, tabs}) {
        if (!w)
            continue;
        for (int i = 0; i < w->count(); ++i)
            w->tabBar()->setTabTextColor(i, i == w->currentIndex() ? CURRENT_TAB : OTHER_TAB);
    }
}

// Leaving a tab ends a running hold test, as its button is then out of sight.
void SettingsDialog::inner_tab_changed()
{
    colour_tabs();
    _stop_external_test();
    // The tab is recognised by its text and not its position, since an FSK profile has the FSK
    // page at that position. The text must stay equal to the one given in build_audio_out_or_fsk.
    if (secondary_button)
        secondary_button->setVisible(tabs && tabs->tabText(tabs->currentIndex()) == QLatin1String("Audio OUT"));
}

// Withdraws the test transmission as soon as the form differs from the verified record. For
// example, choosing another port disables the button; choosing the old one again lets
// _refresh_rx_meter enable it on a later tick if the controller is still connected.
void SettingsDialog::controls_changed()
{
    // During a test the same button stops the transmission, so it must not be disabled here.
    if (tx_test->testing)
        return;
    const Json record = _radio_values();
    if (!test->verified || *test->verified != record) {
        audio_out->test_tx_button->setEnabled(false);
        // The note is changed only if a verified setup existed; without one there is nothing that
        // has become outdated.
        if (test->verified)
            audio_out->tx_test_note->setText(ravelk::tr("ui.1917f6d1076ed413"));
    }
}

// ---- values -----------------------------------------------------------------

Json SettingsDialog::_fsk_values() const
{
    // Without an FSK form the section is returned as it stands, so the FSK settings of a profile
    // survive while it uses the other method.
    const Json working = model.working.value(FskSettings::SECTION, Json::object());
    if (!model.shown_uses_fsk() || !fsk_page)
        return working;
    return fsk_page->values(working, data_mode_text());
}

// Combines the working section with the form and the FSK mode without changing the model. The
// result is the record compared with test->verified, so the tests and the save checks see what is
// on screen.
Json SettingsDialog::_radio_values() const
{
    const bool fsk = model.shown_uses_fsk();
    return radio_values(model.working.value(RadioSettings::SECTION, Json::object()), radio->form(), fsk,
                        FskSettings::from_json(_fsk_values()).mode);
}

Json SettingsDialog::_external_values() const
{
    return external->values();
}

// Has to be asked before _capture_profile, which copies the form into model.working and so removes
// the difference being looked for.
bool SettingsDialog::basic_call_changed() const
{
    return general && general->call_changed(model.working);
}

// ---- commit and profiles -------------------------------------------------------

bool SettingsDialog::check_typed_ports()
{
    // One port field to check: used tells whether the current setup needs it, and tab is where the
    // user is taken if it is wrong.
    struct Box {
        QComboBox *box;
        bool used;
        int tab;
        QString title;
    };
    // The port of a manual radio, of disabled external control or of a missing FSK page is not
    // checked, so leftover text in an unused field does not block saving.
    const Box boxes[] = {
        {radio->com, !is_manual(radio->model()), RadioTab, ravelk::tr("ui.45bf10f170732eed")},
        {external->port, external->enabled->isChecked(), ExternalTab, ravelk::tr("ui.c66e3b1994a02069")},
        {fsk_page ? fsk_page->port : nullptr, fsk_page != nullptr, AudioOutTab, ravelk::tr("fsk.title")},
    };
    for (const Box &b : boxes) {
        if (!b.box || !b.used)
            continue;
        // Only a port typed by hand is examined. No typed value, empty text and AUTO in any letter
        // case, such as "auto", pass without a check.
        const std::optional<QString> typed = typed_port(b.box);
        if (!typed || typed->isEmpty() || typed->compare(QLatin1String("AUTO"), Qt::CaseInsensitive) == 0)
            continue;
        if (const std::optional<QString> problem = typed_port_problem(*typed)) {
            show_problem(-1, b.tab, b.title, *problem);
            return false;
        }
    }
    return true;
}

// Returns the message to show if the secondary output is enabled on the same device as the
// primary, or nothing if they can coexist.
std::optional<QString> SettingsDialog::secondary_conflict(const Json &audio, const Json &primary)
{
    const std::optional<Json> stored = AudioSettings::from_json(audio).secondary;
    if (!stored)
        return std::nullopt;
    const SecondaryAudioSettings secondary = SecondaryAudioSettings::from_json(*stored);
    // Tested before the comparison, so an unset secondary next to an unset primary is not reported
    // as a shared device.
    if (secondary.device == Json(AudioSettings::UNSET))
        return std::nullopt;  // no device chosen: nothing to share
    if (secondary.enabled && same_device_selection(secondary.device, primary))
        return ravelk::tr("ui.bbd38d298663c56c");
    return std::nullopt;
}

// Copies the form of the shown profile into the model. The port and name checks come before the
// first write, so a false result leaves the model and the tab text as they were.
bool SettingsDialog::_capture_profile()
{
    if (!check_typed_ports())
        return false;
    const QString name = profile_name(Json(general->name_text().toStdString()));
    const QString problem = model.name_problem(general->name_text(), model.profile_index);
    if (!problem.isEmpty()) {
        prompts().warning(this, ravelk::tr("ui.88961610d2a4c6ac"), ravelk::tr(problem));
        return false;
    }
    profile_tabs->setTabText(model.profile_index, name);
    Json &w = model.working;
    // Sections are merged, not replaced, so keys the form does not produce are kept.
    merge_into(w[RadioSettings::SECTION], _radio_values());
    merge_into(w[ExternalControlSettings::SECTION], _external_values());
    AudioSettings::store_devices(settings_value::writable(w[AudioSettings::SECTION]),
                                 DeviceBox::current(audio_in->audio_in), audio_in->gain(),
                                 DeviceBox::current(audio_out->audio_out), audio_out->gain());
    if (model.shown_uses_fsk()) {
        merge_into(w[FskSettings::SECTION], _fsk_values());
        // Runs after both merges: the FSK section then holds the mode just chosen, and the radio
        // merge can no longer overwrite the copied value.
        FskSettings::copy_mode_to_radio(w[FskSettings::SECTION], w[RadioSettings::SECTION]);
    }
    advanced->read(w[ToneSettings::SECTION]);
    general->read(w);
    // Comes last because the shown profile is stored from the working copy, which is complete only
    // now.
    model.store_shown(name);
    return true;
}

// Runs after the outer tab has already moved, so a switch that cannot be allowed has to be undone
// by moving the tab back.
void SettingsDialog::_profile_changed(int index)
{
    _stop_external_test();
    if (index < 0 || index == model.profile_index)
        return;
    // Signals are blocked while the old index is restored, so the correction is not handled as
    // another profile change. The capture comes last in the condition and is not attempted while a
    // test is running.
    if (tx_test->testing || test->pending || !_capture_profile()) {
        const QSignalBlocker block(profile_tabs);
        profile_tabs->setCurrentIndex(model.profile_index);
        return;
    }
    // The test connection belongs to the profile being left, so it is given up before the working
    // copy changes.
    test->release();
    model.show(index, store_data());
    rebuild_inner_tabs();
}

void SettingsDialog::_add_profile()
{
    if (model.at_limit()) {
        prompts().information(this, ravelk::tr("ui.5be15c5e5420e0c5"), ravelk::tr("ui.c439d65e7b5d0271"));
        return;
    }
    // Captured before the model grows, so an invalid name or port leaves the number of profiles
    // unchanged.
    if (!_capture_profile())
        return;
    const int index = model.add_profile();
    profile_tabs->addTab(profile_page(profile_tabs), model.name(index));
    // Selecting the new tab runs _profile_changed, which does the actual switch and builds the
    // pages.
    profile_tabs->setCurrentIndex(index);
}

void SettingsDialog::_delete_profile()
{
    const QString title = ravelk::tr("ui.ddca9a49fef40d64");
    const int index = model.profile_index;
    const QString problem = model.delete_problem(index);
    if (!problem.isEmpty()) {
        prompts().information(this, title, ravelk::tr(problem));
        return;
    }
    if (tx_test->testing || test->pending) {
        prompts().information(this, title, ravelk::tr("ui.396888a93624ff49"));
        return;
    }
    const QString text = ravelk::tr("ui.e1ed8e390038d0e0").replace(QStringLiteral("{name}"), model.name(index));
    if (!prompts().question(this, title, text, true))
        return;
    test->release();
    {
        // Removing the current tab changes the index. With signals open, _profile_changed would
        // try to capture the profile that is being deleted.
        const QSignalBlocker block(profile_tabs);
        QWidget *page = profile_tabs->widget(index);
        profile_tabs->removeTab(index);
        tabs = nullptr;  // deleted with its page
        audio_out_hidden_ = nullptr;
        page->deleteLater();
        // rebuild_inner_tabs fills the page at model.profile_index, so the tab selected here and
        // the model's index after remove_profile must agree.
        profile_tabs->setCurrentIndex(0);
    }
    model.remove_profile(index, store_data());
    rebuild_inner_tabs();
    colour_tabs();
}

// ---- level tick and gains ----------------------------------------------------

void SettingsDialog::_refresh_rx_meter()
{
    // Enables the test button again once the form matches the verified record and the controller
    // is connected. This is skipped during a test, when the button has to remain usable for
    // stopping.
    if (!tx_test->testing && !test->pending) {
        const Json record = _radio_values();
        test->adopt(record);
        audio_out->test_tx_button->setEnabled(test->controller && test->controller->status().connected
                                              && test->verified && *test->verified == record);
    }
    audio_out->connect_button->setEnabled(!tx_test->testing && !test->pending);
    int value = host_.rx_level_value();
    // While transmitting, the meter shows the host's display level instead of the receive level,
    // rounded to a whole number: 41.6 becomes 42.
    if (host_.transmitting())
        value = static_cast<int>(std::lround(host_.level_display_percent()));
    // A band supplied by the host takes precedence; otherwise it is derived from the value shown.
    const std::optional<int> band = host_.level_display_band();
    audio_in->show_level(value, band ? *band : level_band(value));
}

// The slider acts on the running engine at once, 35 becoming a gain of 0.35, but only for the
// active profile. Nothing is stored here, and restore_gains returns the engine to the stored gain
// on closing.
void SettingsDialog::rx_gain_changed(int value)
{
    audio_in->rx_label->setText(QStringLiteral("%1%").arg(value));
    if (auto engine = host_.engine(); engine && shown_is_active())
        engine->set_rx_gain(value / 100.0);
}

void SettingsDialog::tx_gain_changed(int value)
{
    audio_out->tx_label->setText(QString::number(value));
    if (auto engine = host_.engine(); engine && shown_is_active())
        engine->set_tx_gain(audio_out->gain());
    // The ALC display also depends on the gain, so during a test it is redrawn with the last
    // measured value.
    if (tx_test->testing)
        audio_out->show_alc(tx_test->alc_value, audio_out->gain() * 100, tx_test->alc_onset);
}

// Sets the engine to the gains in the store. After a cancel this undoes slider movements; after a
// save the store already holds the new gains, so the same call keeps them.
void SettingsDialog::restore_gains()
{
    if (auto engine = host_.engine()) {
        const AudioSettings levels = AudioSettings::of(host_.store().data);
        engine->set_rx_gain(levels.rx_gain);
        engine->set_tx_gain(levels.tx_gain);
    }
}

// ---- audio saves ---------------------------------------------------------------

namespace {

// Saves the store; on failure the tree goes back to `before` and the error
// is raised again.
void save_or_restore(ConfigStore &store, const Json &before)
{
    try {
        store.save();
    } catch (...) {
        // before must be a copy taken ahead of the first change to the store, or there would be
        // nothing to go back to.
        store.data = before;
        throw;
    }
}

} // namespace

// Stores just the input device and receive gain. The top-level sections of the store describe the
// active profile, so another profile is turned away with a note.
void SettingsDialog::_save_audio_in()
{
    if (!shown_is_active()) {
        radio->test_note->setText(ravelk::tr("ui.5b9b2e8703cdd590"));
        return;
    }
    ConfigStore &store = host_.store();
    const Json before = store.data;
    AudioSettings::store_input(store.data[AudioSettings::SECTION], DeviceBox::current(audio_in->audio_in),
                               audio_in->gain());
    try {
        save_or_restore(store, before);
    } catch (const std::exception &e) {
        diagnostics::event("settings", QStringLiteral("Audio IN save failed"), e);
        prompts().warning(this, ravelk::tr("ui.e5c2ff2ea7d4fb50"), error_text(e));
        return;
    }
    // Updated only after a successful save, so that a later _save starts from the stored values.
    model.working[AudioSettings::SECTION] = store.data[AudioSettings::SECTION];
    host_.restart_audio_input();
    radio->test_note->setText(ravelk::tr("ui.65004674ef6f3b17"));
}

void SettingsDialog::_save_audio_out()
{
    if (!shown_is_active()) {
        audio_out->tx_test_note->setText(ravelk::tr("ui.5b9b2e8703cdd590"));
        return;
    }
    auto engine = host_.engine();
    // The output is not changed in the middle of a transmission, whether it comes from the test or
    // from the engine's normal work.
    if (tx_test->testing || (engine && engine->tx_active.load())) {
        audio_out->tx_test_note->setText(ravelk::tr("ui.f4cdea9046ecf0ce"));
        return;
    }
    const Json chosen = DeviceBox::current(audio_out->audio_out);
    if (auto problem = secondary_conflict(model.working[AudioSettings::SECTION], chosen)) {
        audio_out->tx_test_note->setText(*problem);
        return;
    }
    ConfigStore &store = host_.store();
    const Json before = store.data;
    Json &stored_audio = store.data[AudioSettings::SECTION];
    const AudioSettings working_audio = AudioSettings::from_json(model.working[AudioSettings::SECTION]);
    // A calibration measured by the test exists only in the working copy. It must enter the store
    // before the working audio section is overwritten with the stored one below, or it would be
    // lost.
    if (const std::optional<Json> &calibration = working_audio.alc_calibration)
        AudioSettings::store_alc_calibration(stored_audio, *calibration);
    AudioSettings::store_output(stored_audio, DeviceBox::current(audio_out->audio_out), audio_out->gain());
    try {
        save_or_restore(store, before);
    } catch (const std::exception &e) {
        diagnostics::event("settings", QStringLiteral("Audio OUT save failed"), e);
        prompts().warning(this, ravelk::tr("ui.e5c2ff2ea7d4fb50"), error_text(e));
        return;
    }
    model.working[AudioSettings::SECTION] = store.data[AudioSettings::SECTION];
    audio_out->tx_test_note->setText(ravelk::tr("ui.66fc26834d7a8509"));
}

// Stores the output device and gain, then returns that device for the secondary dialog to use as
// its primary. Refusals are thrown, not shown; _open_secondary_audio catches them and warns.
Json SettingsDialog::_save_primary_before_secondary()
{
    auto engine = host_.engine();
    if (tx_test->testing || (engine && engine->tx_active.load()))
        throw Error(ravelk::tr("ui.f4cdea9046ecf0ce"));
    ConfigStore &store = host_.store();
    // The stored record is found by index, so both lists of profiles must match. If the first of
    // three profiles was deleted but not saved, index 0 in the model would be index 1 in the
    // store.
    if (stored_profile_names(store.data) != model.names())
        throw Error(ravelk::tr("ui.4addcf30bcab9b5d"));
    const Json device = DeviceBox::current(audio_out->audio_out);
    if (auto problem = secondary_conflict(model.working[AudioSettings::SECTION], device))
        throw Error(*problem);
    const double gain = audio_out->gain();
    const Json before = store.data;
    Json &shown_record = stored_profile(store.data, std::size_t(model.profile_index));
    AudioSettings::store_output(shown_record[AudioSettings::SECTION], device, gain);
    // The active profile is held twice in the store, in its profile record and in the top-level
    // section, and both must receive the values.
    if (shown_is_active())
        AudioSettings::store_output(store.data[AudioSettings::SECTION], device, gain);
    save_or_restore(store, before);
    Json &shown_profile = model.profiles[static_cast<std::size_t>(model.profile_index)];
    // The dialog has two copies as well. Leaving either one old would let a later save bring back
    // the previous device or gain.
    for (Json *audio : {&model.working[AudioSettings::SECTION], &shown_profile[AudioSettings::SECTION]})
        AudioSettings::store_output(*audio, device, gain);
    if (engine && shown_is_active())
        engine->set_tx_gain(gain);
    return device;
}

// Called by the secondary dialog when it saves. The transmission and profile checks are repeated
// because the state may have changed since the dialog was opened; refusals are again thrown to the
// caller.
void SettingsDialog::_save_secondary_audio(const SecondaryAudioSettings &chosen)
{
    auto engine = host_.engine();
    if (tx_test->testing || (engine && engine->tx_active.load()))
        throw Error(ravelk::tr("ui.f4cdea9046ecf0ce"));
    ConfigStore &store = host_.store();
    if (stored_profile_names(store.data) != model.names())
        throw Error(ravelk::tr("ui.4addcf30bcab9b5d"));
    // The repaired values are the ones checked, stored and given to the engine, so these three
    // cannot differ.
    const SecondaryAudioSettings repaired = chosen.repaired();
    if (repaired.enabled && same_device_selection(repaired.device, DeviceBox::current(audio_out->audio_out)))
        throw Error(ravelk::tr("ui.09337e8c26ad0762"));
    const Json values = repaired.to_json();
    const Json before = store.data;
    Json &shown_record = stored_profile(store.data, std::size_t(model.profile_index));
    AudioSettings::store_secondary(shown_record[AudioSettings::SECTION], values);
    if (shown_is_active())
        AudioSettings::store_secondary(store.data[AudioSettings::SECTION], values);
    save_or_restore(store, before);
    // The model follows only after the store has been saved; a failed save throws before this
    // point and leaves the model unchanged.
    AudioSettings::store_secondary(model.working[AudioSettings::SECTION], values);
    Json &shown_profile = model.profiles[static_cast<std::size_t>(model.profile_index)];
    AudioSettings::store_secondary(shown_profile[AudioSettings::SECTION], values);
    if (engine && shown_is_active()) {
        engine->configure_secondary(repaired);
        engine->set_secondary_notice(QString());
    }
}

void SettingsDialog::_open_secondary_audio()
{
    const QString title = ravelk::tr("ui.acd8e57f9bb73955");
    // The user is asked first because opening the secondary dialog already saves the primary
    // output device and gain.
    if (!ask(title, ravelk::tr("ui.95d3a4734b58c555"), QStringLiteral("ui.2bd03e1cf1453880"), QStringLiteral("ui.bca84ea5c65fee0e")))
        return;
    std::unique_ptr<SecondaryAudioDialog> dialog;
    try {
        const Json primary = _save_primary_before_secondary();
        dialog = std::make_unique<SecondaryAudioDialog>(
            SecondaryAudioSettings::from_json(
                model.working[AudioSettings::SECTION].value(AudioSettings::SECONDARY, Json::object())),
            [this](const SecondaryAudioSettings &values) { _save_secondary_audio(values); }, this, primary);
    } catch (const std::exception &e) {
        prompts().warning(this, title, error_text(e));
        return;
    }
    run_secondary(*dialog);
}

// ---- tests -------------------------------------------------------------------

void SettingsDialog::_test_radio()
{
    _stop_external_test();
    // The values come from the form, so a setup can be tested before it is saved. The FSK section
    // is passed only if the profile uses FSK.
    test->start(_radio_values(), data_mode_text(),
                model.shown_uses_fsk() ? std::optional<Json>(_fsk_values()) : std::nullopt, _external_values());
}

// True while a test, antenna tuning, automatic CQ or a transmission is under way. A missing engine
// does not count as busy.
bool SettingsDialog::busy_for_hold_test() const
{
    return tx_test->testing || test->pending || host_.antenna_tuning() || host_.auto_cq_active()
        || [this] {
               auto engine = host_.engine();
               return engine && engine->tx_active.load();
           }();
}

void SettingsDialog::_start_external_test()
{
    hold_test->start(_external_values(), radio->radio_port(), busy_for_hold_test(), host_.controller(), test->controller);
}

void SettingsDialog::_stop_external_test()
{
    if (hold_test)
        hold_test->stop();
}

// One button starts and stops the test, depending on whether a test is running.
void SettingsDialog::_toggle_test_tx()
{
    _stop_external_test();
    if (tx_test->testing) {
        tx_test->stop();
        return;
    }
    const Json record = _radio_values();
    auto engine = host_.engine();
    // Checked again at the click, because the button state may be as old as the last timer tick.
    // Here a missing engine is a refusal, since there is nothing to transmit with.
    const bool refused = !test->ready_for(record) || host_.antenna_tuning() || host_.auto_cq_active()
                      || !engine || engine->tx_active.load();
    if (refused) {
        audio_out->test_tx_button->setEnabled(false);
        audio_out->tx_test_note->setText(ravelk::tr("ui.15cf5f8c1e1471fc"));
        return;
    }
    TestTransmission::Start request;
    request.engine = engine;
    request.controller = test->controller;
    request.still_current = test->current_flag;
    // Dereferencing verified relies on ready_for having accepted the record above.
    request.record = *test->verified;
    request.fsk = model.shown_uses_fsk();
    request.fsk_values = _fsk_values();
    request.external = _external_values();
    request.advanced = model.working.value(ToneSettings::SECTION, Json::object());
    request.output_device = DeviceBox::current(audio_out->audio_out);
    request.gain = audio_out->gain();
    // An empty text means the test has started. Any other text is the reason it did not, and the
    // controls stay as they were.
    const QString refusal = tx_test->start(request);
    if (!refusal.isEmpty()) {
        audio_out->tx_test_note->setText(refusal);
        return;
    }
    // From here the button stops the test and the output save is disabled; test_tx_ended reverses
    // both.
    audio_out->test_tx_button->setText(ravelk::tr("ui.aa5a54ec36936dd5"));
    audio_out->save_button->setEnabled(false);
    audio_out->tx_test_note->setText(request.fsk ? ravelk::tr("fsk.test_note") : ravelk::tr("ui.3dd8bb2ff31785ed"));
}

void SettingsDialog::test_tx_ended(bool, const QString &note)
{
    const bool fsk = model.shown_uses_fsk();
    audio_out->test_tx_button->setText(fsk ? ravelk::tr("fsk.test") : ravelk::tr("ui.e34d5bd94eb35240"));
    audio_out->test_count_label->setText(ravelk::tr("ui.ca4d973c0b006b75"));
    audio_out->save_button->setEnabled(true);
    audio_out->show_alc_stopped();
    audio_out->tx_test_note->setText(note);
    // If the dialog was closed during the test, done() left the connection open for it. It is
    // released here, now that the test no longer needs it.
    if (!isVisible())
        test->release();
}

// ---- FSK --------------------------------------------------------------------

void SettingsDialog::refresh_fsk_model_notice()
{
    // Model names outside these three groups get an empty notice, which also clears the text of
    // the model chosen before.
    const QString m = radio->model();
    radio->fsk_model_notice->setStyleSheet(QStringLiteral("color: %1;").arg(notice_color(m)));
    const bool named = m.startsWith(QLatin1String("IC-")) || m == OTHER_ICOM || is_hamlib(m);
    radio->fsk_model_notice->setText(named ? ravelk::tr(notice_key(m)) : QString());
    if (model.shown_uses_fsk() && advanced)
        advanced->set_fsk_modes(fsk_models::modes_for(m));
}

void SettingsDialog::refresh_fsk_help()
{
    if (!fsk_page)
        return;
    const QVariant data = radio->ptt->currentData();
    // The item data is preferred; the visible text is used if the item has no data or empty data.
    const QString ptt = data.isValid() && !data.toString().isEmpty() ? data.toString() : radio->ptt->currentText();
    fsk_page->set_help(settings_html(radio->model(), fsk_page->line->currentText(), ptt, fsk_page->invert->isChecked()));
}

void SettingsDialog::_switch_fsk()
{
    const QString title = ravelk::tr("fsk.title");
    auto engine = host_.engine();
    if (tx_test->testing || test->pending || (engine && engine->tx_active.load()) || host_.connecting()
        || host_.antenna_tuning()) {
        prompts().warning(this, title, ravelk::tr("fsk.busy"));
        return;
    }
    const bool to_fsk = !model.shown_uses_fsk();
    const QString m = radio->model();
    // Applies only on the way to FSK, so a profile with an unsupported model can still be switched
    // back.
    if (to_fsk && !fsk_models::SUPPORTED.count(m)) {
        const QString key = m.isEmpty() || is_manual(m) ? QStringLiteral("fsk3.unverified") : fsk_models::warning_key(m);
        prompts().information(this, title, ravelk::tr(key));
        return;
    }
    const bool yes = to_fsk ? ask(title, ravelk::tr("fsk.confirm"), QStringLiteral("fsk.yes"), QStringLiteral("fsk.no"))
                            : ask(title, ravelk::tr("fsk.confirm_afsk"), QStringLiteral("fsk.afsk_yes"), QStringLiteral("fsk.afsk_no"));
    // The form is captured before the method is changed, because _capture_profile must read the
    // pages that belong to the old method.
    if (!yes || !_capture_profile())
        return;
    _stop_external_test();
    test->release();
    Json &w = model.working;
    RadioSettings::store_tx_method(w[RadioSettings::SECTION], to_fsk);
    const Json shared_port(FskSettings::SHARED_PORT.toStdString());
    // The shared port is kept only for models in USB_KEYING. For another model it is cleared, so
    // the user has to choose a separate port.
    if (to_fsk && !fsk_models::USB_KEYING.count(m) && FskSettings::of(w).port_as_stored == shared_port)
        FskSettings::store_port(w[FskSettings::SECTION], QString());
    // _capture_profile stored the profile before the method changed, so its record has to be
    // brought up to date here.
    Json &record = model.profiles[static_cast<std::size_t>(model.profile_index)];
    merge_into(record[RadioSettings::SECTION], w[RadioSettings::SECTION]);
    record[FskSettings::SECTION] = w[FskSettings::SECTION];
    rebuild_inner_tabs();
    // The rebuild ends on the General tab; this returns the user to the page with the switch
    // button.
    tabs->setCurrentIndex(RadioTab);
}

// ---- Save, Connect, close ---------------------------------------------------------

void SettingsDialog::show_problem(int profile, int tab, const QString &title, const QString &text)
{
    prompts().warning(this, title, text);
    // A negative profile stands for the one already shown. Selecting another runs
    // _profile_changed, which may refuse the switch.
    if (profile >= 0 && profile != model.profile_index)
        profile_tabs->setCurrentIndex(profile);
    // The inner tab is selected only if the requested profile is really on screen, so a refused
    // switch does not move the wrong profile's tabs.
    if (tabs && tab >= 0 && tab < tabs->count() && (profile < 0 || profile == model.profile_index))
        tabs->setCurrentIndex(tab);
}

void SettingsDialog::_save()
{
    _stop_external_test();
    // A test controller without a verified record means that its connection test has not finished,
    // so the save is refused.
    if (tx_test->testing || (test->controller && !test->verified)) {
        radio->test_note->setText(ravelk::tr("ui.396888a93624ff49"));
        return;
    }
    test->release();
    if (!check_typed_ports())
        return;
    const Json record = _radio_values();
    if (auto problem = check_radio(record)) {
        show_problem(-1, problem->tab, problem->title, problem->message);
        return;
    }
    if (auto problem = check_external(_external_values(), record)) {
        show_problem(-1, problem->tab, problem->title, problem->message);
        return;
    }
    // Asked now because the capture below removes the difference between form and model.
    const bool call_edited = basic_call_changed();
    // The ports were checked above, so a failure here comes from the profile name, which is edited
    // on the General tab.
    if (!_capture_profile()) {
        tabs->setCurrentIndex(GeneralTab);
        return;
    }
    if (auto problem = check_fsk_profiles(model.profiles)) {
        show_problem(problem->profile, problem->tab, problem->title, problem->message);
        return;
    }
    // Goes through every profile, since one that is not shown may also use the same device twice.
    // Profiles that use FSK are skipped.
    for (std::size_t i = 0; i < model.profiles.size(); ++i) {
        const Json &profile = model.profiles[i];
        if (!profile.is_object() || RadioSettings::of(profile).fsk())
            continue;
        const Json audio = profile.value(AudioSettings::SECTION, Json::object());
        if (auto problem = secondary_conflict(audio, AudioSettings::from_json(audio).output_device)) {
            show_problem(static_cast<int>(i), AudioOutTab, ravelk::tr("ui.acd8e57f9bb73955"), *problem);
            return;
        }
    }
    // Emitted before the copy for the rollback is taken, so changes that listeners make to the
    // store are kept if the save fails.
    emit before_save();

    ConfigStore &store = host_.store();
    std::optional<QString> call;
    const std::optional<QString> main_call = host_.callsign_text();
    // If the active profile's call was not edited here, the host's text wins when there is one. If
    // it was edited, call stays empty and no override is passed. For a profile that is not active,
    // the callsign already in the store is passed on.
    if (shown_is_active() && !call_edited && main_call)
        call = normalize_call(*main_call);
    else if (!shown_is_active())
        call = StationIdentity::of(store.data).callsign;
    const Json before = store.data;
    model.write_to(store.data, call);
    try {
        store.save();
    } catch (const std::exception &e) {
        // Nothing half-written: the store goes back to what it held, the
        // settings on screen stay for another try.
        store.data = before;
        diagnostics::event("settings", QStringLiteral("Settings dialog save failed"), e);
        prompts().warning(this, ravelk::tr("ui.0d8619aae051ae34"), error_text(e));
        return;
    }
    accept();
}

void SettingsDialog::_connect_saved()
{
    if (tx_test->testing || !shown_is_active())
        return;
    test->release();
    // Set before saving because a successful _save closes the dialog before it returns. If the
    // save was refused, the request is withdrawn below.
    connect_requested = true;
    _save();
    if (result() != QDialog::Accepted)
        connect_requested = false;
}

// Both accept and reject end here, so this is the one place that stops the tests and the timer and
// resets the engine gains.
void SettingsDialog::done(int result)
{
    _stop_external_test();
    level_timer->stop();
    // A running test still needs the connection, so it is only told to stop and the release is
    // left to test_tx_ended.
    if (tx_test->testing)
        tx_test->stop();
    else
        test->release();
    restore_gains();
    QDialog::done(result);
}

bool SettingsDialog::event(QEvent *e)
{
    // If the window loses focus or is hidden while the button is held, its release may not arrive,
    // so the hold test is stopped here.
    if ((e->type() == QEvent::WindowDeactivate || e->type() == QEvent::Hide) && hold_test && hold_test->running())
        _stop_external_test();
    return QDialog::event(e);
}

void SettingsDialog::showEvent(QShowEvent *e)
{
    if (!initial_size_applied_) {
        initial_size_applied_ = true;
        if (QScreen *s = screen()) {
            const QRect area = s->availableGeometry();
            // Fits the dialog to the screen on first show, with a lower limit of 300. An available
            // area of 800 by 600 gives min(820, 760) = 760 by min(850, 540) = 540. Later shows
            // keep the size the user has set.
            resize(std::min(820, std::max(300, area.width() - 40)), std::min(850, std::max(300, area.height() - 60)));
        }
    }
    QDialog::showEvent(e);
    // Opened through the event loop so that the dialog can appear first. The visibility check
    // covers a dialog closed in the meantime, and using this as context drops the call if the
    // dialog is destroyed.
    if (audio_notice_rule.take(model.profiles))
        QTimer::singleShot(0, this, [this] {
            if (isVisible())
                open_audio_notice();
        });
}

void SettingsDialog::open_audio_notice()
{
    ProfileAudioNotice notice(this);
    run_audio_notice(notice);
}

} // namespace ravelk::settings
