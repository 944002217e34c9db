/*
 * Lets the user edit the stored section of the UDP ADIF link and shows the link's status below the
 * fields. The constructor builds the widgets and ends with reload(), which fills them from the
 * owner's settings store. save() goes the other way: widgets to record, record to checked JSON,
 * JSON to the store, then a new status for the owner and the label. The store is read again on
 * each refresh, so the dialog keeps no second copy of the settings.
 */
#include "links/ui/udp_adif_dialog.h"

#include "core/config.h"
#include "core/error_text.h"
#include "core/i18n.h"
#include "core/ui/prompts.h"
#include "links/link_settings.h"
#include "links/udp_adif.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ravelk::udp_adif {
namespace {

// Plain text is set because a label otherwise decides for itself whether its text is markup. The
// parent owns the label and deletes it.
QLabel *note(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The stored section checked, or the defaults when it does not pass.
UdpAdifSettings stored_section(ConfigStore &store)
{
    const Json &stored = UdpAdifSettings::stored(store.data);
    try {
        return UdpAdifSettings::from_json(options_checked(stored.is_null() ? Json::object() : stored));
    } catch (const UdpError &) {
        return UdpAdifSettings();
    }
}

} // namespace

UdpAdifDialog::UdpAdifDialog(UdpDialogOwner &owner, QWidget *parent) : QDialog(parent), owner_(owner)
{
    setWindowTitle(ravelk::tr("udp.title"));
    resize(600, 420);
    setModal(false);

    auto *layout = new QVBoxLayout(this);
    enabled_ = new QCheckBox(ravelk::tr("udp.enabled"), this);
    layout->addWidget(enabled_);

    auto *form = new QFormLayout;
    host_ = new QLineEdit(this);
    port_ = new QSpinBox(this);
    // A spin box starts with the range 0-99 and clamps what it is given, so the range must be set
    // before reload() puts the stored port in.
    port_->setRange(int(UdpAdifSettings::MIN_PORT), int(UdpAdifSettings::MAX_PORT));
    form->addRow(ravelk::tr("udp.host"), host_);
    form->addRow(ravelk::tr("udp.port"), port_);
    layout->addLayout(form);

    layout->addWidget(note(ravelk::tr("udp.guide"), this));
    layout->addWidget(note(ravelk::tr("udp.note"), this));
    status_ = note(QString(), this);
    layout->addWidget(status_);
    layout->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *save_button = new QPushButton(ravelk::tr("ui.a3030bf8f16dc63c"), this);
    auto *cancel_button = new QPushButton(ravelk::tr("ui.bca84ea5c65fee0e"), this);
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);
    connect(save_button, &QPushButton::clicked, this, [this] { save(); });
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);

    // Must come last: it writes to the box, both fields and the status label.
    reload();
}

void UdpAdifDialog::reload()
{
    const UdpAdifSettings section = stored_section(owner_.settings_store());
    enabled_->setChecked(section.enabled);
    host_->setText(section.host);
    port_->setValue(static_cast<int>(section.port));
    refresh_status();
}

void UdpAdifDialog::refresh_status()
{
    // The colour follows the stored section, not the box on screen, so a tick that has not been
    // saved does not change it.
    const bool on = stored_section(owner_.settings_store()).enabled;
    status_->setText(ravelk::tr(owner_.udp_status()));
    status_->setStyleSheet(on ? QStringLiteral("color: #168aad;") : QStringLiteral("color: #777777;"));
}

void UdpAdifDialog::save()
{
    UdpAdifSettings shown;
    shown.enabled = enabled_->isChecked();
    shown.host = host_->text();
    shown.port = port_->value();
    Json checked = Json::object();
    shown.to_json(checked);
    try {
        // The checked result replaces the raw field values, and it is what gets stored below.
        checked = options_checked(checked);
    } catch (const UdpError &e) {
        prompts().warning(this, ravelk::tr("udp.title"), error_text(e));
        return;
    }
    try {
        save_section(owner_.settings_store(), UdpAdifSettings::SECTION, std::move(checked));
    } catch (const std::exception &e) {
        prompts().warning(this, ravelk::tr("udp.title"), error_text(e));
        return;
    }
    owner_.set_udp_status(ravelk::tr(shown.enabled ? "udp.idle" : "udp.disabled"));
    refresh_status();
    accept();
}

} // namespace ravelk::udp_adif
