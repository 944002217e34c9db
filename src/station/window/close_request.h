#pragma once
// A request from outside to end the program (SIGTERM, SIGINT, SIGHUP): the
// main window closes exactly as when the operator closes it, and a second
// request while that close runs releases PTT at once and ends the process
// (platform/termination.h).
#include <QString>
#include <functional>

namespace ravelk {

class MainWindow;

// On the GUI thread: the transmission stops (as Esc stops it); from now on
// no one is there to answer, so messages go to standard error and questions
// take their default (UnattendedPrompts); a dialog waiting for an answer is
// dismissed as with Esc; then the window closes through its own close. `what`
// names the request in the diagnostics log.
void close_on_request(MainWindow &window, const QString &what);

// Watches the requests for the window: the first is queued to
// close_on_request on the GUI thread, a second one is noted in the
// diagnostics log while the process ends. Returns the call that stops
// handing requests to the window (before it goes); an empty call where the
// system has no such requests.
std::function<void()> watch_close_requests(MainWindow &window);

}  // namespace ravelk
