/*
 * Reads and converts values of a settings tree whose shape may differ from what the caller
 * expects. text(), flag(), whole() and number() walk to a value with find() and return the
 * fallback when it is absent or of another type. to_whole_number() and to_number() also take
 * numbers written as strings and report failure by an empty optional. Only writable() changes the
 * tree.
 */
#include "core/settings_value.h"

#include <cmath>
#include <limits>

namespace ravelk::settings_value {

const Json &section(const Json &tree, std::string_view name)
{
    // A shared null stands in for a missing section, so lookups in it find nothing; otherwise the
    // reference points into tree and lives only as long.
    static const Json none;
    const Json *stored = find(tree, {name});
    return stored ? *stored : none;
}

const Json *find(const Json &root, Path path)
{
    const Json *node = &root;
    for (std::string_view key : path) {
        // Checked at each step, so a path through a number or an array ends as not found. An empty
        // path gives root itself, and a stored null is found.
        if (!node->is_object())
            return nullptr;
        auto it = node->find(std::string(key));
        if (it == node->end())
            return nullptr;
        node = &*it;
    }
    return node;
}

QString text(const Json &root, Path path, const QString &fallback)
{
    const Json *v = find(root, path);
    if (!v || !v->is_string())
        return fallback;
    return QString::fromStdString(v->get_ref<const std::string &>());
}

bool flag(const Json &root, Path path, bool fallback)
{
    const Json *v = find(root, path);
    if (!v || !v->is_boolean())
        return fallback;
    return v->get<bool>();
}

std::int64_t whole(const Json &root, Path path, std::int64_t fallback)
{
    const Json *v = find(root, path);
    if (!v)
        return fallback;
    // is_number_integer() is true for unsigned values too; they need the range test below, so they
    // are kept out here.
    if (v->is_number_integer() && !v->is_number_unsigned())
        return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
    }
    // Fractions end here too, even 5.0.
    return fallback;
}

double number(const Json &root, Path path, double fallback)
{
    const Json *v = find(root, path);
    if (!v || !v->is_number())
        return fallback;
    const double d = v->get<double>();
    return std::isfinite(d) ? d : fallback;
}

bool is_true(const Json *value)
{
    // Only the boolean true counts, not 1 or a string.
    return value && value->is_boolean() && value->get<bool>();
}

bool is_true(const Json &value)
{
    return is_true(&value);
}

std::optional<std::int64_t> to_whole_number(const Json &value)
{
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // The fraction is cut off towards zero, so 2.9 gives 2 and -2.9 gives -2. The range test
        // must precede the cast, which is undefined for a value that does not fit.
        const double d = std::trunc(value.get<double>());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (value.is_string()) {
        const QString s = QString::fromStdString(value.get_ref<const std::string &>()).trimmed();
        if (s.isEmpty())
            return std::nullopt;
        // One sign may lead: +12 passes, a sign alone does not, and 1.5 fails at the point.
        int start = (s[0] == u'+' || s[0] == u'-') ? 1 : 0;
        if (start == s.size())
            return std::nullopt;
        for (int i = start; i < s.size(); ++i)
            if (s[i] < u'0' || s[i] > u'9')
                return std::nullopt;
        bool ok = false;
        const qlonglong n = s.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    return std::nullopt;
}

std::optional<double> to_number(const Json &value)
{
    if (value.is_number()) {
        const double d = value.get<double>();
        if (!std::isfinite(d))
            return std::nullopt;
        return d;
    }
    if (value.is_string()) {
        const QString s = QString::fromStdString(value.get_ref<const std::string &>()).trimmed();
        // Plain decimal notation only: digits, one point, an optional exponent.
        static const auto plain = [](const QString &t) {
            for (QChar c : t)
                if (!(c.isDigit() && c.unicode() < 128) && c != u'.' && c != u'+' && c != u'-'
                    && c != u'e' && c != u'E')
                    return false;
            return !t.isEmpty();
        };
        if (!plain(s))
            return std::nullopt;
        bool ok = false;
        const double d = s.toDouble(&ok);
        if (!ok || !std::isfinite(d))
            return std::nullopt;
        return d;
    }
    return std::nullopt;
}

bool is_empty_value(const Json *value)
{
    if (!value || value->is_null())
        return true;
    if (value->is_boolean())
        return !value->get<bool>();
    if (value->is_number_float())
        return value->get<double>() == 0.0;
    // An unsigned value beyond the signed range wraps to a non-zero number, so the test still
    // holds.
    if (value->is_number())
        return value->get<std::int64_t>() == 0;
    if (value->is_string())
        return value->get_ref<const std::string &>().empty();
    if (value->is_array() || value->is_object())
        return value->empty();
    return false;
}

Json &writable(Json &section)
{
    // A text or an array found here is discarded, since nlohmann JSON throws when such a value is
    // indexed by key.
    if (!section.is_object())
        section = Json::object();
    return section;
}

} // namespace ravelk::settings_value
