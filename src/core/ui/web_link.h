#pragma once
// Links in the program's own pages open in the system's web browser, and
// only when they are web addresses (http or https).
#include <functional>

class QUrl;

namespace ravelk {

// The desktop's URL opener; tests replace it.
std::function<bool(const QUrl &)> &web_link_opener();
// Opens url through web_link_opener() when its scheme is http or https;
// false (and nothing opened) otherwise.
bool open_web_link(const QUrl &url);

} // namespace ravelk
