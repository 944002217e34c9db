#pragma once
// The modal notice that the settings dialog shows when two or more profiles
// send AFSK: pick Audio IN / OUT per profile; with USB audio, set the radio's
// DATA input to USB; FSK profiles have their own tab.
#include <QDialog>

class QPushButton;
class QTextBrowser;

namespace ravelk::settings {

class ProfileAudioNotice : public QDialog {
    Q_OBJECT
public:
    explicit ProfileAudioNotice(QWidget *parent = nullptr);

    QTextBrowser *browser = nullptr;
    QPushButton *ok_button = nullptr;
};

} // namespace ravelk::settings
