/*
 * Builds a form for a second serial control line and converts between its widgets and a settings
 * record. load() fills the widgets from a stored section, and values() reads them back into a new
 * record without touching the stored one. Edits to the on/off box, role, port, line and polarity
 * go out through one signal, so that a running hold test can be stopped. load() silences those
 * same widgets, so filling the form does not count as an edit.
 */
#include "settings/ui/external_page.h"

#include "core/i18n.h"
#include "core/station_settings.h"
#include "settings/ui/port_box.h"
#include "settings/ui/radio_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <cmath>

namespace ravelk::settings {

ExternalPage::ExternalPage(QWidget *parent) : QWidget(parent)
{
    auto *form = new QFormLayout(this);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto note = [this](const QString &key) {
        auto *label = new QLabel(ravelk::tr(key), this);
        label->setWordWrap(true);
        label->setObjectName(QStringLiteral("helpText"));
        return label;
    };
    enabled = new QCheckBox(ravelk::tr("ui.956da5cd42c70171"), this);
    form->addRow(enabled);
    role = new QComboBox(this);
    role->addItem(ravelk::tr("ui.0289ec3b89c43dc1"), QStringLiteral("prekey"));
    role->addItem(ravelk::tr("ui.548dfef1e28627a1"), QStringLiteral("ptt"));
    form->addRow(ravelk::tr("ui.bf4c22dd0b17534a"), role);
    form->addRow(note(QStringLiteral("ui.5b93a2afd56d0f63")));
    port = new QComboBox(this);
    make_port_box(port);
    form->addRow(ravelk::tr("ui.8a74968e2d064881"), port);
    line = new QComboBox(this);
    line->addItems({QStringLiteral("RTS"), QStringLiteral("DTR")});
    form->addRow(ravelk::tr("ui.16b0af04bae02158"), line);
    delay = new QDoubleSpinBox(this);
    delay->setRange(0.1, 9.9);
    delay->setSingleStep(0.1);
    delay->setDecimals(1);
    delay->setSuffix(ravelk::tr("ui.00fe8dda1fd70f64"));
    form->addRow(ravelk::tr("ui.57585c17a31bb792"), delay);
    form->addRow(note(QStringLiteral("ui.5ba4d8ac67fd501e")));
    auto *spacer = new QWidget(this);
    spacer->setFixedHeight(9);
    form->addRow(spacer);
    reverse = new QCheckBox(ravelk::tr("ui.7f83d32e5f1fd39d"), this);
    form->addRow(reverse);
    form->addRow(note(QStringLiteral("ui.80ef022b95e55fe9")));
    test_button = new QPushButton(ravelk::tr("v117.ext_test"), this);
    // With auto-repeat, a held button would emit pressed and released over and over; a hold test
    // needs one press and one release.
    test_button->setAutoRepeat(false);
    form->addRow(test_button);
    test_status = new QLabel(ravelk::tr("v117.ext_help"), this);
    test_status->setWordWrap(true);
    form->addRow(test_status);

    // The delay box is left out on purpose, since a new lead time does not stop a test.
    connect(enabled, &QCheckBox::toggled, this, &ExternalPage::hold_test_interrupted);
    connect(reverse, &QCheckBox::toggled, this, &ExternalPage::hold_test_interrupted);
    for (QComboBox *box : {role, port, line})
        connect(box, &QComboBox::currentIndexChanged, this, &ExternalPage::hold_test_interrupted);
    // A typed path leaves the current index as it was, so only the text signal reports it. Picking
    // an item can raise both signals for one change, so receivers must accept repeats.
    connect(port, &QComboBox::editTextChanged, this, &ExternalPage::hold_test_interrupted);
}

void ExternalPage::load(const Json &section)
{
    const ExternalControlSettings external = ExternalControlSettings::from_json(section);
    // The blockers last until the end of the function and cover the widgets wired to
    // hold_test_interrupted.
    const QSignalBlocker b1(enabled), b2(role), b3(port), b4(line), b5(reverse);
    enabled->setChecked(external.enabled);
    select_data(role, external.role);
    port->clear();
    // The first item carries an empty string, which box_port() returns as "no port chosen".
    port->addItem(ravelk::tr("ui.0de0988dea1ae0b7"), QString());
    add_ports(port);
    // This comes after add_ports(), because it adds an item only when no listed one carries the
    // stored port.
    add_stored_port(port, external.com_port, true);
    select_data(port, external.com_port);
    const int li = line->findText(external.line);
    // An unknown line name falls back to index 0, RTS.
    line->setCurrentIndex(li >= 0 ? li : 0);
    delay->setValue(external.page_delay());
    reverse->setChecked(external.reversed);
}

Json ExternalPage::values() const
{
    ExternalControlSettings e;
    e.role = role->currentData().toString();
    e.enabled = enabled->isChecked();
    e.com_port = box_port(port);
    e.line = line->currentText();
    e.reversed = reverse->isChecked();
    // Stepping adds up binary fractions (9.700000000000001): store the one
    // decimal the box shows.
    e.delay_seconds = std::round(delay->value() * 10.0) / 10.0;
    Json v = Json::object();
    e.to_json(v);
    return v;
}

} // namespace ravelk::settings
