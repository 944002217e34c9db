/*
 * Asks for a frequency in megahertz and hands it back as whole hertz. request_qso_frequency runs
 * the dialog, whose accept gives the typed text to parse_mhz and closes only if that returns a
 * value, so frequency_hz is set before the dialog reports Accepted. A ValueError from the parser
 * becomes the message under the field, and the dialog stays open.
 */
#include "logbook/ui/qso_frequency_dialog.h"

#include "core/error.h"
#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"
#include "logbook/adif.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace ravelk {

namespace {

const char *const INVALID = "v124.invalid";
constexpr std::int64_t MAX_HZ_EXCLUSIVE = 15'000'000'000;
// Limits both the input field and the parser. The parser needs its own check because it can be
// called without the field and because normalisation can lengthen a text.
constexpr int MAX_CHARS = 32;

} // namespace

std::int64_t parse_mhz(const QString &text)
{
    // KC normalisation turns full-width digits, points and commas into their ASCII forms, which
    // are the ones the pattern accepts.
    const QString t = text.normalized(QString::NormalizationForm_KC).trimmed();
    if (t.size() > MAX_CHARS)
        throw ValueError(INVALID);
    // A comma is a decimal sign, not a thousands separator: "1,234" means 1.234 MHz and "14,074.5"
    // is refused, as are "7.", ".5" and signs.
    static const QRegularExpression form(QStringLiteral("^[0-9]+(?:[.,][0-9]+)?$"));
    if (!form.match(t).hasMatch())
        throw ValueError(INVALID);
    QString number = t;
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    // A seventh or later decimal that is not zero is a fraction of a hertz.
    const qsizetype point = number.indexOf(QLatin1Char('.'));
    if (point >= 0) {
        // Skips the six decimals that make whole hertz. "7.0450000" leaves "0" and passes;
        // "7.0450001" leaves "1" and is refused rather than rounded.
        const QStringView beyond_hz = QStringView(number).mid(point + 1).mid(6);
        for (QChar c : beyond_hz)
            if (c != QLatin1Char('0'))
                throw ValueError(INVALID);
    }
    const std::optional<std::int64_t> hz = hz_from_mhz_text(number);
    if (!hz || *hz <= 0 || *hz >= MAX_HZ_EXCLUSIVE)
        throw ValueError(INVALID);
    return *hz;
}

QSOFrequencyDialog::QSOFrequencyDialog(const QString &call, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(ravelk::tr("v124.title"));
    resize(540, 230);
    auto *column = new QVBoxLayout(this);

    auto *explanation = new QLabel(ravelk::tr("v124.explanation"), this);
    explanation->setWordWrap(true);
    column->addWidget(explanation);

    auto *other = new QLabel(format(ravelk::tr("v124.call"), arg(QStringLiteral("call"), call)), this);
    // Plain text shows the callsign literally, even if it contains characters that look like
    // markup.
    other->setTextFormat(Qt::PlainText);
    other->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(other);

    auto *row = new QHBoxLayout;
    auto *label = new QLabel(ravelk::tr("v124.frequency"), this);
    frequency = new QLineEdit(this);
    frequency->setMaxLength(MAX_CHARS);
    frequency->setAccessibleName(ravelk::tr("v124.frequency") + QStringLiteral(" MHz"));
    label->setBuddy(frequency);
    row->addWidget(label);
    row->addWidget(frequency);
    row->addWidget(new QLabel(QStringLiteral("MHz"), this));
    column->addLayout(row);

    auto *examples = new QLabel(ravelk::tr("v124.examples"), this);
    examples->setWordWrap(true);
    column->addWidget(examples);

    error = new QLabel(this);
    error->setWordWrap(true);
    error->setTextFormat(Qt::PlainText);
    error->setStyleSheet(QStringLiteral("color: #b3261e;"));
    column->addWidget(error);

    buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    QPushButton *save = buttons->button(QDialogButtonBox::Save);
    save->setText(ravelk::tr("v124.register"));
    save->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText(ravelk::tr("キャンセル"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QSOFrequencyDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QSOFrequencyDialog::reject);
    column->addWidget(buttons);

    frequency->setFocus();
}

void QSOFrequencyDialog::accept()
{
    try {
        // A throw skips the assignment, so a refused entry is never stored.
        frequency_hz = parse_mhz(frequency->text());
    } catch (const ValueError &e) {
        error->setText(error_text(e));
        frequency->setFocus();
        return;
    }
    QDialog::accept();
}

std::optional<std::int64_t> request_qso_frequency(const QString &call, QWidget *parent)
{
    // Destroyed on every way out; a parent that goes away while the dialog
    // runs takes the dialog with it.
    QPointer<QSOFrequencyDialog> dialog = new QSOFrequencyDialog(call, parent);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // The pointer is null if the dialog was destroyed while exec ran; reading or deleting it would
    // then touch freed memory.
    if (!dialog)
        return std::nullopt;
    // The value is copied out before the dialog that owns it is deleted.
    const std::optional<std::int64_t> hz = accepted ? dialog->frequency_hz : std::nullopt;
    delete dialog.data();
    return hz;
}

} // namespace ravelk
