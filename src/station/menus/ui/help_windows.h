#pragma once
// The help windows of the Help menu: setup guide, keyboard shortcut guide,
// frequency guide, plain text windows, release history, About and thanks.
#include "core/json.h"

#include <QDialog>
#include <QTextBrowser>
#include <QWidget>
#include <functional>

class QLabel;
class QTabWidget;
class QPushButton;

namespace ravelk {

// A read-only page that opens http and https links in the system's web
// browser and ignores every other link.
class HelpBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit HelpBrowser(QWidget *parent = nullptr, bool open_links = true);
    // Opens a URL with the desktop's program; tests replace it.
    static std::function<bool(const QUrl &)> &url_opener();
    // Opens url when it is http or https; false otherwise.
    static bool open_web_link(const QUrl &url);
};

class GuideWindow : public QWidget {
    Q_OBJECT
public:
    // Pages assembled once, in the language in effect.
    GuideWindow(QWidget *parent, const QString &fsk_sections = {});
    QTabWidget *tabs = nullptr;
    QPushButton *close_button = nullptr;
};

class FrequencyGuide : public QWidget {
    Q_OBJECT
public:
    explicit FrequencyGuide(QWidget *parent);
    QTabWidget *tabs = nullptr;
    QPushButton *close_button = nullptr;
};

// A plain top-level window holding one text.
class PlainHelpWindow : public QWidget {
    Q_OBJECT
public:
    PlainHelpWindow(const QString &title, const QString &text);
    QTextBrowser *browser = nullptr;
};

class ShortcutGuide : public QWidget {
    Q_OBJECT
public:
    // save_geometry stores the window's geometry record when it closes.
    ShortcutGuide(const QWidget *main, std::function<void(const Json &)> save_geometry);
    QTextBrowser *browser = nullptr;
    QPushButton *close_button = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::function<void(const Json &)> save_geometry_;
};

class HistoryDialog : public QDialog {
    Q_OBJECT
public:
    explicit HistoryDialog(QWidget *parent = nullptr);
    QTextBrowser *browser = nullptr;
};

class SpecialThanksDialog : public QDialog {
    Q_OBJECT
public:
    explicit SpecialThanksDialog(QWidget *parent = nullptr);
};

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    // root: the installation folder (for lib/hamlib/VERSION.txt).
    AboutDialog(const QString &root, QWidget *parent = nullptr);
    void _show_thanks();
    void done(int result) override;

    QLabel *about_label = nullptr;
    QPushButton *thanks_button = nullptr;
    QPushButton *website_button = nullptr;
    QPushButton *close_button = nullptr;
    SpecialThanksDialog *thanks = nullptr;
};

// The product's web page.
inline constexpr char WEBSITE[] = "https://github.com/ravelk";

} // namespace ravelk
