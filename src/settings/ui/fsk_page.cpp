/*
 * Builds the form for keying FSK over a serial line and moves its values to and from the FSK
 * settings section. load() rebuilds the port list and selects the stored values, while values()
 * lays the widget values over a copy of the working section. The help text is supplied from
 * outside through set_help(); a change of line or polarity emits help_inputs_changed so that it
 * can be renewed.
 */
#include "settings/ui/fsk_page.h"

#include "core/i18n.h"
#include "core/station_settings.h"
#include "core/ui/web_link.h"
#include "settings/ui/port_box.h"
#include "settings/ui/radio_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>
#include <optional>

namespace ravelk::settings {

FskPage::FskPage(QWidget *parent) : QWidget(parent)
{
    auto *form = new QFormLayout(this);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto *top = new QLabel(ravelk::tr("fsk.note"), this);
    top->setObjectName(QStringLiteral("helpText"));
    top->setWordWrap(true);
    form->addRow(top);
    port = new QComboBox(this);
    make_port_box(port);
    form->addRow(ravelk::tr("fsk.port"), port);
    line = new QComboBox(this);
    line->addItems({QStringLiteral("DTR"), QStringLiteral("RTS")});
    form->addRow(ravelk::tr("fsk.line"), line);
    invert = new QCheckBox(ravelk::tr("fsk.invert"), this);
    form->addRow(invert);
    // An empty layout that reserves the place between the polarity box and the help for the
    // widgets handed to adopt_test_row().
    test_area_ = new QVBoxLayout;
    form->addRow(test_area_);
    help = new QLabel(this);
    help->setWordWrap(true);
    help->setTextFormat(Qt::RichText);
    // QLabel emits linkActivated only while it does not open links itself, so the handler below
    // depends on this.
    help->setOpenExternalLinks(false);
    help->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    // The manual links open in the web browser; nothing else is followed.
    connect(help, &QLabel::linkActivated, this, [](const QString &link) { open_web_link(QUrl(link)); });
    form->addRow(help);
    connect(line, &QComboBox::currentIndexChanged, this, &FskPage::help_inputs_changed);
    connect(invert, &QCheckBox::toggled, this, &FskPage::help_inputs_changed);
}

void FskPage::load(const Json &fsk, bool usb_keying)
{
    // Without the blockers, setting line and polarity here would emit help_inputs_changed in the
    // middle of loading.
    const QSignalBlocker b1(port), b2(line), b3(invert);
    port->clear();
    port->addItem(ravelk::tr("fsk.port_select"), QString());
    if (usb_keying)
        port->addItem(ravelk::tr("fsk.shared"), FskSettings::SHARED_PORT);
    add_ports(port);
    const FskSettings stored = FskSettings::from_json(fsk);
    // With mark_missing false, a stored port that is absent is listed under its plain name.
    add_stored_port(port, stored.port, false);
    select_data(port, stored.port);
    const int li = line->findText(stored.line);
    // An unknown line name falls back to index 0, DTR, whereas the External control page starts
    // its list with RTS.
    line->setCurrentIndex(li >= 0 ? li : 0);
    invert->setChecked(stored.invert);
}

// Adding the widgets to the layout makes this page their parent and takes them out of their former
// one. The show() calls make them visible even if they were hidden before.
void FskPage::adopt_test_row(QWidget *row, QLabel *note)
{
    test_area_->addWidget(row);
    test_area_->addWidget(note);
    row->show();
    note->show();
}

Json FskPage::values(const Json &working_fsk, const QString &mode) const
{
    // Starting from a copy keeps entries this page does not edit; a section that is not an object
    // is replaced by an empty one.
    Json v = working_fsk.is_object() ? working_fsk : Json::object();
    // The mode is passed on only for these two exact names. Another text, such as "USB", gives
    // nullopt.
    const bool keying_mode = mode == QLatin1String("RTTY") || mode == QLatin1String("RTTY-R");
    FskSettings::store_page_values(v, box_port(port), line->currentText(), invert->isChecked(),
                                   keying_mode ? std::optional<QString>(mode) : std::nullopt);
    return v;
}

void FskPage::set_help(const QString &html)
{
    help->setText(html);
}

} // namespace ravelk::settings
