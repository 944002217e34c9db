#pragma once
// The Qt application object of the GUI process: an error that escapes an
// event handler (slot, timer callback, dialog handler) is logged under app as
// "unhandled GUI/main exception" and the event loop goes on.
#include <QApplication>

namespace ravelk {

class GuiApplication : public QApplication {
    Q_OBJECT
public:
    GuiApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Chinese and Korean text is drawn with a font made for that language when
// one is installed, rather than with whichever CJK font comes first (whose
// glyph forms may be Japanese).
void use_language_font(const QString &language);

} // namespace ravelk
