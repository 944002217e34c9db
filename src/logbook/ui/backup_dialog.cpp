/*
 * Presents the backup settings as a form that is filled once from the settings store and written
 * back only on Save. The controls hold the edits meanwhile, so Cancel has nothing to undo. save()
 * gathers them into a fresh BackupSettings and closes the dialog only if storing succeeds. The
 * immediate-backup button just runs the callback given to the constructor, without reading or
 * storing what the controls show.
 */
#include "logbook/ui/backup_dialog.h"

#include "core/config.h"
#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/ui/prompts.h"
#include "logbook/ui/backup_settings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ravelk {

BackupDialog::BackupDialog(ConfigStore &store, std::function<void()> backup_now, QWidget *parent)
    : QDialog(parent), store_(store), backup_now_(std::move(backup_now))
{
    setWindowTitle(ravelk::tr("バックアップ設定"));
    resize(490, 220);
    const BackupSettings current = BackupSettings::read(store_);
    auto *column = new QVBoxLayout(this);

    on_exit = new QCheckBox(ravelk::tr("終了時にログをバックアップする。"), this);
    on_exit->setChecked(current.on_exit);
    column->addWidget(on_exit);

    auto *row = new QHBoxLayout;
    every = new QCheckBox(ravelk::tr("QSOログ"), this);
    every->setChecked(current.every_enabled);
    count = new QSpinBox(this);
    count->setRange(int(BackupSettings::MIN_COUNT), int(BackupSettings::MAX_COUNT));
    count->setValue(current.every_count);
    // toggled fires only when the tick changes, so the initial state of the spin box has to be set
    // here; the connection below takes over from then on.
    count->setEnabled(current.every_enabled);
    row->addWidget(every);
    row->addWidget(count);
    row->addWidget(new QLabel(ravelk::tr("件ごとにバックアップする。"), this));
    row->addStretch(1);
    column->addLayout(row);
    connect(every, &QCheckBox::toggled, count, &QSpinBox::setEnabled);

    for (const char *text : {"対象：ADIF・生ログTXT／保存先：logdata/backups\n"
                             "新しく保存したQSOを数え、成功したバックアップから数え直します。",
                             "backup.retention"}) {
        auto *label = new QLabel(ravelk::tr(text), this);
        label->setWordWrap(true);
        column->addWidget(label);
    }

    backup_button = new QPushButton(ravelk::tr("いますぐバックアップ"), this);
    auto *now_row = new QHBoxLayout;
    now_row->addWidget(backup_button);
    now_row->addStretch(1);
    column->addLayout(now_row);
    connect(backup_button, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so without a callback the button simply does
        // nothing.
        if (backup_now_)
            backup_now_();
    });

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *save_button = buttons->addButton(ravelk::tr("保存"), QDialogButtonBox::AcceptRole);
    buttons->addButton(ravelk::tr("キャンセル"), QDialogButtonBox::RejectRole);
    save_button->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &BackupDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addStretch(1);
    column->addWidget(buttons);
}

void BackupDialog::save()
{
    BackupSettings values;
    values.on_exit = on_exit->isChecked();
    values.every_enabled = every->isChecked();
    values.every_count = count->value();
    // Storing may throw. The early return then skips accept(), so the controls keep what was
    // entered and Save can be pressed again.
    try {
        values.save(store_);
    } catch (const std::exception &e) {
        prompts().warning(this, ravelk::tr("バックアップ設定"),
                          format(ravelk::tr("設定を保存できませんでした。\n{0}"), error_text(e, ForeignText::Verbatim)));
        return;
    }
    accept();
}

} // namespace ravelk
