/*
 * Builds a modal two-page dialog that picks an IQ input method and edits its settings. Page 1
 * yields a method string, which choose() uses to fill the shared form on page 2 from the saved
 * options and to show just the rows that apply. The start button reads the widgets back with
 * form() and passes the result to the free function accept_options(); the dialog closes as
 * accepted only when that call does not throw. The method string in method_ steers rows, hints and
 * the DLL search, so it has to be set before they are updated. Failures are shown in the note
 * label at the foot of the form.
 */
#include "skimmer/ui/skimmer_setup.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/error.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/ui/background.h"
#include "core/ui/window_state.h"
#include "modem/audio_devices.h"
#include "skimmer/ry_iq.h"
#include "skimmer/spot_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace ravelk::ry_skimmer {

namespace {

// Both models currently lead to the same page; the download button still picks the constant by
// model.
const QString DRIVER_7610 = QStringLiteral("https://www.icomjapan.com/support/firmware_driver/");
const QString DRIVER_7760 = QStringLiteral("https://www.icomjapan.com/support/firmware_driver/");
const QString RTL_GUIDE = QStringLiteral("https://www.rtl-sdr.com/qsg");

// Page 1's picture in Japanese: the Icom IQ input on the left half, the
// RTL-SDR on the right; a release on either half chooses it.
class ChoicePicture : public QLabel {
public:
    // Receives true for the left half. While it is empty, clicks on the picture do nothing.
    std::function<void(bool left)> chosen;
    // The picture is painted at twice its display width and scaled from 1320 to 660 pixels with
    // smoothing, so coordinates and font sizes here are double those on screen.
    ChoicePicture()
    {
        QPixmap picture(1320, 440);
        picture.fill(QColor(0xff, 0xf3, 0xdf));
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        QFont font = p.font();
        font.setPixelSize(34);
        font.setBold(true);
        // Draws one panel in the half that begins at x. The box is inset by 20 on both sides of a
        // 660-wide half: x = 0 gives 20 to 640, x = 660 gives 680 to 1300.
        const auto half = [&](int x, const QString &title, const QStringList &chain) {
            const QRect box(x + 20, 20, 620, 400);
            p.setPen(QPen(QColor(0xb3, 0x6b, 0x1e), 4));
            p.setBrush(QColor(0xff, 0xfd, 0xf8));
            p.drawRoundedRect(box, 24, 24);
            p.setFont(font);
            p.setPen(QColor(0x55, 0x4b, 0x3e));
            p.drawText(box.adjusted(0, 30, 0, 0), Qt::AlignHCenter | Qt::AlignTop, title);
            QFont small = font;
            small.setBold(false);
            small.setPixelSize(30);
            p.setFont(small);
            p.drawText(box.adjusted(0, 120, 0, 0), Qt::AlignHCenter | Qt::AlignTop, chain.join(QStringLiteral("\n↓\n")));
        };
        half(0, QStringLiteral("ICOM IQ"), {QStringLiteral("IC-7610 / IC-7760"), QStringLiteral("USB"), QStringLiteral("PC")});
        half(660, QStringLiteral("RTL-SDR"), {QStringLiteral("SDR ANT → RTL-SDR"), QStringLiteral("USB"), QStringLiteral("PC")});
        // Painting must be finished before the pixmap is read for scaling, and the painter would
        // otherwise stay active until the constructor ends.
        p.end();
        setPixmap(picture.scaledToWidth(660, Qt::SmoothTransformation));
        setCursor(Qt::PointingHandCursor);
        setAlignment(Qt::AlignCenter);
    }

protected:
    // Splits at the middle of the label, not of the pixmap. The pixmap is centred, so the two
    // agree even when the layout makes the label wider: at width 700, x = 349 is left and x = 350
    // is right.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && chosen)
            chosen(event->position().x() < width() / 2.0);
    }
};

// Plain text format keeps characters such as < in a translation from being read as markup. The
// label has no parent until a layout takes it.
QLabel *wrapped(const QString &text)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Serves both the page 1 buttons and the page 2 heading. Any method other than the three tested
// gets the text for "extio".
QString choice_text(const QString &method)
{
    if (method == QLatin1String("rtl"))
        return ravelk::tr("ry.rtl_choice");
    if (method == QLatin1String("file"))
        return ravelk::tr("ui.a49db733b845cb90");
    if (method == QLatin1String("sound"))
        return ravelk::tr("ui.a9fe47425136641d");
    return ravelk::tr("ry.icom_choice");
}

} // namespace

// Creates the widgets of both pages once; the saved values arrive later, in choose(). current_hz
// may be empty and is only handed on to InputOptions::from_saved().
SkimmerSetup::SkimmerSetup(QWidget *main, ConfigStore &store, std::optional<std::int64_t> current_hz,
                           const QString &language)
    : QDialog(main), root(paths::app_root()), store_(store), current_hz_(current_hz)
{
    setModal(true);
    setWindowTitle(ravelk::tr("ry.skimmer"));
    resize(720, 600);
    // The button handlers call these three members at click time, so assigning another function
    // here changes every use of it.
    ask_folder = [this](const QString &start) {
        return QFileDialog::getExistingDirectory(this, ravelk::tr("ry.dll_folder"), start);
    };
    ask_file = [this](const QString &title, const QString &start, const QString &filters) {
        return QFileDialog::getOpenFileName(this, title, start, filters);
    };
    open_url = [](const QString &url) { QDesktopServices::openUrl(QUrl(url)); };

    auto *outer = new QVBoxLayout(this);
    pages = new QStackedWidget;
    outer->addWidget(pages, 1);

    // -- page 1 --
    auto *first = new QWidget;
    auto *one = new QVBoxLayout(first);
    // The Japanese picture is clickable but covers just "extio" and "rtl"; the diagram for other
    // languages is display only. The four buttons below are built in either case.
    if (language == QLatin1String("ja")) {
        auto *picture = new ChoicePicture;
        picture->chosen = [this](bool left) { choose(left ? QStringLiteral("extio") : QStringLiteral("rtl")); };
        one->addWidget(picture);
    } else {
        auto *diagram = new QLabel(QStringLiteral("IC-7610 / IC-7760  →  USB  →  PC\n\nSDR ANT  →  RTL-SDR  →  USB  →  PC"));
        diagram->setAlignment(Qt::AlignCenter);
        diagram->setMinimumHeight(140);
        diagram->setStyleSheet(QStringLiteral("font-size:17px; background:#fff3df; padding:12px"));
        one->addWidget(diagram);
    }
    for (const QString &m : {QStringLiteral("extio"), QStringLiteral("rtl"), QStringLiteral("file"), QStringLiteral("sound")}) {
        auto *button = new QPushButton(choice_text(m));
        button->setObjectName(QStringLiteral("choice_") + m);
        // m is captured by value because the loop variable is gone by the time of the click.
        connect(button, &QPushButton::clicked, this, [this, m] { choose(m); });
        one->addWidget(button);
    }
    one->addWidget(wrapped(ravelk::tr("ry.cable_note")));
    one->addWidget(wrapped(ravelk::tr("ry.input_note")));
    one->addWidget(wrapped(ravelk::tr("ui.e5229395991a06dd")));
    one->addStretch(1);
    pages->addWidget(first);

    // -- page 2 --
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto *second = new QWidget;
    form_ = new QFormLayout(second);
    form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form_->setRowWrapPolicy(QFormLayout::WrapLongRows);
    method_label = new QLabel;
    QFont bold = method_label->font();
    bold.setBold(true);
    method_label->setFont(bold);
    form_->addRow(method_label);

    model = new QComboBox;
    model->addItems(IQ_MODELS);
    // Connected after addItems(), which already makes the first model current. The handler uses
    // hint and note, and neither exists yet at this point.
    connect(model, &QComboBox::currentIndexChanged, this, [this] {
        update_hint();
        note->setText(ravelk::tr("ry.driver_note"));
    });
    form_->addRow(ravelk::tr("ry.iq_model"), model);
    // The row members hold the exact widget given to addRow(), since the form finds a row by its
    // field. For rows with several controls that is the surrounding box, not the edit or combo
    // inside it.
    model_row_ = model;

    auto *buttons = new QWidget;
    auto *button_row = new QHBoxLayout(buttons);
    button_row->setContentsMargins(0, 0, 0, 0);
    auto *download = new QPushButton(ravelk::tr("ry.download"));
    connect(download, &QPushButton::clicked, this, [this] {
        if (method_ == QLatin1String("rtl"))
            open_url(RTL_GUIDE);
        else
            open_url(model->currentText() == QLatin1String("IC-7760") ? DRIVER_7760 : DRIVER_7610);
    });
    auto *folder = new QPushButton(ravelk::tr("ry.dll_folder"));
    connect(folder, &QPushButton::clicked, this, [this] { choose_dll_folder(); });
    button_row->addWidget(download);
    button_row->addWidget(folder);
    button_row->addStretch(1);
    form_->addRow(buttons);
    buttons_row_ = buttons;

    hint = wrapped(QString());
    form_->addRow(hint);

    candidates = new QListWidget;
    candidates->setMaximumHeight(110);
    // Picking a candidate copies its path into the DLL field. An empty text, as when no item is
    // current, must not wipe a path that was typed or loaded.
    connect(candidates, &QListWidget::currentTextChanged, this, [this](const QString &path) {
        if (!path.isEmpty())
            dll->setText(path);
    });
    form_->addRow(ravelk::tr("ry.dll_candidates"), candidates);
    candidate_row_ = candidates;

    auto *dll_box = new QWidget;
    auto *dll_row = new QHBoxLayout(dll_box);
    dll_row->setContentsMargins(0, 0, 0, 0);
    dll = new QLineEdit;
    auto *browse = new QPushButton(QStringLiteral("…"));
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen = ask_file(ravelk::tr("ry.dll"), dll->text(), QStringLiteral("DLL (*.dll);;All (*)"));
        // A cancelled file dialog returns an empty string, which leaves the old path in place.
        if (!chosen.isEmpty())
            dll->setText(chosen);
    });
    dll_row->addWidget(dll, 1);
    dll_row->addWidget(browse);
    form_->addRow(ravelk::tr("ry.dll"), dll_box);
    dll_row_ = dll_box;

    auto *device_box = new QWidget;
    auto *device_row = new QHBoxLayout(device_box);
    device_row->setContentsMargins(0, 0, 0, 0);
    device = new QComboBox;
    find = new QPushButton(ravelk::tr("ry.find_devices"));
    connect(find, &QPushButton::clicked, this, [this] { find_devices(); });
    device_row->addWidget(device, 1);
    device_row->addWidget(find);
    form_->addRow(ravelk::tr("ry.device"), device_box);
    device_row_ = device_box;

    hf_input = new QComboBox;
    // The attached number, not the label or position, is what form() stores in direct and what
    // choose() looks up.
    hf_input->addItem(ravelk::tr("ry.tuner"), 0);
    hf_input->addItem(ravelk::tr("ry.direct_i"), 1);
    hf_input->addItem(ravelk::tr("ry.direct_q"), 2);
    form_->addRow(ravelk::tr("ry.hf_input"), hf_input);

    auto *file_box = new QWidget;
    auto *file_row = new QHBoxLayout(file_box);
    file_row->setContentsMargins(0, 0, 0, 0);
    file = new QLineEdit;
    auto *file_browse = new QPushButton(QStringLiteral("…"));
    connect(file_browse, &QPushButton::clicked, this, [this] {
        const QString chosen =
            ask_file(ravelk::tr("ui.c1f02f15f7130815"), file->text(), QStringLiteral("IQ (*.wav *.ryiq);;All (*)"));
        if (!chosen.isEmpty())
            file->setText(chosen);
    });
    file_row->addWidget(file, 1);
    file_row->addWidget(file_browse);
    form_->addRow(ravelk::tr("ui.c1f02f15f7130815"), file_box);
    file_row_ = file_box;

    auto *sound_box = new QWidget;
    auto *sound_row = new QHBoxLayout(sound_box);
    sound_row->setContentsMargins(0, 0, 0, 0);
    sound = new QComboBox;
    rate = new QComboBox;
    for (int r : SOUND_RATES)
        rate->addItem(QString::number(r) + ravelk::tr(QStringLiteral(" Hz")), r);
    sound_row->addWidget(sound, 1);
    sound_row->addWidget(rate);
    form_->addRow(ravelk::tr("ui.be7974713a466097"), sound_box);
    sound_row_ = sound_box;

    center = new QDoubleSpinBox;
    // The unit is MHz, and six decimals resolve 1 Hz. setValue() clamps to this range, so a saved
    // 0.05 would appear as 0.1.
    center->setRange(0.1, 1300.0);
    center->setDecimals(6);
    center->setSuffix(ravelk::tr(QStringLiteral(" MHz")));
    form_->addRow(ravelk::tr("ry.center"), center);

    span = new QComboBox;
    for (const QString &s : SPANS)
        span->addItem(QString::number(s.toInt() / 1000) + ravelk::tr(QStringLiteral(" kHz")), s.toInt());
    form_->addRow(ravelk::tr("ry.span"), span);

    reverse = new QCheckBox(ravelk::tr("ry.reverse"));
    form_->addRow(reverse);
    form_->addRow(wrapped(ravelk::tr("ry.range_help")));
    note = wrapped(ravelk::tr("ry.driver_note"));
    form_->addRow(note);
    scroll->setWidget(second);
    pages->addWidget(scroll);

    auto *bottom = new QHBoxLayout;
    back = new QPushButton(ravelk::tr("ry.back"));
    start = new QPushButton(ravelk::tr("ry.start"));
    start->setDefault(true);
    // Only the page changes; the form keeps its contents until the next choose() loads over them.
    connect(back, &QPushButton::clicked, this, [this] {
        pages->setCurrentIndex(0);
        back->hide();
        start->hide();
    });
    connect(start, &QPushButton::clicked, this, [this] { accept_options(); });
    bottom->addWidget(back);
    bottom->addStretch(1);
    bottom->addWidget(start);
    outer->addLayout(bottom);
    back->hide();
    start->hide();
    pages->setCurrentIndex(0);
}

SkimmerSetup::~SkimmerSetup() = default;

// field must be the widget that was passed to addRow(); the row's label is hidden along with it.
// Disabling it as well keeps the controls inside a hidden row inactive.
void SkimmerSetup::set_row_visible(QWidget *field, bool on)
{
    form_->setRowVisible(field, on);
    field->setEnabled(on);
}

// Centre, span and reverse are not touched because they apply to each method. For "rtl" the
// buttons, candidates, DLL, device and HF input rows appear, while model, file and sound are
// hidden.
void SkimmerSetup::show_rows()
{
    const bool extio = method_ == QLatin1String("extio");
    const bool rtl = method_ == QLatin1String("rtl");
    const bool dll_input = extio || rtl;
    set_row_visible(model_row_, extio);
    set_row_visible(buttons_row_, dll_input);
    set_row_visible(candidate_row_, dll_input);
    set_row_visible(dll_row_, dll_input);
    set_row_visible(device_row_, rtl);
    set_row_visible(hf_input, rtl);
    set_row_visible(file_row_, method_ == QLatin1String("file"));
    set_row_visible(sound_row_, method_ == QLatin1String("sound"));
}

// Depends on method_ first and on the model combo only in the last branch, so it has to run again
// after either changes.
void SkimmerSetup::update_hint()
{
    if (method_ == QLatin1String("rtl"))
        hint->setText(ravelk::tr("ry.rtl_help"));
    else if (method_ == QLatin1String("file"))
        hint->setText(ravelk::tr("ui.013f5cd71dd0b8c2"));
    else if (method_ == QLatin1String("sound"))
        hint->setText(ravelk::tr("ui.edb6e04727019320"));
    else
        hint->setText(ravelk::tr(model->currentText() == QLatin1String("IC-7760") ? "ry.icom_7760_help" : "ry.icom_7610_help"));
}

// Loads page 2 for method m and switches to it. Clearing options first means a result exists only
// after a successful start. method_ must be set before the model combo is touched, because that
// combo's handler calls update_hint().
void SkimmerSetup::choose(const QString &m)
{
    options.reset();
    method_ = m;
    const InputOptions o = InputOptions::from_saved(m, ry::SpotSettings::of(store_.data).saved_input(m), current_hz_);
    // indexOf() gives -1 for a model not in the list, and max() turns that into the first entry.
    // The findData() calls below use the same fallback.
    model->setCurrentIndex(std::max<int>(0, int(IQ_MODELS.indexOf(o.model))));
    candidates->clear();
    dll->setText(o.dll);
    device->clear();
    // Offering the saved serial as the sole entry lets the user start again without searching for
    // devices.
    if (o.serial)
        device->addItem(*o.serial, *o.serial);
    center->setValue(o.center);
    span->setCurrentIndex(std::max(0, span->findData(o.span)));
    hf_input->setCurrentIndex(std::max(0, hf_input->findData(o.direct)));
    reverse->setChecked(o.reverse);
    file->setText(o.file);
    if (m == QLatin1String("sound")) {
        sound->clear();
        for (const audio_devices::DeviceRow &row : audio_devices::enumerate_devices(QStringLiteral("input")))
            sound->addItem(row.label, QString::fromStdString(row.choice.dump()));
        // With no match the combo stays on its first device; with several, the last match is
        // selected.
        for (int i = 0; i < sound->count(); ++i)
            if (audio_devices::same_device(Json::parse(sound->itemData(i).toString().toStdString()), o.device))
                sound->setCurrentIndex(i);
        rate->setCurrentIndex(std::max(0, rate->findData(o.rate)));
    }
    show_rows();
    // Called explicitly because the model combo sends no signal when its index stays the same,
    // even if the method changed.
    update_hint();
    method_label->setText(choice_text(m));
    // Removes the red left by an earlier show_error().
    note->setStyleSheet(QString());
    // The driver note concerns the DLL inputs only.
    const bool dll_input = m == QLatin1String("extio") || m == QLatin1String("rtl");
    // Must come after the model combo is set: its handler may just have written the driver note,
    // which this clears for "file" and "sound".
    note->setText(dll_input ? ravelk::tr("ry.driver_note") : QString());
    pages->setCurrentIndex(1);
    back->show();
    start->show();
}

// Starts in the folder of the current DLL, so C:/sdr/a.dll opens C:/sdr, or in the home folder
// when the field is empty. Cancelling keeps the old candidate list. The search only fills the
// list; the DLL field changes once a candidate is picked.
void SkimmerSetup::choose_dll_folder()
{
    const QString current = dll->text().trimmed();
    const QString start_at = current.isEmpty() ? QDir::homePath() : QFileInfo(current).absolutePath();
    const QString folder = ask_folder(start_at);
    if (folder.isEmpty())
        return;
    const QStringList found = find_dlls(folder, method_);
    candidates->clear();
    candidates->addItems(found);
    if (found.isEmpty())
        show_error(QStringLiteral("ry.no_dll"));
}

// Lists the devices in a background job. Both buttons are disabled meanwhile, so neither a second
// search nor a start can overlap it.
void SkimmerSetup::find_devices()
{
    find->setEnabled(false);
    start->setEnabled(false);
    // Read here because the job must not touch widgets; it captures this copy alone.
    const QString path = dll->text().trimmed();
    using Rows = std::pair<std::shared_ptr<ry_iq::RTLInput>, std::vector<ry_iq::RTLInput::Device>>;
    start_background_job(
        this, QStringLiteral("RTL-SDR devices"),
        [path]() -> Rows {
            auto input = std::make_shared<ry_iq::RTLInput>(path, QString(), 0.0, nullptr, nullptr);
            auto rows = input->devices();
            return Rows{input, rows};
        },
        [this](std::optional<Rows> rows, std::exception_ptr error) {
            // Re-enabled before the result is examined, so a failed search does not leave the
            // dialog locked.
            find->setEnabled(true);
            start->setEnabled(true);
            if (error || !rows) {
                // Only the first line of the description fits the note.
                show_error(diagnostics::describe(error).section(u'\n', 0, 0));
                return;
            }
            // Sharing ownership keeps the input that produced the list alive after this callback
            // returns.
            rtl_ = rows->first;
            device->clear();
            for (const auto &row : rows->second)
                device->addItem(row.product + QStringLiteral(" / ") + row.serial, row.serial);
            // An empty result is reported although the job succeeded. The combo was already
            // cleared, so form() then leaves serial unset.
            if (rows->second.empty())
                show_error(QStringLiteral("ry.no_device"));
        });
}

// Accepts a text key such as ry.no_dll or a ready message from an exception; both pass through
// tr(). The diagnostics event gets the untranslated string. The red style lasts until choose()
// resets it.
void SkimmerSetup::show_error(const QString &error)
{
    note->setStyleSheet(QStringLiteral("color:#c62828"));
    note->setText(format(ravelk::tr("ry.error"), arg("error", ravelk::tr(error))));
    diagnostics::event("ry_skimmer", QStringLiteral("Input settings failed"), error);
}

// Reads every field, including those hidden for the current method, so o.method decides which of
// the values matter.
InputOptions SkimmerSetup::form() const
{
    InputOptions o;
    o.method = method_;
    o.model = model->currentText();
    o.dll = dll->text().trimmed();
    // An empty combo has index -1. In that case, or with an empty serial, o.serial keeps its unset
    // state.
    if (device->currentIndex() >= 0 && !device->currentData().toString().isEmpty())
        o.serial = device->currentData().toString();
    o.center = center->value();
    o.span = span->currentData().toInt();
    o.reverse = reverse->isChecked();
    o.direct = hf_input->currentData().toInt();
    o.file = file->text().trimmed();
    if (sound->currentIndex() >= 0)
        o.device = Json::parse(sound->currentData().toString().toStdString(), nullptr, false);
    else
        o.device = nullptr;
    if (o.device.is_discarded())
        o.device = nullptr;
    o.rate = rate->currentData().toInt();
    return o;
}

// Stores the settings and closes the dialog, or shows the error and stays open for another
// attempt.
void SkimmerSetup::accept_options()
{
    const InputOptions o = form();
    try {
        // The namespace is needed, since the plain name would find this member function instead.
        ry_skimmer::accept_options(store_, o, root);
        // Set before accept(), so the result is in place when the dialog reports that it has
        // finished.
        options = o;
        accept();
    } catch (const std::exception &e) {
        options.reset();
        show_error(QString::fromUtf8(e.what()));
    }
}

} // namespace ravelk::ry_skimmer
