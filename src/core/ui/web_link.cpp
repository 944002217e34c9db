/*
 * Filters links by scheme before handing them to a replaceable opener.
 */
#include "core/ui/web_link.h"

#include <QDesktopServices>
#include <QUrl>

namespace ravelk {

std::function<bool(const QUrl &)> &web_link_opener()
{
    // Returned by reference, so an assignment affects all later calls; it must hold a callable,
    // since an empty std::function throws.
    static std::function<bool(const QUrl &)> opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return opener;
}

bool open_web_link(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    (void)web_link_opener()(url);
    return true;
}

} // namespace ravelk
