/*
 * Reads typed text as a bounded whole number. value() and normalize() both go through parse(), so
 * the number callers get and the text shown once editing ends follow one rule.
 */
#include "core/ui/number_edit.h"

#include <QRegularExpression>

namespace ravelk {
namespace {
constexpr int LOW = 1;
constexpr int HIGH = 99;
} // namespace

NumberEdit::NumberEdit(int default_value, int value, QWidget *parent) : QLineEdit(parent), default_(default_value)
{
    setMaximumWidth(46);
    setMaxLength(64);
    setText(QString::number(value));
    normalize();
    connect(this, &QLineEdit::editingFinished, this, &NumberEdit::normalize);
}

int NumberEdit::parse(const QString &text, int default_value)
{
    static const QRegularExpression number(QStringLiteral("^([+-]?)([0-9]+)$"));
    const QString normal = text.normalized(QString::NormalizationForm_KC).trimmed();
    const auto match = number.match(normal);
    // The default comes back as given, without clamping.
    if (!match.hasMatch())
        return default_value;
    if (match.capturedView(1) == u"-")
        return LOW; // every negative number and zero clamp to the low end
    QStringView digits = match.capturedView(2);
    while (digits.size() > 1 && digits.front() == u'0')
        digits = digits.mid(1);
    // With leading zeros gone, three or more digits mean at least 100, so the length alone decides
    // and toInt() cannot overflow on long input: "007" is 7 by now, "0100" gives 99.
    if (digits.size() > 2)
        return HIGH;
    return std::clamp(digits.toInt(), LOW, HIGH);
}

int NumberEdit::value() const
{
    return parse(text(), default_);
}

void NumberEdit::normalize()
{
    const QString normal = QString::number(value());
    if (text() != normal)
        setText(normal);
}

} // namespace ravelk
