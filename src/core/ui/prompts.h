#pragma once
// Every message box and question of the program goes through one injectable
// interface, so that tests and headless runs never wait for a click.
#include <QString>
#include <memory>

class QWidget;

namespace ravelk {

class Prompts {
public:
    enum class Kind { Critical, Warning, Information };

    virtual ~Prompts() = default;
    // Shows a message with one OK button; returns when it is dismissed.
    virtual void message(Kind kind, QWidget *parent, const QString &title, const QString &text) = 0;
    // Asks a yes/no question; true for Yes. default_yes picks the button that
    // Enter presses.
    virtual bool question(QWidget *parent, const QString &title, const QString &text, bool default_yes) = 0;
    // An information with "OK" and a cancel button labelled `cancel_text`;
    // true for OK. By default it is asked as a question whose default is OK.
    virtual bool confirm(QWidget *parent, const QString &title, const QString &text, const QString &cancel_text)
    {
        (void)cancel_text;
        return question(parent, title, text, true);
    }

    void critical(QWidget *parent, const QString &title, const QString &text)
    {
        message(Kind::Critical, parent, title, text);
    }
    void warning(QWidget *parent, const QString &title, const QString &text)
    {
        message(Kind::Warning, parent, title, text);
    }
    void information(QWidget *parent, const QString &title, const QString &text)
    {
        message(Kind::Information, parent, title, text);
    }
};

// Modal Qt message boxes.
class MessageBoxPrompts : public Prompts {
public:
    void message(Kind kind, QWidget *parent, const QString &title, const QString &text) override;
    bool question(QWidget *parent, const QString &title, const QString &text, bool default_yes) override;
    bool confirm(QWidget *parent, const QString &title, const QString &text, const QString &cancel_text) override;
};

// No one to click: each message is written on standard error as
// "<kind>: <title>: <text>" and each question takes its default answer.
class UnattendedPrompts : public Prompts {
public:
    void message(Kind kind, QWidget *parent, const QString &title, const QString &text) override;
    bool question(QWidget *parent, const QString &title, const QString &text, bool default_yes) override;
};

// The prompts in use. Until one is set: message boxes, or the unattended
// prompts when the display cannot show a window to anyone (the offscreen and
// minimal platforms).
Prompts &prompts();
// Replaces the prompts in use (nullptr restores the default). The caller keeps
// ownership and must reset it before the object goes.
void set_prompts(Prompts *replacement);

} // namespace ravelk
