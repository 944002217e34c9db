/*
 * Fills text templates in two stages. The template is first split into literal runs and fields;
 * then each field's argument is looked up, fields inside its spec are filled by a recursive pass,
 * and the value is rendered according to its kind. Dates and times go through percent codes, while
 * text and numbers go through a parsed Spec whose padding is applied last. The numbering mode is
 * the one piece of state carried from field to field. A refused template or spec throws
 * ValueError, so no partly filled text comes back.
 */
#include "core/format.h"

#include "core/error.h"

#include <QTimeZone>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace ravelk {
namespace {

// Being noreturn lets find_arg end in a call to it without a return value, and lets the checks
// here stand without an else.
[[noreturn]] void fail(const QString &message)
{
    throw ValueError(message);
}

// Reads one field's inside ("name!c:spec") into part.
void parse_field(QStringView body, TemplatePart &part)
{
    qsizetype i = 0;
    while (i < body.size() && body[i] != u'!' && body[i] != u':') {
        if (body[i] == u'{')
            fail(QStringLiteral("unexpected '{' in field name"));
        ++i;
    }
    part.field = true;
    part.name = body.first(i).toString();
    if (i < body.size() && body[i] == u'!') {
        if (i + 1 >= body.size())
            fail(QStringLiteral("end of string while looking for conversion specifier"));
        part.conversion = body[i + 1];
        i += 2;
        // A conversion is exactly one character: after it the body must end or a ':' must follow,
        // so "0!rs" is refused.
        if (i < body.size() && body[i] != u':')
            fail(QStringLiteral("expected ':' after conversion specifier"));
    }
    if (i < body.size() && body[i] == u':')
        part.spec = body.mid(i + 1).toString();
}

// Widths are measured in code points, not UTF-16 units: a surrogate pair counts once, on its high
// half, and an unpaired surrogate counts as one. A character outside the basic plane therefore
// takes one column of padding, not two.
int code_points(const QString &s)
{
    int n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (!(s[i].isLowSurrogate() && i > 0 && s[i - 1].isHighSurrogate()))
            ++n;
    }
    return n;
}

// A parsed format spec. A null character or -1 means the part was not given, which differs from a
// given 0: precision 0 rounds to whole numbers, while -1 selects the default.
struct Spec {
    QChar fill = u' ';
    QChar align;   // '<', '>', '^', '=' or null
    QChar sign;    // '+', '-', ' ' or null
    bool alternate = false;
    bool zero = false;
    int width = -1;
    QChar grouping; // ',' or '_' or null
    int precision = -1;
    QChar type;
};

bool is_align(QChar c)
{
    return c == u'<' || c == u'>' || c == u'^' || c == u'=';
}

// Reads ASCII digits from i and leaves i on the first character that is not one. The limit is
// tested after each digit, so v cannot overflow however long the run is and the cast to int is
// lossless; 100000 passes, 100001 throws.
int read_number(QStringView s, qsizetype &i)
{
    int64_t v = 0;
    while (i < s.size() && s[i].isDigit() && s[i].unicode() < 128) {
        v = v * 10 + (s[i].unicode() - u'0');
        if (v > 100000)
            fail(QStringLiteral("Too many decimal digits in format string"));
        ++i;
    }
    return static_cast<int>(v);
}

// Reads the parts in one fixed order: fill and alignment, sign, '#', '0', width, grouping,
// precision, type. "*>+12,.2f" gives fill '*', align '>', sign '+', width 12, grouping ',',
// precision 2 and type 'f'. Each part is optional, and one out of order is left over and refused
// at the end.
Spec parse_spec(QStringView s)
{
    Spec spec;
    qsizetype i = 0;
    // The second character is tested first because an alignment character may itself be the fill:
    // "<>6" means fill '<' and align right. Testing s[0] first would read '<' as the alignment and
    // then fail on the rest.
    if (s.size() >= 2 && is_align(s[1])) {
        spec.fill = s[0];
        spec.align = s[1];
        i = 2;
    } else if (!s.isEmpty() && is_align(s[0])) {
        spec.align = s[0];
        i = 1;
    }
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-' || s[i] == u' '))
        spec.sign = s[i++];
    if (i < s.size() && s[i] == u'#') {
        spec.alternate = true;
        ++i;
    }
    // The flag has to be taken before the width, otherwise "08" would read as plain width 8 and
    // lose its zero filling.
    if (i < s.size() && s[i] == u'0') {
        spec.zero = true;
        ++i;
    }
    if (i < s.size() && s[i].isDigit())
        spec.width = read_number(s, i);
    if (i < s.size() && (s[i] == u',' || s[i] == u'_'))
        spec.grouping = s[i++];
    if (i < s.size() && s[i] == u'.') {
        ++i;
        if (i >= s.size() || !s[i].isDigit())
            fail(QStringLiteral("Format specifier missing precision"));
        spec.precision = read_number(s, i);
    }
    if (i < s.size())
        spec.type = s[i++];
    if (i < s.size())
        fail(QStringLiteral("Invalid format specifier '%1'").arg(s.toString()));
    // Zero filling works as '=' alignment, so zeros go between sign and digits: -42 with "05"
    // becomes "-0042". An explicit alignment wins and keeps its own fill. For text the implied '='
    // makes format_value refuse the spec.
    if (spec.zero && spec.align.isNull()) {
        spec.fill = u'0';
        spec.align = u'=';
    }
    return spec;
}

// Joins sign and body and fills up to the width, never cutting. The sign is a separate argument,
// and may carry a prefix such as "0x", so that '=' can fill behind it: 255 with "#08x" gives
// "0x0000ff".
QString pad(const QString &sign, const QString &body, const Spec &spec, QChar default_align)
{
    const QChar align = spec.align.isNull() ? default_align : spec.align;
    const int len = code_points(sign) + code_points(body);
    // Also covers a width that was not given, since -1 is below any length, and guarantees that
    // the fill count below is positive.
    if (spec.width <= len)
        return sign + body;
    const QString fill(spec.width - len, spec.fill);
    if (align == u'<')
        return sign + body + fill;
    if (align == u'>')
        return fill + sign + body;
    if (align == u'=')
        return sign + fill + body;
    // Centring puts the odd fill character on the right: "abc" in width 8 has 5 to fill, 2 on the
    // left and 3 on the right.
    const int left = (spec.width - len) / 2;
    return QString(left, spec.fill) + sign + body + QString(spec.width - len - left, spec.fill);
}

// Groups are counted from the right: a separator goes before a digit when the digits still to
// come, itself included, are a multiple of every. For "1234567" by 3 that happens with 6 and 3
// left, giving "1,234,567". The i > 0 test keeps "123456" from starting with a separator.
QString group_digits(const QString &digits, QChar sep, int every)
{
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % every == 0)
            out += sep;
        out += digits[i];
    }
    return out;
}

// A '-' in the spec acts like no sign at all: only negative numbers are marked.
QString sign_text(bool negative, const Spec &spec)
{
    if (negative)
        return QStringLiteral("-");
    if (spec.sign == u'+')
        return QStringLiteral("+");
    if (spec.sign == u' ')
        return QStringLiteral(" ");
    return {};
}

QString format_integer(int64_t value, const Spec &spec)
{
    const bool negative = value < 0;
    // The negation is done in unsigned arithmetic because the lowest int64_t has no positive
    // counterpart; there it gives 2^63, which uint64_t holds, where negating the signed value
    // would be undefined.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    int base = 10;
    QString prefix;
    const QChar t = spec.type;
    if (t == u'x' || t == u'X') {
        base = 16;
        prefix = spec.alternate ? QString(QStringLiteral("0")) + t : QString();
    } else if (t == u'o') {
        base = 8;
        prefix = spec.alternate ? QStringLiteral("0o") : QString();
    } else if (t == u'b') {
        base = 2;
        prefix = spec.alternate ? QStringLiteral("0b") : QString();
    } else if (!t.isNull() && t != u'd' && t != u'n') {
        fail(QStringLiteral("Unknown format code '%1' for object of type 'int'").arg(t));
    }
    if (spec.precision >= 0)
        fail(QStringLiteral("Precision not allowed in integer format specifier"));
    QString digits = QString::number(magnitude, base);
    if (t == u'X')
        digits = digits.toUpper();
    // Decimal digits group by three, the other bases by four: 65536 with "_x" becomes "1_0000".
    // The prefix is still apart at this point, so it does not shift the groups.
    if (!spec.grouping.isNull())
        digits = group_digits(digits, spec.grouping, base == 10 ? 3 : 4);
    return pad(sign_text(negative, spec) + prefix, digits, spec, u'>');
}

// The shortest text that reads back as the same double, laid out as
// Python's repr does (exponent form below 1e-4 and from 1e16).
QString repr_double(double v)
{
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buf[64];
    // Scientific form yields one digit before the point and an explicit exponent, so the digits
    // and the position of the point can be taken apart and laid out again. 1234.5 arrives as
    // "1.2345e+03": digits "12345", exponent 3.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    const int exp = std::stoi(sci.substr(epos + 1));
    bool negative = false;
    if (!mant.empty() && mant[0] == '-') {
        negative = true;
        mant.erase(0, 1);
    }
    std::string digits;
    for (char c : mant)
        if (c != '.')
            digits += c;
    std::string out;
    // Only the first digit stands before the point here, and a single digit gets no point: 1e16
    // reads "1e+16". The exponent has at least two digits.
    if (exp < -4 || exp >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += e;
    } else if (exp < 0) {
        // The exponent is -1 to -4 here, giving up to three zeros after the point: 0.00125 has
        // exponent -3 and digits "125", so two zeros precede them.
        out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    } else {
        // When the digits do not reach past the units they are filled with zeros and closed with
        // ".0": 100 has digit "1" and exponent 2, giving "100.0". Otherwise the point goes after
        // exp + 1 digits, so "12345" with exponent 3 becomes "1234.5".
        if (static_cast<int>(digits.size()) <= exp + 1) {
            out = digits + std::string(static_cast<size_t>(exp + 1 - static_cast<int>(digits.size())), '0') + ".0";
        } else {
            out = digits.substr(0, static_cast<size_t>(exp + 1)) + "." + digits.substr(static_cast<size_t>(exp + 1));
        }
    }
    return QString::fromStdString((negative ? "-" : "") + out);
}

QString format_real(double value, const Spec &spec)
{
    QChar t = spec.type;
    if (!t.isNull() && t != u'f' && t != u'F' && t != u'e' && t != u'E' && t != u'g' && t != u'G' &&
        t != u'%' && t != u'n')
        fail(QStringLiteral("Unknown format code '%1' for object of type 'float'").arg(t));
    // signbit also catches negative zero, which a comparison with 0 would miss; a NaN's sign bit
    // is ignored. The sign is settled before rounding, so -0.4 with ".0f" gives "-0".
    const bool negative = std::signbit(value) && !std::isnan(value);
    double magnitude = std::fabs(value);
    QString body;
    if (std::isnan(magnitude) || std::isinf(magnitude)) {
        body = std::isnan(magnitude) ? QStringLiteral("nan") : QStringLiteral("inf");
        if (t == u'F' || t == u'E' || t == u'G')
            body = body.toUpper();
    } else if (t.isNull() && spec.precision < 0) {
        body = repr_double(magnitude);
    } else {
        char buf[512];
        const int prec = spec.precision < 0 ? 6 : spec.precision;
        std::string fmt = "%";
        if (spec.alternate)
            fmt += '#';
        fmt += ".*";
        char conv = 'f';
        if (t == u'%') {
            // Scaling comes before rounding, so the precision counts decimals of the percentage:
            // 0.256 with ".1%" gives "25.6%".
            magnitude *= 100.0;
        } else if (t == u'e' || t == u'E' || t == u'g' || t == u'G' || t == u'F') {
            conv = static_cast<char>(t.unicode());
        } else if (t.isNull() || t == u'n') {
            conv = 'g';
        }
        fmt += conv;
        std::vector<char> big;
        int n = std::snprintf(buf, sizeof buf, fmt.c_str(), prec, magnitude);
        std::string s;
        // snprintf returns the length it needed, so a result of the buffer's size or more was cut
        // and is printed again into a vector with one extra byte for the terminator. 1.5 with
        // ".600f" needs 602 characters.
        if (n >= static_cast<int>(sizeof buf)) {
            big.resize(static_cast<size_t>(n) + 1);
            std::snprintf(big.data(), big.size(), fmt.c_str(), prec, magnitude);
            s.assign(big.data(), static_cast<size_t>(n));
        } else {
            s.assign(buf, static_cast<size_t>(n));
        }
        // Without a type Python's general form keeps at least one digit after
        // the point when the text has no exponent.
        if (t.isNull() && s.find_first_of(".e") == std::string::npos && s.find("inf") == std::string::npos)
            s += ".0";
        if (t == u'%')
            s += '%';
        body = QString::fromStdString(s);
    }
    // Only the leading run of digits is grouped: "1234567.891" becomes "1,234,567.891". Decimals
    // and exponent stay as they are, and "inf" or "nan" has no leading digits and passes
    // unchanged.
    if (!spec.grouping.isNull()) {
        qsizetype end = 0;
        while (end < body.size() && body[end].isDigit())
            ++end;
        body = group_digits(body.left(end), spec.grouping, 3) + body.mid(end);
    }
    return pad(sign_text(negative, spec), body, spec, u'>');
}

QString two(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QChar(u'0'));
}

// Expands percent codes with English names, whatever the system locale. An unknown code is copied
// with its percent sign, and so is a lone '%' at the end.
QString strftime_text(const QDateTime &dt, QStringView spec)
{
    // Both tables are indexed from zero while Qt counts from 1, with Monday as day 1, hence the -
    // 1 at the lookup.
    static const char *const days[] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                       "Friday", "Saturday", "Sunday"};
    static const char *const months[] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};
    const QDate d = dt.date();
    const QTime t = dt.time();
    QString out;
    for (qsizetype i = 0; i < spec.size(); ++i) {
        if (spec[i] != u'%' || i + 1 >= spec.size()) {
            out += spec[i];
            continue;
        }
        const QChar c = spec[++i];
        switch (c.unicode()) {
        case u'Y': out += QStringLiteral("%1").arg(d.year(), 4, 10, QChar(u'0')); break;
        case u'y': out += two(d.year() % 100); break;
        case u'm': out += two(d.month()); break;
        case u'd': out += two(d.day()); break;
        case u'H': out += two(t.hour()); break;
        // Hours 0 and 12 both read 12, and 13 reads 01.
        case u'I': out += two(t.hour() % 12 == 0 ? 12 : t.hour() % 12); break;
        case u'M': out += two(t.minute()); break;
        case u'S': out += two(t.second()); break;
        // QTime holds milliseconds, so the six-digit fraction always ends in three zeros: 7 ms
        // reads "007000".
        case u'f': out += QStringLiteral("%1").arg(t.msec() * 1000, 6, 10, QChar(u'0')); break;
        case u'p': out += t.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"); break;
        case u'j': out += QStringLiteral("%1").arg(d.dayOfYear(), 3, 10, QChar(u'0')); break;
        case u'a':
        case u'A':
        case u'b':
        case u'B': {
            // Names exist only for a real date.
            const int day = d.dayOfWeek(), month = d.month();
            if (!d.isValid() || day < 1 || day > 7 || month < 1 || month > 12)
                fail(QStringLiteral("No weekday or month name for an invalid date"));
            const bool weekday = c == u'a' || c == u'A';
            const QString name = QString::fromLatin1(weekday ? days[day - 1] : months[month - 1]);
            out += (c == u'a' || c == u'b') ? name.left(3) : name;
            break;
        }
        case u'Z': out += dt.timeSpec() == Qt::LocalTime ? QString() : dt.timeZoneAbbreviation(); break;
        case u'z': {
            // A value in plain local time counts as having no zone, so this code and %Z add
            // nothing for it.
            if (dt.timeSpec() == Qt::LocalTime)
                break;
            const int offset = dt.offsetFromUtc();
            // The sign is split off first, because division of a negative offset would give
            // negative parts: -12600 seconds becomes 3 hours and 30 minutes, written "-0330".
            const int a = std::abs(offset);
            out += (offset < 0 ? u'-' : u'+') + two(a / 3600) + two(a / 60 % 60);
            break;
        }
        case u'%': out += u'%'; break;
        default:
            out += u'%';
            out += c;
        }
    }
    return out;
}

// The text of a value when no spec is given or a conversion asks for text. For a date and time the
// fraction appears only when it is not zero, so 250 ms adds ".250000".
QString default_text(const FormatValue &value)
{
    switch (value.kind()) {
    case FormatValue::Kind::Text: return value.text();
    case FormatValue::Kind::Integer: return QString::number(value.integer());
    case FormatValue::Kind::Real: return repr_double(value.real());
    case FormatValue::Kind::Boolean: return value.integer() ? QStringLiteral("True") : QStringLiteral("False");
    case FormatValue::Kind::DateTime: {
        const QDateTime &dt = value.datetime();
        QString s = dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (dt.time().msec())
            s += QStringLiteral(".%1").arg(dt.time().msec() * 1000, 6, 10, QChar(u'0'));
        return s;
    }
    case FormatValue::Kind::Date: return value.datetime().date().toString(QStringLiteral("yyyy-MM-dd"));
    case FormatValue::Kind::Time: return value.datetime().time().toString(QStringLiteral("HH:mm:ss"));
    }
    return {};
}

QString repr_text(const QString &s)
{
    // Single quotes are the rule; double quotes are taken only when the text holds a single quote
    // and no double one. With both present, single quotes enclose the text and those inside are
    // escaped.
    const QChar quote = s.contains(u'\'') && !s.contains(u'"') ? u'"' : u'\'';
    QString out(quote);
    for (QChar c : s) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == quote)
            out += QStringLiteral("\\") + c;
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else
            out += c;
    }
    return out + quote;
}

// Returns a pointer into args, so the vector must outlive its use. auto_index is the caller's
// state for one template: 0 before any numbering, above 0 once "{}" has been used, -1 once an
// explicit number has. Mixing the two styles throws, while named fields leave it untouched and
// combine with either.
const FormatValue *find_arg(const std::vector<FormatArg> &args, const QString &name, int &auto_index)
{
    int position = -1;
    if (name.isEmpty()) {
        if (auto_index < 0)
            fail(QStringLiteral("cannot switch from manual field specification to automatic field numbering"));
        position = auto_index++;
    } else {
        bool numeric = false;
        position = name.toInt(&numeric);
        // toInt also accepts a leading sign, so the digit test sends a name such as "+1" to the
        // search by name.
        if (numeric && name[0].isDigit()) {
            if (auto_index > 0)
                fail(QStringLiteral("cannot switch from automatic field numbering to manual field specification"));
            auto_index = -1;
        } else {
            for (const auto &a : args)
                if (!a.name.isEmpty() && a.name == name)
                    return &a.value;
            fail(QStringLiteral("missing template argument '%1'").arg(name));
        }
    }
    // Positions count unnamed arguments only: with x, a named argument and y, position 1 finds y.
    int seen = 0;
    for (const auto &a : args) {
        if (!a.name.isEmpty())
            continue;
        if (seen == position)
            return &a.value;
        ++seen;
    }
    fail(QStringLiteral("missing template argument %1").arg(position));
}

} // namespace

std::vector<TemplatePart> parse_template(QStringView tmpl)
{
    std::vector<TemplatePart> parts;
    QString literal;
    // Stores the pending literal text, if there is any, as one part. It runs before a field is
    // added and once at the end, which keeps the parts in template order and never produces an
    // empty literal.
    auto flush = [&] {
        if (!literal.isEmpty()) {
            TemplatePart p;
            p.literal = literal;
            parts.push_back(std::move(p));
            literal.clear();
        }
    };
    const qsizetype n = tmpl.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = tmpl[i];
        // Closing braces that belong to a field are consumed by the search further down, so one
        // met here is either half of a doubled pair or an error.
        if (c == u'}') {
            if (i + 1 < n && tmpl[i + 1] == u'}') {
                literal += u'}';
                i += 2;
                continue;
            }
            fail(QStringLiteral("Single '}' encountered in format string"));
        }
        if (c != u'{') {
            literal += c;
            ++i;
            continue;
        }
        if (i + 1 < n && tmpl[i + 1] == u'{') {
            literal += u'{';
            i += 2;
            continue;
        }
        if (i + 1 >= n)
            fail(QStringLiteral("Single '{' encountered in format string"));
        // A field: find its closing brace, counting braces nested in its format.
        qsizetype j = i + 1;
        // For "{0:{1}}" the depth goes 1, 2, 1, 0, so the last brace ends the field and its inside
        // is "0:{1}". Braces between square brackets are not counted.
        int depth = 1;
        bool in_index = false;
        for (; j < n; ++j) {
            const QChar d = tmpl[j];
            if (in_index) {
                if (d == u']')
                    in_index = false;
                continue;
            }
            if (d == u'[') {
                in_index = true;
            } else if (d == u'{') {
                ++depth;
            } else if (d == u'}') {
                if (--depth == 0)
                    break;
            }
        }
        if (j >= n)
            fail(QStringLiteral("expected '}' before end of string"));
        flush();
        TemplatePart part;
        parse_field(tmpl.sliced(i + 1, j - i - 1), part);
        parts.push_back(std::move(part));
        i = j + 1;
    }
    flush();
    return parts;
}

// A conversion first turns the value into text and starts again without it, so the spec then
// follows the rules for text: 42 with 's' and ">5" is right-aligned, but with "d" it throws.
QString format_value(const FormatValue &value, QStringView spec_text, QChar conversion)
{
    if (!conversion.isNull()) {
        if (conversion == u's') {
            return format_value(FormatValue(default_text(value)), spec_text);
        }
        if (conversion == u'r' || conversion == u'a') {
            const QString text = value.kind() == FormatValue::Kind::Text ? repr_text(value.text()) : default_text(value);
            return format_value(FormatValue(text), spec_text);
        }
        fail(QStringLiteral("Unknown conversion specifier %1").arg(conversion));
    }
    // Dates and times leave before parse_spec, which would refuse percent codes such as "%H:%M".
    switch (value.kind()) {
    case FormatValue::Kind::DateTime:
    case FormatValue::Kind::Date:
    case FormatValue::Kind::Time:
        return spec_text.isEmpty() ? default_text(value) : strftime_text(value.datetime(), spec_text);
    default:
        break;
    }
    const Spec spec = parse_spec(spec_text);
    switch (value.kind()) {
    case FormatValue::Kind::Text: {
        if (!spec.type.isNull() && spec.type != u's')
            fail(QStringLiteral("Unknown format code '%1' for object of type 'str'").arg(spec.type));
        if (!spec.sign.isNull())
            fail(QStringLiteral("Sign not allowed in string format specifier"));
        if (spec.align == u'=')
            fail(QStringLiteral("'=' alignment not allowed in string format specifier"));
        QString text = value.text();
        // For text the precision is a maximum length in code points. cut advances by two units
        // over a surrogate pair, so truncation does not split one: ".3" cuts "abcdef" to "abc".
        if (spec.precision >= 0) {
            qsizetype cut = 0;
            int count = 0;
            while (cut < text.size() && count < spec.precision) {
                cut += (text[cut].isHighSurrogate() && cut + 1 < text.size()) ? 2 : 1;
                ++count;
            }
            text.truncate(cut);
        }
        return pad(QString(), text, spec, u'<');
    }
    case FormatValue::Kind::Boolean:
        // A boolean reads True or False only with an empty spec; otherwise it is formatted as the
        // integer 1 or 0, so "d" gives "1".
        if (spec_text.isEmpty())
            return default_text(value);
        [[fallthrough]];
    case FormatValue::Kind::Integer: {
        const QChar t = spec.type;
        // Real-number types are accepted for integers by converting first: 3 with ".1f" gives
        // "3.0". Values beyond 2^53 may lose their last digits in the conversion.
        if (t == u'f' || t == u'F' || t == u'e' || t == u'E' || t == u'g' || t == u'G' || t == u'%')
            return format_real(static_cast<double>(value.integer()), spec);
        if (t == u'c')
            return pad(QString(), QString(QChar(static_cast<char16_t>(value.integer()))), spec, u'<');
        return format_integer(value.integer(), spec);
    }
    case FormatValue::Kind::Real:
        return format_real(value.real(), spec);
    default:
        break;
    }
    return default_text(value);
}

// Parsing finishes before the first value is formatted, so a brace error anywhere in the template
// is reported ahead of a missing argument.
QString format_args(QStringView tmpl, const std::vector<FormatArg> &args)
{
    QString out;
    int auto_index = 0;
    for (const TemplatePart &part : parse_template(tmpl)) {
        if (!part.field) {
            out += part.literal;
            continue;
        }
        const FormatValue *value = find_arg(args, part.name, auto_index);
        QString spec = part.spec;
        // A spec may take its own parts from the arguments: "{0:{1}}" with 3.14159 and ".2f" first
        // turns the spec into ".2f", then gives "3.14".
        if (spec.contains(u'{'))
            spec = format_args(spec, args);
        out += format_value(*value, spec, part.conversion);
    }
    return out;
}

} // namespace ravelk
