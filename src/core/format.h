#pragma once
// Python-style text templates: "{0}", "{name}", "{}", "{{", "}}", a
// conversion ("!s", "!r") and a format spec ("+.0f", ",", ">8", "%Y-%m-%d").
//
//   format(tr("日時（{zone}）"), arg("zone", zone))
//   format("{0:+.0f} Hz", offset)
//
// A malformed template, a missing argument or a spec that does not fit the
// value throws ValueError.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

namespace ravelk {

// One value to put into a template.
class FormatValue {
public:
    enum class Kind { Text, Integer, Real, Boolean, DateTime, Date, Time };

    FormatValue(const QString &v) : kind_(Kind::Text), text_(v) {}
    FormatValue(QStringView v) : kind_(Kind::Text), text_(v.toString()) {}
    FormatValue(const char *v) : kind_(Kind::Text), text_(QString::fromUtf8(v)) {}
    FormatValue(const std::string &v) : kind_(Kind::Text), text_(QString::fromStdString(v)) {}
    FormatValue(bool v) : kind_(Kind::Boolean), integer_(v ? 1 : 0) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    FormatValue(T v) : kind_(Kind::Integer), integer_(static_cast<int64_t>(v))
    {
    }
    FormatValue(double v) : kind_(Kind::Real), real_(v) {}
    FormatValue(float v) : kind_(Kind::Real), real_(v) {}
    FormatValue(const QDateTime &v) : kind_(Kind::DateTime), datetime_(v) {}
    FormatValue(const QDate &v) : kind_(Kind::Date), datetime_(v.startOfDay()) {}
    FormatValue(const QTime &v) : kind_(Kind::Time), datetime_(QDate(1900, 1, 1), v) {}

    Kind kind() const { return kind_; }
    const QString &text() const { return text_; }
    int64_t integer() const { return integer_; }
    double real() const { return real_; }
    const QDateTime &datetime() const { return datetime_; }

private:
    Kind kind_;
    QString text_;
    int64_t integer_ = 0;
    double real_ = 0.0;
    QDateTime datetime_;
};

// A named argument: arg("zone", "UTC") fills "{zone}".
struct FormatArg {
    QString name; // empty for a positional argument
    FormatValue value;
};

inline FormatArg arg(const QString &name, FormatValue value)
{
    return FormatArg{name, std::move(value)};
}

// One piece of a parsed template: a literal run (doubled braces already
// written once) or a replacement field.
struct TemplatePart {
    bool field = false;
    QString literal;   // literal text when !field
    QString name;      // field name ("0", "zone", "" for an automatic number)
    QChar conversion;  // 's', 'r', 'a' or null
    QString spec;      // format spec, may itself hold fields
};

// Splits a template into literal runs and fields. Throws ValueError with the
// reader's message when the braces do not form valid fields.
std::vector<TemplatePart> parse_template(QStringView tmpl);

// Fills a template from positional and named arguments.
QString format_args(QStringView tmpl, const std::vector<FormatArg> &args);

namespace detail {
inline FormatArg to_format_arg(const FormatArg &a) { return a; }
inline FormatArg to_format_arg(FormatArg &&a) { return std::move(a); }
template <typename T, std::enable_if_t<!std::is_same_v<std::decay_t<T>, FormatArg>, int> = 0>
FormatArg to_format_arg(T &&v)
{
    return FormatArg{QString(), FormatValue(std::forward<T>(v))};
}
} // namespace detail

template <typename... Args>
QString format(const QString &tmpl, Args &&...args)
{
    std::vector<FormatArg> list;
    list.reserve(sizeof...(Args));
    (list.push_back(detail::to_format_arg(std::forward<Args>(args))), ...);
    return format_args(tmpl, list);
}

// Formats one value by a spec alone, as "{:spec}" would.
QString format_value(const FormatValue &value, QStringView spec, QChar conversion = QChar());

} // namespace ravelk
