#include "core/ui/window_state.h"

#include <QGuiApplication>
#include <QTimer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace ravelk::window_state {
namespace {

// A whole number (not a fraction, not true/false) within ±limit, exclusive.
bool whole_within(const Json &value, std::int64_t limit, std::int64_t &out)
{
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v >= std::uint64_t(limit))
            return false;
        out = std::int64_t(v);
        return true;
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v <= -limit || v >= limit)
            return false;
        out = v;
        return true;
    }
    return false;
}

struct Record {
    int x, y, w, h;
};

// Whole numbers that fit an int; the size limits come from the caller.
std::optional<Record> whole_record(const Json &saved, std::int64_t pos_limit, std::int64_t size_limit)
{
    if (!saved.is_object())
        return std::nullopt;
    std::int64_t v[4];
    const char *keys[4] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) {
        const auto it = saved.find(keys[i]);
        if (it == saved.end() || !whole_within(*it, i < 2 ? pos_limit : size_limit, v[i]))
            return std::nullopt;
    }
    return Record{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
}

std::int64_t overlap(const QRect &a, const QRect &b)
{
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : std::int64_t(both.width()) * both.height();
}

QRect shrunk(const QRect &area, const QMargins &margins)
{
    return area.marginsRemoved(margins);
}

QList<QRect> available_areas()
{
    QList<QRect> areas;
    QScreen *primary = QGuiApplication::primaryScreen();
    if (primary)
        areas.append(primary->availableGeometry());
    for (QScreen *screen : QGuiApplication::screens())
        if (screen != primary)
            areas.append(screen->availableGeometry());
    return areas;
}

} // namespace

bool valid_record(const Json &saved)
{
    const auto r = whole_record(saved, 1'000'000, 100'000);
    return r && r->w > 0 && r->h > 0;
}

QRect fitted_rect(const Json &saved, const QList<QRect> &areas, bool reset, const QMargins &margins)
{
    std::optional<QRect> rect;
    if (!reset && valid_record(saved)) {
        const auto r = *whole_record(saved, 1'000'000, 100'000);
        rect = QRect(r.x, r.y, r.w, r.h);
    }
    QRect target = areas.isEmpty() ? QRect(QPoint(0, 0), DEFAULT_SIZE) : areas.first();
    if (rect) {
        std::int64_t best = 0;
        for (const QRect &area : areas) {
            const std::int64_t o = overlap(*rect, area);
            if (o > best) {
                best = o;
                target = area;
            }
        }
    }
    const QRect usable = shrunk(target, margins);
    const int width = std::max(1, std::min(rect ? rect->width() : DEFAULT_SIZE.width(), usable.width()));
    const int height = std::max(1, std::min(rect ? rect->height() : DEFAULT_SIZE.height(), usable.height()));
    if (rect && overlap(*rect, target) > 0) {
        const int left = std::max(usable.left(), std::min(rect->x(), usable.right() - width + 1));
        const int top = std::max(usable.top(), std::min(rect->y(), usable.bottom() - height + 1));
        return {left, top, width, height};
    }
    const int left = usable.left() + (usable.width() - width) / 2;
    const int top = usable.top() + (usable.height() - height) / 2;
    return {left, top, width, height};
}

QRect tool_rect(const QRect &main_frame, const QRect &area, QSize default_size, QSize minimum_size,
                const Json &saved)
{
    const int width = std::min(std::max(minimum_size.width(), default_size.width()), area.width());
    const int height = std::min(std::max(minimum_size.height(), default_size.height()), area.height());
    // Any whole numbers that fit a rectangle; the checks below decide.
    if (const auto r = whole_record(saved, 1'000'000'000, 1'000'000'000)) {
        const QRect rect(r->x, r->y, r->w, r->h);
        if (r->w >= minimum_size.width() && r->h >= minimum_size.height() && area.contains(rect))
            return rect;
    }
    int x;
    if (main_frame.right() + 12 + width <= area.right())
        x = main_frame.right() + 12;
    else if (main_frame.left() - 12 - width >= area.left())
        x = main_frame.left() - 12 - width;
    else
        x = std::min(area.right() - width + 1, std::max(area.left(), main_frame.right() - width / 2));
    const int y = std::min(area.bottom() - height + 1, std::max(area.top(), main_frame.top()));
    return {x, y, width, height};
}

QMargins frame_margins(const QWidget *window)
{
    if (window && window->windowHandle() && window->internalWinId()) {
        const QMargins m = window->windowHandle()->frameMargins();
        if (!m.isNull())
            return m;
    }
#ifdef _WIN32
    return {8, 32, 8, 8};
#else
    return {0, 0, 0, 0};
#endif
}

QMargins expected_frame_margins(const QWidget *window, const QString &platform)
{
    const QMargins known = frame_margins(window);
    if (!known.isNull())
        return known;
    // Platforms that draw no frame around a window.
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal") ||
        platform == QLatin1String("eglfs") || platform == QLatin1String("linuxfb") || platform == QLatin1String("vnc"))
        return {};
    // Not framed yet: room for a title bar and borders of the usual size.
    return {8, 32, 8, 8};
}

namespace {

// Until the window manager has framed a window its frame is unknown, and
// the geometry set before it is framed can be lost: the manager answers the
// first mapping with the size the window had then. Once the frame is known
// the window is put where it was meant to be (`intended`, the client area),
// fitted again where its frame would not lie wholly on the available area
// (moved and, where needed, made smaller). Gives up after a few seconds.
class FrameKeeper : public QObject {
public:
    FrameKeeper(QWidget *window, const QRect &intended) : QObject(window), window_(window), intended_(intended)
    {
        timer_.setInterval(50);
        connect(&timer_, &QTimer::timeout, this, [this] { check(); });
        timer_.start();
    }

private:
    void check()
    {
        if (++ticks_ > 80) {
            deleteLater();
            return;
        }
        if (!window_->isVisible())
            return;
        const QMargins margins = frame_margins(window_);
        if (margins.isNull())
            return;
        timer_.stop();
        deleteLater();
        if (window_->isMaximized() || window_->isMinimized() || window_->isFullScreen())
            return;
        QScreen *screen = window_->screen();
        if (!screen)
            return;
        const QRect area = screen->availableGeometry();
        QRect target = intended_;
        if (!area.contains(target.marginsAdded(margins))) {
            const Json record = {{"x", target.x()}, {"y", target.y()}, {"w", target.width()}, {"h", target.height()}};
            target = fitted_rect(record, {area}, false, margins);
        }
        if (window_->geometry() != target)
            window_->setGeometry(target);
    }

    QWidget *window_;
    QRect intended_;
    QTimer timer_;
    int ticks_ = 0;
};

// Sets a window's client area; where the window is not framed yet (and its
// platform frames windows) it is placed again once the frame is known.
void place(QWidget *window, const QRect &rect)
{
    const QObjectList children = window->children();
    for (QObject *child : children)
        if (auto *keeper = dynamic_cast<FrameKeeper *>(child))
            delete keeper;
    window->setGeometry(rect);
    if (!frame_margins(window).isNull())
        return; // framed already: the rect was fitted to the known frame
    if (expected_frame_margins(window, QGuiApplication::platformName()).isNull())
        return; // a platform that draws no frame
    new FrameKeeper(window, rect);
}

} // namespace

void restore_window(QWidget *window, const Json &saved, bool reset)
{
    // The record is the client area. It is placed as the client area (never
    // by the frame's corner, which is not known before the window manager
    // has framed the window), so a window comes back exactly where it was
    // saved. A record that had to be fitted to the screen is fitted inside
    // room for a usual frame, so that the title bar lies on the screen even
    // before the real frame is known; once it is, the frame is kept on the
    // available area.
    const QList<QRect> areas = available_areas();
    const QMargins known = frame_margins(window);
    QRect rect = fitted_rect(saved, areas, reset, known);
    if (known.isNull()) {
        const bool kept = !reset && valid_record(saved) &&
                          rect == QRect(saved["x"].get<int>(), saved["y"].get<int>(), saved["w"].get<int>(),
                                        saved["h"].get<int>());
        if (!kept)
            rect = fitted_rect(saved, areas, reset, expected_frame_margins(window, QGuiApplication::platformName()));
    }
    place(window, rect);
    if (!reset && saved.is_object()) {
        const auto it = saved.find("maximized");
        if (it != saved.end() && it->is_boolean() && it->get<bool>())
            window->showMaximized();
    }
}

Json save_window(const QWidget *window)
{
    const bool maximized = window->isMaximized();
    const QRect rect = (maximized || window->isMinimized()) ? window->normalGeometry() : window->geometry();
    Json record = Json::object();
    record["x"] = rect.x();
    record["y"] = rect.y();
    record["w"] = rect.width();
    record["h"] = rect.height();
    record["maximized"] = maximized;
    return record;
}

void place_tool_window(QWidget *window, const QWidget *main, QSize default_size, QSize minimum_size,
                       const Json &saved)
{
    QScreen *screen = main ? main->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), DEFAULT_SIZE);
    // A tool window not framed yet will be framed like the main window.
    QMargins margins = frame_margins(window);
    if (margins.isNull() && main)
        margins = frame_margins(main);
    const QRect area = shrunk(available, margins);
    const QRect main_frame = main ? main->frameGeometry() : QRect();
    place(window, tool_rect(main_frame, area, default_size, minimum_size, saved));
}

void independent_tool_window(QWidget *window, const QWidget *main)
{
    window->setWindowModality(Qt::NonModal);
    if (!main)
        return;
    window->setFont(main->font());
    window->setStyleSheet(main->styleSheet());
    window->setWindowIcon(main->windowIcon());
}

} // namespace ravelk::window_state
