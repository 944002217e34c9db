/*
 * Lets a combo box hold either a listed serial port or a typed path. Items show a label and carry
 * the device as data, so readers first decide whether the visible text belongs to an item.
 */
#include "settings/ui/port_box.h"

#include "core/i18n.h"
#include "platform/serial_port.h"
#include "rig/radio.h"

#include <QComboBox>
#include <QLineEdit>

namespace ravelk::settings {

namespace {

// While the operator types, the current index still points at the last chosen item, so the index
// counts only if its text matches. Checking it first also picks the right item when two share a
// label.
int shown_item(const QComboBox *box)
{
    const QString text = box->currentText();
    if (box->currentIndex() >= 0 && box->itemText(box->currentIndex()) == text)
        return box->currentIndex();
    return box->findText(text, Qt::MatchExactly);
}

} // namespace

void make_port_box(QComboBox *box)
{
    box->setEditable(true);
    // Otherwise Enter would insert the typed text as an item without data, and box_port() would
    // return an empty string for it.
    box->setInsertPolicy(QComboBox::NoInsert);
    // A typed path is taken as it is; the completer would put an item's
    // text in its place.
    box->setCompleter(nullptr);
}

void add_ports(QComboBox *box)
{
    for (const auto &[device, label] : CIVController::port_choices())
        box->addItem(label, device);
}

void add_stored_port(QComboBox *box, const QString &stored, bool mark_missing)
{
    if (stored.isEmpty() || box->findData(stored) >= 0)
        return;
    const bool present = platform::check_device_path(stored.toStdString()) == platform::DevicePath::Usable;
    // The mark goes into the label only; the data stays the plain path.
    if (present || !mark_missing)
        box->addItem(stored, stored);
    else
        box->addItem(stored + QStringLiteral(" ") + ravelk::tr("ui.fdaf3eaa9227aabe"), stored);
}

QString box_port(const QComboBox *box)
{
    const int index = shown_item(box);
    if (index >= 0) {
        const QVariant data = box->itemData(index);
        return data.isValid() ? data.toString() : QString();
    }
    return box->currentText().trimmed();
}

std::optional<QString> typed_port(const QComboBox *box)
{
    if (shown_item(box) >= 0)
        return std::nullopt;
    return box->currentText().trimmed();
}

} // namespace ravelk::settings
