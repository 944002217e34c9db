#pragma once
// The serial port lists of the Radio, External control and FSK tabs: the
// scanned ports and their stable links, and a device path typed by the
// operator for a port the scan does not find (a virtual or network serial
// port, an adapter plugged in later).
#include <QString>
#include <optional>

class QComboBox;

namespace ravelk::settings {

// Makes the list take a typed port besides its items.
void make_port_box(QComboBox *box);
// Adds every serial port as (device, "device — description").
void add_ports(QComboBox *box);
// Adds the stored port when no item carries it: as itself when the device
// is there, else followed by "(Disconnected)" when mark_missing.
void add_stored_port(QComboBox *box, const QString &stored, bool mark_missing);
// The port the list holds: the data of the item whose text is shown, else
// the typed text without surrounding white space.
QString box_port(const QComboBox *box);
// The typed text when it names no item; none when an item is shown.
std::optional<QString> typed_port(const QComboBox *box);

} // namespace ravelk::settings
