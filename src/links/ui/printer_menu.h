#pragma once
// The "RTTY printer" submenu of the File menu and the printer's status-bar
// label, shown from a StatusView. The main window connects the entries to
// its actions and refreshes both every 250 ms.
#include "links/printer_control.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;

namespace ravelk::printer {

struct PrinterMenu {
    QMenu *menu = nullptr;
    QAction *enable = nullptr;          // checkable
    QMenu *target_menu = nullptr;
    QActionGroup *target_group = nullptr;  // exclusive; each entry's data is its code
    QAction *settings = nullptr;
    QAction *test = nullptr;
    QAction *clear = nullptr;

    // The enable entry's check and text and the checked target.
    void show(const StatusView &view) const;
};

// Adds the submenu to `file_menu`: enable, "Print content" with RX, TX and
// RXTX, settings, a separator, test print and clear.
PrinterMenu build_printer_menu(QMenu *file_menu);

// Text, visibility, colour and tooltip of the status label.
void show_status(QLabel *label, const StatusView &view);

} // namespace ravelk::printer
