// The direct-transmit window over the keyboard transmitter.
#include "station/tools/ui/direct_tx_window.h"

#include "core/config.h"
#include "core/i18n.h"
#include "core/settings_value.h"
#include "core/ui/window_state.h"
#include "core/window_place_settings.h"
#include "station/tools/direct_tx.h"
#include "station/window/guarded.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>

namespace ravelk {

// Passes each edit of the field to the `DirectTx` controller and shows what the controller
// answers. Typing runs through text_changed(), which may have to put a different text back; the
// controller's signals run the other way and recolour the text, refresh the button and status
// line, or empty the field. Since the window edits its own field too, changing_ marks those edits
// so that they are not taken for typing. The controller and the store are held by reference and
// must outlive the window. Closing it stops the controller.
DirectTxWindow::DirectTxWindow(DirectTx &controller_, ConfigStore &store, QWidget *main)
    : QWidget(nullptr, Qt::Window), controller(controller_), store_(store), main_(main)
{
    window_state::independent_tool_window(this, main);
    setWindowTitle(ravelk::tr("guide.9.title"));
    if (main)
        setWindowIcon(main->windowIcon());
    controller.set_visible_source([this] { return isVisible(); });

    auto *layout = new QVBoxLayout(this);
    editor = new QPlainTextEdit;
    editor->setMinimumHeight(65);
    QFont font = editor->font();
    font.setPointSizeF(font.pointSizeF() + 1);
    editor->setFont(font);
    editor->setPlaceholderText(ravelk::tr("ui.6ec1e6de948549b9"));
    layout->addWidget(editor, 1);

    auto *row = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    auto_box = new QCheckBox(ravelk::tr("ui.8f6169b00e165c20"));
    auto_box->setChecked(controller.auto_tx());
    left->addWidget(auto_box);
    auto *stop_row = new QHBoxLayout;
    stop_row->addWidget(new QLabel(ravelk::tr("direct.stop_after")));
    idle_timeout = new QComboBox;
    for (int s = 1; s <= 9; ++s)
        idle_timeout->addItem(QString::number(s), s);
    // The list starts at 1 second, so the index is the seconds minus one: 4 seconds selects index
    // 3. It is set before the signals are connected, so the initial choice is not reported back as
    // a change.
    idle_timeout->setCurrentIndex(controller.idle_seconds() - 1);
    stop_row->addWidget(idle_timeout);
    stop_row->addWidget(new QLabel(ravelk::tr("direct.seconds_stop")));
    stop_row->addStretch(1);
    left->addLayout(stop_row);
    row->addLayout(left, 1);
    clear_button = new QPushButton(ravelk::tr("ui.df8b14c87ba1216c"));
    tx_button = new QPushButton(ravelk::tr("ui.c79fb302350cd0ea"));
    row->addWidget(clear_button, 0, Qt::AlignTop);
    row->addWidget(tx_button, 0, Qt::AlignTop);
    layout->addLayout(row);

    auto *help = new QLabel(ravelk::tr("ui.25f3e182f89868fa"));
    help->setWordWrap(true);
    layout->addWidget(help);
    status = new QLabel(ravelk::tr("ui.2f3ee0fc058199a7"));
    status->setWordWrap(true);
    layout->addWidget(status);

    connect(editor, &QPlainTextEdit::textChanged, this, guarded([this] { text_changed(); }));
    connect(auto_box, &QCheckBox::toggled, this, guarded([this](bool on) { controller.mode_changed(on); }));
    connect(idle_timeout, &QComboBox::currentIndexChanged, this,
            guarded([this](int) { controller.timeout_changed(idle_timeout->currentData().toInt()); }));
    connect(clear_button, &QPushButton::clicked, this, guarded([this](bool) { controller.clear(); }));
    connect(tx_button, &QPushButton::clicked, this, guarded([this](bool) { controller.button(); }));
    connect(&controller, &DirectTx::repaint, this, guarded([this] { paint(); }));
    connect(&controller, &DirectTx::state_changed, this, guarded([this] { apply_state(); }));
    // clear() emits textChanged at once. The flag keeps text_changed() from handing the empty
    // field back to the controller that has just asked for it.
    connect(&controller, &DirectTx::field_cleared, this, guarded([this] {
                changing_ = true;
                editor->clear();
                changing_ = false;
            }));

    const Json *saved = stored_place(store_.data, WindowPlace::Direct);
    window_state::place_tool_window(this, main_, QSize(720, 220), QSize(340, 180), saved ? *saved : Json());
}

DirectTxWindow::~DirectTxWindow()
{
    // The callback set in the constructor captures this window, so it must be replaced before the
    // window is gone.
    controller.set_visible_source({});
}

void DirectTxWindow::focus_input()
{
    // show() by itself leaves a minimized window minimized.
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
    editor->setFocus();
}

void DirectTxWindow::text_changed()
{
    if (changing_)
        return;
    // Read before setPlainText(), which puts the cursor back at the start.
    const int position = editor->textCursor().position();
    const QString field = editor->toPlainText();
    const QString text = controller.changed(field);
    if (text != field) {
        changing_ = true;
        editor->setPlainText(text);
        QTextCursor cursor = editor->textCursor();
        // The controller's text can be shorter than the typed one: a cursor at 10 in a text of 7
        // characters goes to 7.
        cursor.setPosition(std::min<int>(position, int(text.size())));
        editor->setTextCursor(cursor);
        changing_ = false;
        // The document was replaced as a whole, so the sent prefix has to be marked again.
        paint();
    }
}

// Formats the whole text as pending first, then lays the sent format over the first sent()
// characters. With 3 sent out of 8, characters 0 to 2 turn bold black and 3 to 7 stay pending.
void DirectTxWindow::paint()
{
    const bool was_changing = changing_;
    // Formatting emits textChanged as well. The earlier value is put back at the end instead of
    // false, so a repaint in the middle of another guarded edit does not lift that edit's guard.
    changing_ = true;
    const int position = editor->textCursor().position();
    const int length = int(editor->toPlainText().size());
    QTextCharFormat pending;
    pending.setForeground(QColor(QString::fromLatin1(PENDING_COLOR)));
    pending.setFontWeight(QFont::Normal);
    QTextCharFormat sent_format;
    sent_format.setForeground(Qt::black);
    sent_format.setFontWeight(QFont::Bold);
    QTextCursor cursor(editor->document());
    cursor.select(QTextCursor::Document);
    cursor.setCharFormat(pending);
    // A count larger than the field would be an invalid cursor position, and the selection would
    // fail.
    const int sent = std::min(controller.sent(), length);
    if (sent > 0) {
        cursor.setPosition(0);
        cursor.setPosition(sent, QTextCursor::KeepAnchor);
        cursor.setCharFormat(sent_format);
    }
    QTextCursor restore = editor->textCursor();
    restore.setPosition(std::min(position, length));
    editor->setTextCursor(restore);
    // Without this, a character typed right after the sent prefix would take over its bold black
    // format.
    editor->setCurrentCharFormat(pending);
    changing_ = was_changing;
}

// Runs on state_changed only; until the first one arrives, the captions from the constructor stay.
void DirectTxWindow::apply_state()
{
    tx_button->setText(controller.button_text());
    status->setText(controller.status_text());
    editor->setReadOnly(controller.read_only());
}

void DirectTxWindow::closeEvent(QCloseEvent *event)
{
    controller.stop();
    store_place(store_.data, WindowPlace::Direct, window_state::save_window(this));
    if (main_)
        main_->activateWindow();
    QWidget::closeEvent(event);
}

}  // namespace ravelk
