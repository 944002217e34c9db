/*
 * Shows a fixed help page in a modal dialog with a single OK button and sizes it to the screen.
 */
#include "settings/ui/profile_audio_notice.h"

#include "core/help_fragments.h"
#include "core/i18n.h"
#include "settings/profile_audio_notice.h"

#include <QGuiApplication>
#include <QIcon>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace ravelk::settings {

ProfileAudioNotice::ProfileAudioNotice(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(ravelk::tr("v115.audio_notice_title"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    browser = new QTextBrowser(this);
    browser->setReadOnly(true);
    // A clicked link must not replace the notice with another page.
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    // The default style sheet affects only HTML set after it, so it must come before setHtml().
    browser->document()->setDefaultStyleSheet(profile_audio_notice_style(i18n::LANGUAGE()));
    browser->setHtml(profile_audio_notice_html(help::resource_url(QString::fromLatin1(help::USB_EXAMPLES_PICTURE))));
    layout->addWidget(browser, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    ok_button = buttons->button(QDialogButtonBox::Ok);
    ok_button->setIcon(QIcon());  // text only, like the dialog's other buttons
    ok_button->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    // Without a parent the primary screen is used, and with no screen at all the size falls back
    // to 600 by 520. The available size leaves out areas such as the taskbar.
    const QScreen *shown_on = parent ? parent->screen() : QGuiApplication::primaryScreen();
    resize(shown_on ? profile_audio_notice_size(shown_on->availableSize()) : QSize(600, 520));
}

} // namespace ravelk::settings
