/*
 * Builds the settings dialogs of the links and manages their lifetime. The HAMLOG dialog fills its
 * widgets in its constructor, while the zLog dialog does so in reload(), and both hand their
 * values to the controller, which does the storing. A thrown error becomes a warning box and
 * leaves the dialog open. IntegrationDialogs creates each dialog on demand, passes controller
 * signals on to those that exist and deletes them before itself. The controller is held by
 * reference throughout, so it must outlive all of these objects.
 */
#include "links/ui/integration_dialog.h"

#include "core/config.h"
#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/station_settings.h"
#include "core/ui/prompts.h"
#include "links/integration.h"
#include "links/link_settings.h"
#include "links/ui/udp_adif_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

// Q_INIT_RESOURCE declares a function in the scope where it is expanded, so this helper has to
// stay outside every namespace; inside one the name would not link. The call matters when the
// resources sit in a static library, where the linker may otherwise drop their registration and
// the picture path would load nothing.
static void register_links_assets()
{
    Q_INIT_RESOURCE(links_assets);
}

namespace ravelk::integration {
namespace {

// Plain text is forced because QLabel otherwise guesses the format: a window title or status text
// containing something like "<b>" would be rendered as markup instead of shown as it is.
QLabel *wrapped(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The returned row has no parent until the caller adds it to a layout, which then owns it. Save
// only runs the callback and does not close the dialog, so the callback must call accept() itself
// once the values are stored. Cancel goes straight to reject().
QHBoxLayout *save_cancel(QDialog *dialog, const std::function<void()> &save)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *save_button = new QPushButton(ravelk::tr("ui.a3030bf8f16dc63c"), dialog);
    auto *cancel_button = new QPushButton(ravelk::tr("ui.bca84ea5c65fee0e"), dialog);
    row->addWidget(save_button);
    row->addWidget(cancel_button);
    QObject::connect(save_button, &QPushButton::clicked, dialog, [save] { save(); });
    QObject::connect(cancel_button, &QPushButton::clicked, dialog, &QDialog::reject);
    return row;
}

} // namespace

// ---- HAMLOG ----------------------------------------------------------------------

HamlogSettingsDialog::HamlogSettingsDialog(IntegrationController &controller, QWidget *parent)
    : QDialog(parent), controller_(controller)
{
    // Must run before the pixmap below is loaded from the resource path.
    register_links_assets();
    setWindowTitle(ravelk::tr("ui.2354935a4ee2b937"));
    setModal(false);
    resize(640, 560);
    ConfigStore &store = controller_.settings_store();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wrapped(format(ravelk::tr("対応対象：Turbo HAMLOG/Win Ver{version}（公開連携API Ver{api}以降）。"),
                                     arg("version", hamlog_link::TARGET_VERSION), arg("api", hamlog_link::API_VERSION)),
                              this));
    layout->addWidget(wrapped(ravelk::tr("ui.99ebd89f04ffb1bf"), this));
    enabled_ = new QCheckBox(ravelk::tr("ui.3965d764b4019026"), this);
    // Both conditions must hold: on a machine where HAMLOG is not available the box starts clear
    // even if the stored setting is on, and a save from there hands over false.
    enabled_->setChecked(controller_.hamlog_available()
                         && HamlogSettings::of(store.data).enabled);
    layout->addWidget(enabled_);
    // Where HAMLOG cannot run the box refuses the tick: otherwise every
    // logged QSO would end in an error box.
    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) {
        if (!on || controller_.hamlog_available())
            return;
        {
            // Without the blocker the untick would emit toggled again, re-entering this handler
            // and reaching any other listener. The inner scope ends before the warning, so signals
            // work again while the message is shown.
            const QSignalBlocker block(enabled_);
            enabled_->setChecked(false);
        }
        prompts().warning(this, ravelk::tr("ui.2354935a4ee2b937"), ravelk::tr("ui.c4452bd5d152c4d4"));
    });
    auto *form = new QFormLayout;
    save_mode_ = new QComboBox(this);
    // The bool attached to each item is what save() reads, while the initial choice is made by
    // position. The order must therefore stay false at 0 and true at 1: a stored auto_save of true
    // selects index 1, whose data is true.
    save_mode_->addItem(ravelk::tr("ui.55abaa225677564c"), false);
    save_mode_->addItem(ravelk::tr("ui.b038c248f01d9777"), true);
    save_mode_->setCurrentIndex(
        HamlogSettings::of(store.data).auto_save ? 1 : 0);
    form->addRow(ravelk::tr("ui.b7609e3949e19670"), save_mode_);
    layout->addLayout(form);
    layout->addWidget(wrapped(ravelk::tr("ui.303123bf66937008"), this));
    auto *setup = wrapped(ravelk::tr("v123.rtty_setup"), this);
    setup->setStyleSheet(QStringLiteral("font-weight: bold; color: #c62828;"));
    layout->addWidget(setup);
    auto *picture = new QLabel(this);
    picture->setPixmap(QPixmap(QStringLiteral(":/assets/hamlog_rst599.png")));
    picture->setAlignment(Qt::AlignLeft);
    picture->setToolTip(ravelk::tr("v123.rtty_setup"));
    picture->setAccessibleName(ravelk::tr("v123.rtty_setup"));
    layout->addWidget(picture);
    check_button_ = new QPushButton(ravelk::tr("ui.242261d9bdf8729e"), this);
    connect(check_button_, &QPushButton::clicked, this, [this] { check(); });
    auto *check_row = new QHBoxLayout;
    check_row->addWidget(check_button_);
    check_row->addStretch(1);
    layout->addLayout(check_row);
    layout->addWidget(wrapped(ravelk::tr("v127fix1.hamlog_frequency"), this));
    result_ = wrapped(QString(), this);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(result_);
    layout->addStretch(1);
    layout->addLayout(save_cancel(this, [this] { save(); }));
}

// Starts the check as a controller job and lets the callback finish the display. The job uses its
// own copy of the link handle and does not touch the dialog. The callback holds a QPointer,
// because the dialog may be deleted before the result arrives; it then does nothing.
void HamlogSettingsDialog::check()
{
    QPointer<HamlogSettingsDialog> self(this);
    auto link = controller_.link;
    // A failed check leaves the result line as it was before the check.
    const QString before = result_->text();
    const bool started = controller_.run([link] { return link->check(); },
                                         [self, before](std::optional<QString> title, std::exception_ptr error) {
                                             if (!self)
                                                 return;
                                             // Enabled again for success and failure alike, since
                                             // no other code here turns the button back on.
                                             self->check_button_->setEnabled(true);
                                             if (error) {
                                                 self->result_->setText(before);
                                                 prompts().warning(self, ravelk::tr("ui.0ac34687acceae77"),
                                                                   error_text(error));
                                                 return;
                                             }
                                             // A check that succeeds without a title is still a
                                             // success and is shown with an empty one.
                                             self->result_->setText(format(ravelk::tr("ui.23c45791e4c46b0f"),
                                                                           arg("title", title.value_or(QString()))));
                                         });
    // A refused start changes nothing: the button stays usable and the old result remains, because
    // the waiting state is only set further down.
    if (!started)
        return;
    // The job may have reported at once (it could not start).
    if (controller_.busy) {
        // Only for a job that is still running. After a report that has already been delivered,
        // this would disable the button with no later callback to enable it, and would cover the
        // result with the waiting text.
        check_button_->setEnabled(false);
        result_->setText(ravelk::tr("ui.150fad0f11e1eadc"));
    }
}

// accept() is reached only when the controller call returns without throwing. It hides the dialog
// rather than deleting it, so the same object serves the next showing.
void HamlogSettingsDialog::save()
{
    try {
        controller_.save_hamlog_settings(enabled_->isChecked(), save_mode_->currentData().toBool());
    } catch (const std::exception &e) {
        prompts().warning(this, ravelk::tr("ui.5cfe5f420da9fee5"), error_text(e));
        return;
    }
    accept();
}

// ---- zLog ----------------------------------------------------------------------------

ZLogSettingsDialog::ZLogSettingsDialog(IntegrationController &controller, QWidget *parent,
                                       std::function<void()> export_adif)
    : QDialog(parent), controller_(controller)
{
    setWindowTitle(ravelk::tr("ui.17cea206eaeefd06"));
    setModal(false);
    resize(680, 640);
    setStyleSheet(QStringLiteral("QLineEdit, QComboBox, QSpinBox { min-height:22px; padding:4px; }"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wrapped(ravelk::tr("zlink.notice"), this));
    layout->addWidget(wrapped(ravelk::tr("zlink.setup"), this));
    enabled_ = new QCheckBox(ravelk::tr("zlink.enabled"), this);
    layout->addWidget(enabled_);
    auto *form = new QFormLayout;
    host_ = new QLineEdit(this);
    port_ = new QSpinBox(this);
    // A spin box clamps what it is given, so a stored number outside the range appears as the
    // nearest limit and would be saved as that. The same holds for the TX number below.
    port_->setRange(int(ZServerLinkSettings::MIN_PORT), int(ZServerLinkSettings::MAX_PORT));
    pc_name_ = new QLineEdit(this);
    // The limit also cuts text set by code: a stored name of 25 characters is shown, and later
    // saved, as its first 20.
    pc_name_->setMaxLength(20);
    operator_ = new QLineEdit(this);
    operator_->setMaxLength(20);
    tx_ = new QSpinBox(this);
    tx_->setRange(0, int(ZServerLinkSettings::MAX_TX));
    time_basis_ = new QComboBox(this);
    // The item texts are the stored codes themselves, because values() reads them back with
    // currentText(); translating them would change what is saved. Their order matters too, since
    // reload() picks index 1 for JST and, in the next box, for the comma.
    time_basis_->addItems({ZServerLinkSettings::UTC, ZServerLinkSettings::JST});
    decimal_ = new QComboBox(this);
    decimal_->addItems({ZServerLinkSettings::POINT, ZServerLinkSettings::COMMA});
    form->addRow(ravelk::tr("zlink.host"), host_);
    form->addRow(ravelk::tr("zlink.port"), port_);
    form->addRow(ravelk::tr("zlink.pc_name"), pc_name_);
    form->addRow(ravelk::tr("zlink.operator"), operator_);
    form->addRow(ravelk::tr("zlink.tx"), tx_);
    form->addRow(ravelk::tr("zlink.time_basis"), time_basis_);
    form->addRow(ravelk::tr("zlink.decimal"), decimal_);
    layout->addLayout(form);
    layout->addWidget(wrapped(ravelk::tr("zlink.time_note"), this));
    status_ = wrapped(QString(), this);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_);
    // "&" would become a keyboard mnemonic on a button.
    connect_button_ = new QPushButton(ravelk::tr("zlink.save_connect").replace(u'&', QStringLiteral("&&")), this);
    connect(connect_button_, &QPushButton::clicked, this, [this] { connect_now(); });
    auto *connect_row = new QHBoxLayout;
    connect_row->addWidget(connect_button_);
    connect_row->addStretch(1);
    layout->addLayout(connect_row);
    layout->addWidget(wrapped(ravelk::tr("zlink.queue_note"), this));
    export_button_ = new QPushButton(ravelk::tr("ui.989d12c480a3da4d"), this);
    // An empty std::function converts to false, which leaves the button disabled. The lambda keeps
    // its own copy of the callback and tests it again before the call.
    export_button_->setEnabled(static_cast<bool>(export_adif));
    connect(export_button_, &QPushButton::clicked, this, [export_adif] {
        if (export_adif)
            export_adif();
    });
    auto *export_row = new QHBoxLayout;
    export_row->addWidget(export_button_);
    export_row->addStretch(1);
    layout->addLayout(export_row);
    layout->addStretch(1);
    layout->addLayout(save_cancel(this, [this] { save(); }));
    // Has to come last: it writes to the widgets created above, whose pointers are null until
    // then.
    reload();
}

// Overwrites each input with the stored value, so edits that were not saved are lost, also when
// the dialog is already open and is asked for again. The status line is fetched from the
// controller, as the signal only brings later changes.
void ZLogSettingsDialog::reload()
{
    const ZServerLinkSettings stored = ZServerLinkSettings::of(controller_.settings_store().data);
    enabled_->setChecked(stored.enabled);
    host_->setText(stored.host);
    port_->setValue(int(stored.port));
    pc_name_->setText(stored.pc_name);
    operator_->setText(stored.operator_name);
    tx_->setValue(int(stored.tx));
    time_basis_->setCurrentIndex(stored.jst() ? 1 : 0);
    decimal_->setCurrentIndex(stored.comma() ? 1 : 0);
    set_status(controller_.zstatus_text());
}

// Goes through ZServerLinkSettings so that the key names stay in its to_json(). Text is passed on
// exactly as typed, without trimming or checks; a refusal comes from the controller as an
// exception in apply().
Json ZLogSettingsDialog::values() const
{
    ZServerLinkSettings shown;
    shown.enabled = enabled_->isChecked();
    shown.host = host_->text();
    shown.port = port_->value();
    shown.pc_name = pc_name_->text();
    shown.operator_name = operator_->text();
    shown.tx = tx_->value();
    shown.time_basis = time_basis_->currentText();
    shown.decimal = decimal_->currentText();
    Json values = Json::object();
    shown.to_json(values);
    return values;
}

// Returns false after showing the error itself, so callers need no message of their own. The
// widgets keep the refused values for correction.
bool ZLogSettingsDialog::apply()
{
    try {
        controller_.apply_zlog_settings(values());
    } catch (const std::exception &e) {
        prompts().warning(this, ravelk::tr("ui.17cea206eaeefd06"), error_text(e));
        return false;
    }
    return true;
}

// Ticks the box first, because apply() reads the enabled state from it. The result is ignored on
// purpose of the flow: the dialog stays open either way, and the status line can go on showing the
// connection's progress.
void ZLogSettingsDialog::connect_now()
{
    enabled_->setChecked(true);
    apply();
}

void ZLogSettingsDialog::save()
{
    if (apply())
        accept();
}

void ZLogSettingsDialog::set_status(const QString &text)
{
    status_->setText(text);
}

// ---- owner -----------------------------------------------------------------------------

class IntegrationDialogs::UdpOwner : public udp_adif::UdpDialogOwner {
public:
    // Adapter that gives the UDP dialog only the store and the status text instead of the whole
    // controller. It keeps no state, so both always see the same values.
    explicit UdpOwner(IntegrationController &c) : c_(c) {}
    ConfigStore &settings_store() override { return c_.settings_store(); }
    QString udp_status() const override { return c_.udp_status(); }
    void set_udp_status(const QString &text) override { c_.set_udp_status(text); }

private:
    IntegrationController &c_;
};

// Built without a QObject parent, so whoever creates this object must also destroy it. The
// handlers test their QPointer each time, because a dialog is null before its first use and again
// if the window has deleted it.
IntegrationDialogs::IntegrationDialogs(IntegrationController &controller, QWidget *window,
                                       std::function<void()> export_adif)
    : QObject(nullptr), controller_(controller), window_(window), export_adif_(std::move(export_adif)),
      udp_owner_(std::make_unique<UdpOwner>(controller))
{
    // This signal carries no text; the dialog fetches the current status through its UdpOwner. The
    // zLog signal below brings its text along.
    connect(&controller_, &IntegrationController::udp_status_changed, this, [this] {
        if (udp_dialog)
            udp_dialog->refresh_status();
    });
    connect(&controller_, &IntegrationController::zlog_status, this, [this](const QString &text) {
        if (zlog_dialog)
            zlog_dialog->set_status(text);
    });
    // The HAMLOG dialog is left out here; close_hamlog() handles it separately.
    connect(&controller_, &IntegrationController::closed, this, [this] {
        if (zlog_dialog)
            zlog_dialog->close();
        if (udp_dialog)
            udp_dialog->close();
    });
}

// If the window went first, it has deleted its children and the QPointers are null, which makes
// each delete a no-op. Otherwise deleting a child also removes it from its parent, so nothing is
// deleted twice. The UDP dialog must go in this body, because udp_owner_, which it refers to, is
// destroyed right after it.
IntegrationDialogs::~IntegrationDialogs()
{
    // The dialogs are the window's children; they must not outlive the
    // owner whose controller they use.
    delete dialog.data();
    delete zlog_dialog.data();
    delete udp_dialog.data();
}

namespace {
// show() alone does nothing for a dialog that is already visible behind another window; raising
// and activating it brings it to the user.
void bring_up(QWidget *dialog)
{
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
} // namespace

void IntegrationDialogs::settings()
{
    if (!dialog)
        dialog = new HamlogSettingsDialog(controller_, window_);
    bring_up(dialog);
}

// The reload comes before the showing, so old values do not flash up. The dialog gets a reference
// to the UdpOwner held here, not to the controller.
void IntegrationDialogs::udp_settings()
{
    if (!udp_dialog)
        udp_dialog = new udp_adif::UdpAdifDialog(*udp_owner_, window_);
    udp_dialog->reload();
    bring_up(udp_dialog);
}

void IntegrationDialogs::zlog_settings()
{
    if (!zlog_dialog)
        zlog_dialog = new ZLogSettingsDialog(controller_, window_, export_adif_);
    zlog_dialog->reload();
    bring_up(zlog_dialog);
}

// Closing only hides the dialog, since delete-on-close is not set. The pointer stays valid and
// settings() shows the same object again.
void IntegrationDialogs::close_hamlog()
{
    if (dialog)
        dialog->close();
}

} // namespace ravelk::integration
