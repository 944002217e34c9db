/*
 * Builds the windows and dialogs that show help text, each filled once in its constructor from the
 * catalogue and the help page functions. Guide pages go through one helper that styles a
 * HelpBrowser, and a second helper adds the row with the close button, which each window connects
 * in its own way. Clicked links in the guide pages and the About text end in
 * HelpBrowser::open_web_link instead of Qt's own link handling. The guides and the plain text
 * window outlive being closed, so their owner can show them again.
 */
#include "station/menus/ui/help_windows.h"

#include "core/app_identity.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/ui/web_link.h"
#include "core/ui/window_state.h"
#include "station/menus/frequency_guide.h"
#include "station/menus/help_pages.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

namespace ravelk {

namespace {

// Adds a row with the button at its right end and returns the button unconnected, because the
// callers need different endings: hide, close or reject.
QPushButton *close_row(QWidget *parent, QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *button = new QPushButton(ravelk::tr("ui.f6c244f98893cd95"), parent);
    row->addWidget(button);
    // The row was made without a parent; adding it hands it over to the outer layout.
    layout->addLayout(row);
    return button;
}

// Builds one tab page. The style sheet follows the language at this moment, so an open guide keeps
// its look and text until it is built again.
HelpBrowser *guide_page(QWidget *parent, const QString &html)
{
    auto *browser = new HelpBrowser(parent);
    QFont font = browser->font();
    font.setPointSize(11);
    browser->setFont(font);
    // Has to come before setHtml: a default style sheet applies only to HTML set after it.
    browser->document()->setDefaultStyleSheet(help::guide_style(i18n::LANGUAGE()));
    browser->setHtml(html);
    return browser;
}

} // namespace

// ---- browser -------------------------------------------------------------------

HelpBrowser::HelpBrowser(QWidget *parent, bool open_links) : QTextBrowser(parent)
{
    setReadOnly(true);
    // Stops QTextBrowser from loading a clicked link into the page itself. The anchorClicked
    // signal is still sent, and the connection below acts on it when open_links is set; otherwise
    // a click does nothing.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    if (open_links)
        connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) { open_web_link(url); });
}

std::function<bool(const QUrl &)> &HelpBrowser::url_opener()
{
    return web_link_opener();
}

bool HelpBrowser::open_web_link(const QUrl &url)
{
    // The ravelk:: prefix is needed: without it the name would find this member and call itself
    // without end.
    return ravelk::open_web_link(url);
}

// ---- setup guide ----------------------------------------------------------------

GuideWindow::GuideWindow(QWidget *parent, const QString &fsk_sections) : QWidget(parent, Qt::Window)
{
    // The Qt::Window flag keeps this a window of its own although it has a parent, which in turn
    // deletes it.
    setWindowTitle(ravelk::tr("ui.61a34b5ad6c83323"));
    resize(900, 680);
    setMinimumSize(600, 420);
    auto *layout = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    // The reminder is made once here; guide_pages places it in the first page's body.
    const QString reminder = help::usb_help_html(help::resource_url(QString::fromLatin1(help::USB_EXAMPLES_PICTURE)));
    for (const help::Page &page : help::guide_pages(reminder, fsk_sections))
        tabs->addTab(guide_page(tabs, page.html), page.title);
    layout->addWidget(tabs, 1);
    close_button = close_row(this, layout);
    // Hiding keeps the object, so the chosen tab and scroll position are still there at the next
    // opening.
    connect(close_button, &QPushButton::clicked, this, &QWidget::hide);
}

// ---- frequency guide ------------------------------------------------------------

FrequencyGuide::FrequencyGuide(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(ravelk::tr("freq.title"));
    resize(1000, 720);
    setMinimumSize(480, 340);
    auto *layout = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    // The common page comes first, then one tab per region in the order regions() gives. Each
    // region code needs a catalogue entry "freq." plus the code for its tab title.
    tabs->addTab(guide_page(tabs, frequency_guide::page_html()), ravelk::tr("freq.common"));
    for (const QString &region : frequency_guide::regions())
        tabs->addTab(guide_page(tabs, frequency_guide::page_html(region)), ravelk::tr(QStringLiteral("freq.") + region));
    layout->addWidget(tabs, 1);
    close_button = close_row(this, layout);
    connect(close_button, &QPushButton::clicked, this, &QWidget::hide);
}

// ---- plain text ---------------------------------------------------------------------

PlainHelpWindow::PlainHelpWindow(const QString &title, const QString &text) : QWidget(nullptr)
{
    // The caller keeps the window for its next use, so closing must only hide it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(title);
    resize(570, 360);
    auto *layout = new QVBoxLayout(this);
    browser = new HelpBrowser(this, false);
    // Set as plain text, so angle brackets in the text show as typed instead of being read as
    // tags.
    browser->setPlainText(text);
    layout->addWidget(browser);
}

// ---- shortcut guide ------------------------------------------------------------------

ShortcutGuide::ShortcutGuide(const QWidget *main, std::function<void(const Json &)> save_geometry)
    : QWidget(nullptr), save_geometry_(std::move(save_geometry))
{
    // `main` is only handed to this call and is not the Qt parent, so whoever creates the guide
    // must also arrange its deletion.
    window_state::independent_tool_window(this, main);
    setWindowTitle(ravelk::tr("ui.3e9f8e3d03440dc5"));
    auto *layout = new QVBoxLayout(this);
    browser = new HelpBrowser(this, false);
    browser->setHtml(help::shortcut_html());
    layout->addWidget(browser, 1);
    close_button = close_row(this, layout);
    // Must be close and not hide as in the other guides: only close() sends the close event that
    // stores the geometry.
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
}

// Reached from the button and from the window frame alike. The geometry is taken before the event
// is accepted, while the window still has its place; an empty callback skips the storing.
void ShortcutGuide::closeEvent(QCloseEvent *event)
{
    if (save_geometry_)
        save_geometry_(window_state::save_window(this));
    event->accept();
}

// ---- history -----------------------------------------------------------------------

HistoryDialog::HistoryDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(ravelk::tr("ui.3c557b21e44807da"));
    setModal(true);
    resize(760, 650);
    auto *layout = new QVBoxLayout(this);
    browser = new HelpBrowser(this, false);
    // Takes the heading from windowTitle(), so the title has to be set before this line.
    browser->setHtml(help::history_html(ravelk::tr("history.body"), windowTitle()));
    layout->addWidget(browser, 1);
    QPushButton *close = close_row(this, layout);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

// ---- thanks --------------------------------------------------------------------------

SpecialThanksDialog::SpecialThanksDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(ravelk::tr("ui.13b044e575dd7a62"));
    QSize size(600, 600);
    // Takes the smaller value of each dimension: with 1280 x 560 available the dialog becomes 600
    // x 560. Without a screen it stays 600 x 600.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize());
    resize(size);
    auto *layout = new QVBoxLayout(this);
    QFont heading_font = font();
    heading_font.setPointSize(16);
    heading_font.setBold(true);
    auto *heading = new QLabel(ravelk::tr("ui.5dad921034a95bdf"), this);
    heading->setFont(heading_font);
    layout->addWidget(heading);

    auto *scroll = new QScrollArea(this);
    // Lets the inner widget follow the width of the scroll area, which the word wrap of its labels
    // depends on.
    scroll->setWidgetResizable(true);
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    // For running text: wraps at the dialog's width and shows any markup in the translation
    // literally.
    auto wrapped = [inner](const QString &text) {
        auto *label = new QLabel(text, inner);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        return label;
    };
    column->addWidget(wrapped(ravelk::tr("ui.bee799075939298a")));
    // Not made with wrapped(), so the lines of the list stay unbroken, and the text can be
    // selected with the mouse for copying.
    auto *list = new QLabel(help::thanks_list(), inner);
    list->setTextFormat(Qt::PlainText);
    list->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(list);
    column->addSpacing(20);
    column->addWidget(wrapped(ravelk::tr("ui.5ccf11412b0b1399")));
    column->addSpacing(24);
    auto *media = new QLabel(ravelk::tr("ui.dd1c2b09eccb2c53"), inner);
    media->setFont(heading_font);
    column->addWidget(media);
    column->addWidget(wrapped(ravelk::tr("ui.341c38d86d646c38")));
    column->addStretch(1);
    // `inner` was created without a parent; from here the scroll area owns it.
    scroll->setWidget(inner);
    layout->addWidget(scroll, 1);
    QPushButton *close = close_row(this, layout);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

// ---- about ---------------------------------------------------------------------------

AboutDialog::AboutDialog(const QString &root, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(ravelk::tr("ui.56abe64e827e4416"));
    setModal(true);
    resize(650, 650);
    auto *layout = new QVBoxLayout(this);
    const QIcon icon = application_icon();
    // Without an icon the picture is left out and the dialog starts with the text.
    if (!icon.isNull()) {
        auto *picture = new QLabel(this);
        picture->setPixmap(icon.pixmap(256, 256).scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        picture->setAlignment(Qt::AlignCenter);
        layout->addWidget(picture);
    }
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    // The Hamlib line is fetched each time the dialog is built, from the installation folder
    // passed in.
    about_label = new QLabel(help::about_html(ravelk::tr("about.body"), QString::fromLatin1(VERSION), help::hamlib_about(root)),
                             inner);
    about_label->setTextFormat(Qt::RichText);
    about_label->setWordWrap(true);
    // With this off, QLabel emits linkActivated instead of opening the link, so the handler below
    // decides and only http and https get through.
    about_label->setOpenExternalLinks(false);
    connect(about_label, &QLabel::linkActivated, this,
            [](const QString &link) { HelpBrowser::open_web_link(QUrl(link)); });
    column->addWidget(about_label);
    auto *line = new QFrame(inner);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    column->addWidget(line);
    auto *row = new QHBoxLayout;
    QPixmap centennial(paths::resource_path(QStringLiteral("assets/amateur_radio_100.png")));
    // A picture that cannot be loaded gives a null pixmap; the events text then takes the whole
    // row.
    if (!centennial.isNull()) {
        auto *picture = new QLabel(inner);
        // Fits the picture into 200 x 105 without distortion: 400 x 300 would become 140 x 105.
        picture->setPixmap(centennial.scaled(200, 105, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        picture->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        row->addWidget(picture, 0, Qt::AlignTop);
    }
    auto *events = new QLabel(ravelk::tr("ui.d2f15802aeb60d3e"), inner);
    events->setTextFormat(Qt::PlainText);
    events->setWordWrap(true);
    row->addWidget(events, 1);
    column->addLayout(row);
    column->addStretch(1);
    scroll->setWidget(inner);
    layout->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    thanks_button = new QPushButton(ravelk::tr("ui.13b044e575dd7a62"), this);
    website_button = new QPushButton(ravelk::tr("about.website"), this);
    close_button = new QPushButton(ravelk::tr("ui.f6c244f98893cd95"), this);
    buttons->addWidget(thanks_button);
    buttons->addWidget(website_button);
    buttons->addStretch(1);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);
    connect(thanks_button, &QPushButton::clicked, this, [this] { _show_thanks(); });
    connect(website_button, &QPushButton::clicked, this,
            [] { HelpBrowser::open_web_link(QUrl(QString::fromLatin1(WEBSITE))); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
}

// Creates the thanks dialog at the first click and reuses it. As a child of this modal dialog it
// still takes input, and being non-modal it leaves the About dialog usable beside it.
void AboutDialog::_show_thanks()
{
    if (!thanks)
        thanks = new SpecialThanksDialog(this);
    thanks->setModal(false);
    thanks->show();
    thanks->raise();
    thanks->activateWindow();
}

// Accept, reject and the frame's close button all end in done(), so this one place takes the
// thanks dialog down too. It is only closed here; as a child it is deleted with this dialog.
void AboutDialog::done(int result)
{
    if (thanks)
        thanks->close();
    QDialog::done(result);
}

} // namespace ravelk
