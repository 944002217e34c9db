/*
 * Decides on each call to prompts() who handles a message or question: the object stored by
 * set_prompts() if there is one, else modal boxes or the printing variant, depending on the Qt
 * platform. The stored pointer is the one piece of shared state. It is atomic, but that covers the
 * pointer alone, not the lifetime of the object behind it.
 */
#include "core/ui/prompts.h"

#include <QGuiApplication>
#include <QAbstractButton>
#include <QMessageBox>
#include <atomic>
#include <cstdio>

namespace ravelk {
namespace {

std::atomic<Prompts *> &current()
{
    static std::atomic<Prompts *> prompts{nullptr};
    return prompts;
}

bool unattended_display()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

const char *kind_name(Prompts::Kind kind)
{
    switch (kind) {
    case Prompts::Kind::Critical:
        return "critical";
    case Prompts::Kind::Warning:
        return "warning";
    case Prompts::Kind::Information:
        return "information";
    }
    return "message";
}

void print(const QString &line)
{
    // The line and its newline go out in a single write, then a flush, so the text is not left in
    // a buffer if the process ends.
    const QByteArray bytes = (line + QChar(u'\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void MessageBoxPrompts::message(Kind kind, QWidget *parent, const QString &title, const QString &text)
{
    switch (kind) {
    case Kind::Critical:
        QMessageBox::critical(parent, title, text);
        break;
    case Kind::Warning:
        QMessageBox::warning(parent, title, text);
        break;
    case Kind::Information:
        QMessageBox::information(parent, title, text);
        break;
    }
}

bool MessageBoxPrompts::question(QWidget *parent, const QString &title, const QString &text, bool default_yes)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 default_yes ? QMessageBox::Yes : QMessageBox::No) == QMessageBox::Yes;
}

bool MessageBoxPrompts::confirm(QWidget *parent, const QString &title, const QString &text, const QString &cancel_text)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
    // The text is read as HTML, so callers must escape a literal "<" or "&".
    box.setTextFormat(Qt::RichText);
    // Only the label changes; the button keeps its Cancel identity, so the comparison with Ok
    // below still holds.
    box.button(QMessageBox::Cancel)->setText(cancel_text);
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

void UnattendedPrompts::message(Kind kind, QWidget *, const QString &title, const QString &text)
{
    // One arg() call with all three strings substitutes in a single pass, so a "%1" inside a title
    // or text is printed as it stands.
    print(QStringLiteral("%1: %2: %3").arg(QString::fromLatin1(kind_name(kind)), title, text));
}

bool UnattendedPrompts::question(QWidget *, const QString &title, const QString &text, bool default_yes)
{
    print(QStringLiteral("question: %1: %2 -> %3")
              .arg(title, text, default_yes ? QStringLiteral("yes") : QStringLiteral("no")));
    // confirm() is not overridden in this class, so it arrives here with default_yes true: it
    // prints "-> yes" and returns true.
    return default_yes;
}

Prompts &prompts()
{
    if (Prompts *set = current().load())
        return *set;
    static MessageBoxPrompts boxes;
    static UnattendedPrompts unattended;
    if (unattended_display())
        return unattended;
    return boxes;
}

void set_prompts(Prompts *replacement)
{
    current().store(replacement);
}

} // namespace ravelk
