#pragma once
// Window placement: windows reopen where the operator left them, but never
// off-screen, never larger than the monitor and never smaller than usable.
// The rules are pure functions over rectangles; thin wrappers apply them to
// real windows and screens. All values are logical pixels.
#include "core/json.h"

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace ravelk::window_state {

inline constexpr QSize DEFAULT_SIZE{1280, 800};

// A geometry record (`x`, `y`, `w`, `h` of the client area, `maximized`).
// Usable for the main window when x, y, w, h are whole numbers with
// 0 < w, h < 100,000 and |x|, |y| < 1,000,000.
bool valid_record(const Json &saved);

// The main window's rectangle. `areas` are the available areas of all
// screens, the primary screen first.
QRect fitted_rect(const Json &saved, const QList<QRect> &areas, bool reset = false,
                  const QMargins &margins = {});

// A tool window's rectangle inside `area` (the available area of the main
// window's screen, already shrunk by the tool window's frame margins),
// next to the main window's outer frame `main_frame` unless the saved
// rectangle is whole numbers, at least `minimum_size` and wholly inside.
QRect tool_rect(const QRect &main_frame, const QRect &area, QSize default_size, QSize minimum_size,
                const Json &saved = nullptr);

// The window's native frame margins, or zero where it has none.
QMargins frame_margins(const QWidget *window);
// The frame the window will have on `platform`: its native margins once
// known, none on platforms that draw no frame, else room for a usual title
// bar and borders.
QMargins expected_frame_margins(const QWidget *window, const QString &platform);

// Places the main window from its record on the current screens (the
// primary first) and shows it maximised when the record says exactly so,
// unless `reset`. The owner refreshes its macro buttons afterwards.
void restore_window(QWidget *window, const Json &saved, bool reset);
// The window's geometry record: its normal geometry while maximised or
// minimised, else its current one, and whether it is maximised now.
Json save_window(const QWidget *window);
// Sets a tool window's geometry before it is shown, on the screen of `main`
// (the primary screen when `main` has none).
void place_tool_window(QWidget *window, const QWidget *main, QSize default_size, QSize minimum_size,
                       const Json &saved = nullptr);
// Prepares a tool window built without a parent widget: non-modal, with the
// main window's font, style sheet and icon when `main` is given.
void independent_tool_window(QWidget *window, const QWidget *main = nullptr);

} // namespace ravelk::window_state
