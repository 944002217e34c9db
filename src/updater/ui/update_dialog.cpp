/*
 * Fills a dialog with a word-wrapped explanation that names the current VERSION, a highlighted
 * warning and two buttons. Choosing ends the dialog as accepted and cancelling as rejected, so the
 * caller reads the answer from the dialog result.
 */
#include "updater/ui/update_dialog.h"

#include "core/app_identity.h"
#include "core/format.h"
#include "core/i18n.h"
#include "updater/release_zip.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ravelk::updater {

UpdateDialog::UpdateDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(ravelk::tr("ui.8dabb1c0eda28080"));
    resize(600, 420);
    auto *layout = new QVBoxLayout(this);

    // release_texts() supplies the text key, so the lookup has to come before format() fills in
    // the version.
    explanation_ = new QLabel(
        format(ravelk::tr(release_texts().explanation), arg(QStringLiteral("version"), QString::fromLatin1(VERSION))), this);
    explanation_->setWordWrap(true);
    layout->addWidget(explanation_);

    warning_ = new QLabel(ravelk::tr("ui.7234e999159cf677"), this);
    warning_->setWordWrap(true);
    warning_->setStyleSheet(QStringLiteral(
        "color:#bb5a00; font-weight:bold; background:#fff0d8; border:1px solid #e6a45b; padding:8px;"));
    layout->addWidget(warning_);

    // The roles decide the effect: AcceptRole makes the box emit accepted, RejectRole rejected.
    // Neither button needs a connection of its own.
    auto *buttons = new QDialogButtonBox(this);
    choose_ = buttons->addButton(ravelk::tr("ui.6c3977af297eb645"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(ravelk::tr("ui.bca84ea5c65fee0e"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace ravelk::updater
