/*
 * Turns an exception into text for display: a stored one is rethrown to recover its type and then
 * handled like a caught one, where a dynamic_cast separates the project's errors from foreign
 * ones.
 */
#include "core/error_text.h"
#include "core/error.h"
#include "core/i18n.h"

namespace ravelk {

QString error_text(const std::exception &error, ForeignText foreign)
{
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return tr(own->shown());
    if (foreign == ForeignText::Verbatim)
        return QString::fromLocal8Bit(error.what());
    return tr(QString::fromUtf8(error.what()));
}

QString error_text(std::exception_ptr error, const QString &unknown)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return error_text(e);
    } catch (...) {
        return tr(unknown);
    }
}

} // namespace ravelk
