/*
 * Builds the radio connection form and keeps its lists in step with the chosen model. load()
 * stores the working section, fills the lists that do not depend on the model, then calls
 * rig_changed(true) for the rest. Later model choices call rig_changed(false), which applies the
 * new model's defaults in place of some stored values. form() and radio_port() read the widgets
 * back, treating an empty port field differently.
 */
#include "settings/ui/radio_page.h"

#include "core/i18n.h"
#include "core/station_settings.h"
#include "rig/radio.h"
#include "settings/ui/port_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <algorithm>

namespace ravelk::settings {

void select_data(QComboBox *combo, const QVariant &value)
{
    // The text form is tried second, so the number 2 also finds an item whose data is "2". With no
    // match the selection stays, so callers select a fallback item first.
    int index = combo->findData(value);
    if (index < 0)
        index = combo->findData(value.toString());
    if (index >= 0)
        combo->setCurrentIndex(index);
}

namespace {

QLabel *note_label(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

RadioPage::RadioPage(QWidget *parent) : QWidget(parent)
{
    form_ = new QFormLayout(this);
    form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    rig = new QComboBox(this);
    for (const ModelEntry &entry : model_entries()) {
        rig->addItem(entry.text, entry.data);
        // Headings are disabled so that they cannot be picked; the entry just added is at count()
        // - 1.
        if (entry.heading) {
            auto *model = qobject_cast<QStandardItemModel *>(rig->model());
            if (model)
                model->item(rig->count() - 1)->setEnabled(false);
        }
    }
    com = new QComboBox(this);
    make_port_box(com);
    port_note = note_label(QString(), this);
    form_->addRow(ravelk::tr("ui.45bf10f170732eed"), rig);
    form_->addRow(ravelk::tr("ui.6bf76187430ec90a"), com);
    form_->addRow(QString(), port_note);

    specific = new QGroupBox(ravelk::tr("ui.e3dee3c5ad0acd89"), this);
    auto *inner = new QFormLayout(specific);
    inner->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    civ_addr = new QComboBox(specific);
    civ_addr->setEditable(true);
    civ_addr->addItems(address_suggestions());
    address_label = new QLabel(ravelk::tr("ui.6c64150cb31ca77d"), specific);
    inner->addRow(address_label, civ_addr);
    address_note = note_label(ravelk::tr("ui.2821e46ec62f4b24"), specific);
    inner->addRow(address_note);
    ptt = new QComboBox(specific);
    inner->addRow(ravelk::tr("ui.b000e357ff8c5615"), ptt);
    baud = new QComboBox(specific);
    baud_label = new QLabel(specific);
    inner->addRow(baud_label, baud);
    stopbits = new QComboBox(specific);
    stopbits->addItem(QStringLiteral("1"), 1);
    stopbits->addItem(QStringLiteral("2"), 2);
    stopbits_label = new QLabel(ravelk::tr("ui.2897a2b4ec27d731"), specific);
    inner->addRow(stopbits_label, stopbits);
    // The row is hidden, here and again in rig_changed(), but the box still supplies the stop bits
    // for form().
    stopbits->hide();
    stopbits_label->hide();
    auto_mode = new QCheckBox(specific);
    inner->addRow(auto_mode);
    auto_usb_input = new QCheckBox(ravelk::tr("v116.usb_mod_auto"), specific);
    inner->addRow(auto_usb_input);
    usb_input_note = note_label(ravelk::tr("v116.usb_mod_note"), specific);
    QFont small = usb_input_note->font();
    // One point smaller, but not below 8: 10 becomes 9, and 8 stays 8. A font sized in pixels
    // reports -1, which also ends up as 8.
    small.setPointSizeF(std::max(8.0, small.pointSizeF() - 1));
    usb_input_note->setFont(small);
    usb_input_note->setStyleSheet(QStringLiteral("color: #777777;"));
    inner->addRow(usb_input_note);
    cat_note = note_label(ravelk::tr("ui.572e3f063948c095"), specific);
    inner->addRow(cat_note);
    form_->addRow(specific);

    test_button = new QPushButton(ravelk::tr("ui.3ee76ae7045f1ff8"), this);
    form_->addRow(QString(), test_button);
    test_note = note_label(QString(), this);
    form_->addRow(test_note);
    connect_button = new QPushButton(ravelk::tr("ui.d528fb88a6930dfb"), this);
    form_->addRow(QString(), connect_button);

    form_->addRow(new QLabel(this));
    method_box = new QGroupBox(ravelk::tr("fsk.method"), this);
    auto *method = new QVBoxLayout(method_box);
    method->setContentsMargins(12, 16, 12, 12);
    fsk_model_notice = note_label(QString(), method_box);
    fsk_switch = new QPushButton(method_box);
    method->addWidget(fsk_model_notice);
    method->addWidget(fsk_switch);
    form_->addRow(method_box);

    // Connected before the loop below because slots run in connection order: the dependent lists
    // are refilled before controls_changed reports the new model.
    connect(rig, &QComboBox::currentIndexChanged, this, [this] {
        rig_changed(false);
        emit model_changed();
    });
    for (QComboBox *box : {rig, com, ptt, baud, stopbits})
        connect(box, &QComboBox::currentIndexChanged, this, &RadioPage::controls_changed);
    connect(civ_addr, &QComboBox::currentTextChanged, this, &RadioPage::controls_changed);
    // Typing a port leaves the index unchanged, so the text signal is needed as well.
    connect(com, &QComboBox::editTextChanged, this, &RadioPage::controls_changed);
    connect(auto_mode, &QCheckBox::toggled, this, &RadioPage::controls_changed);
    connect(auto_usb_input, &QCheckBox::toggled, this, &RadioPage::controls_changed);
}

// Does not set working_data_mode, working_fsk_mode or data_mode_text, which the caption reads at
// the end. Set them beforehand, or call refresh_caption() afterwards.
void RadioPage::load(const Json &radio, bool fsk_mode)
{
    working_radio = RadioSettings::from_json(radio);
    fsk = fsk_mode;
    // Keeps the model handler from running rig_changed(false) and emitting model_changed while the
    // form is half filled. The other controls are not blocked, so loading can emit
    // controls_changed.
    const QSignalBlocker block_rig(rig);
    // An unknown stored model then leaves the first entry selected, not the model of an earlier
    // load.
    rig->setCurrentIndex(0);
    select_data(rig, working_radio.model);
    com->clear();
    com->addItem(ravelk::tr("ui.36147b7e34df7ac8"), RadioSettings::AUTO);
    add_ports(com);
    const QString port = working_radio.com_port;
    // The automatic entry and the scanned ports are already listed, so a stored value among them
    // is not added twice.
    add_stored_port(com, port, true);
    select_data(com, port);
    civ_addr->setEditText(working_radio.civ_address);
    auto_mode->setChecked(working_radio.auto_data_mode_shown);
    auto_usb_input->setChecked(working_radio.auto_usb_mod_input);
    // The button names the method it switches to, not the current one.
    fsk_switch->setText(fsk ? ravelk::tr("fsk.to_afsk") : ravelk::tr("fsk.to_fsk"));
    rig_changed(true);
}

QString RadioPage::model() const
{
    return rig->currentData().toString();
}

// Applies the rules for the chosen model. When initial is true the stored address, PTT method and
// stop bits are kept; otherwise defaults replace them, except that the address stays for a Hamlib
// model.
void RadioPage::rig_changed(bool initial)
{
    const QString m = model();
    const RadioTabRules rules = radio_tab_rules(m, fsk);
    specific->setEnabled(rules.model_chosen);
    test_button->setEnabled(rules.model_chosen);
    connect_button->setEnabled(rules.model_chosen);
    stopbits->hide();
    stopbits_label->hide();
    cat_note->setVisible(rules.cat_note);
    auto_usb_input->setVisible(rules.usb_input);
    usb_input_note->setVisible(rules.usb_input);
    if (!initial && rules.untick_auto_mode)
        auto_mode->setChecked(false);
    // This edit and the untick above are not blocked, so controls_changed can go out before the
    // lists below are refilled.
    if (!initial && !is_hamlib(m))
        civ_addr->setEditText(default_address(m));
    com->setEnabled(!rules.manual);
    baud->setEnabled(!rules.manual);
    auto_mode->setEnabled(!rules.manual);
    address_label->setVisible(rules.address_row);
    civ_addr->setVisible(rules.address_row);
    address_note->setVisible(rules.address_row);

    {
        // Clearing and refilling would emit several index changes for half-built lists, so signals
        // are held back here and in the two blocks below.
        const QSignalBlocker block(ptt);
        ptt->clear();
        for (const auto &[text, data] : ptt_choices(m))
            ptt->addItem(text, data.isEmpty() ? QVariant() : QVariant(data));
        if (initial) {
            const QString stored =
                working_radio.stored_ptt(is_hamlib(m) ? RadioSettings::CAT_PTT : QStringLiteral("CI-V"));
            int index = ptt->findData(stored);
            // Choices without data can only be found by their text. If neither search succeeds,
            // the first choice stays selected.
            if (index < 0)
                index = ptt->findText(stored);
            if (index >= 0)
                ptt->setCurrentIndex(index);
        }
    }
    {
        const QSignalBlocker block(baud);
        baud->clear();
        baud->addItem(ravelk::tr("ui.36147b7e34df7ac8"), RadioSettings::AUTO);
        for (const QString &s : speed_choices(m))
            baud->addItem(s, s);
        // Unlike PTT, the speed is taken from the stored section on each model change, with
        // separate values for Hamlib and CI-V models. A speed the new model does not list leaves
        // the automatic entry selected.
        select_data(baud, is_hamlib(m) ? working_radio.cat_baud_shown : working_radio.civ_baud_shown);
    }
    baud_label->setText(rules.speed_label);
    {
        const QSignalBlocker block(stopbits);
        // The stored number counts only on the initial fill and only if there is one; otherwise
        // the model's default is used.
        const int bits = initial && working_radio.cat_stopbits ? *working_radio.cat_stopbits : default_stopbits(m);
        select_data(stopbits, bits);
    }
    port_note->setText(rules.port_note);
    port_note->setStyleSheet(rules.port_note_colour.isEmpty() ? QString()
                                                              : QStringLiteral("color: %1;").arg(rules.port_note_colour));
    refresh_caption();
}

void RadioPage::refresh_caption()
{
    // The live text from the Advanced tab comes first, then the stored mode, then the built-in
    // default. The function object may be unset, so it is tested before the call.
    QString mode = data_mode_text ? data_mode_text() : QString();
    if (mode.isEmpty())
        mode = working_data_mode.isEmpty() ? ToneSettings::DEFAULT_DATA_MODE : working_data_mode;
    auto_mode->setText(mode_caption(caption_mode(model(), mode, fsk, working_fsk_mode)));
}

RadioForm RadioPage::form() const
{
    RadioForm f;
    f.model = model();
    f.civ_address = civ_addr->currentText();
    f.com_port = box_port(com);
    // An emptied port field means automatic selection here.
    if (f.com_port.isEmpty())
        f.com_port = RadioSettings::AUTO;
    const QVariant p = ptt->currentData();
    f.ptt = p.isValid() && !p.toString().isEmpty() ? p.toString() : ptt->currentText();
    // An entry without data counts as automatic.
    f.baud = baud->currentData().isValid() ? baud->currentData().toString() : RadioSettings::AUTO;
    f.stopbits = stopbits->currentData().toInt();
    f.auto_mode = auto_mode->isChecked();
    f.usb_input = auto_usb_input->isChecked();
    return f;
}

// An emptied field stays empty here, whereas form() turns it into the automatic value; with the
// automatic entry shown, that value is returned and not a real device.
QString RadioPage::radio_port() const
{
    return is_manual(model()) ? QString() : box_port(com);
}

} // namespace ravelk::settings
