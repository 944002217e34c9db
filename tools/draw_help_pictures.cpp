// Draws the two pictures of the help windows into a folder (assets/ of the
// source tree):
//   audio_usb_examples.png  two example radio menu screens with the DATA
//                           modulation input set to USB (the USB-audio
//                           reminder of the setup guide and the profile
//                           audio notice, shown 520 x 222);
//   amateur_radio_100.png   a badge for 100 years of amateur radio in Japan
//                           and the JARL centennial (the About box, shown
//                           scaled into 200 x 105).
// Run by hand after a change, and commit the pictures:
//   cmake --build build --target ravelk_draw_help_pictures
//   QT_QPA_PLATFORM=offscreen build/ravelk_draw_help_pictures assets
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

// Only font() reads this. Qt substitutes another family when this one is not installed, and the
// text then has other widths while the rectangles it is drawn into stay fixed.
const QString FAMILY = QStringLiteral("DejaVu Sans");

// Sizes are in pixels, not points, so a letter covers the same part of the picture whatever
// resolution the paint device reports. The weight arrives as a plain int and is cast back to the
// enum, so callers should pass QFont::Weight values.
QFont font(int pixels, int weight = QFont::Normal)
{
    QFont f(FAMILY);
    f.setPixelSize(pixels);
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

// One radio display: a bezel, a title bar with the menu path, and rows of
// item and value; `selected` is the row that shows USB.
struct Row {
    QString item;
    // Drawn only in the menu form; a popup row shows its item alone, so its value can stay empty.
    QString value;
};

// Paints back to front: bezel, badge, glass, title bar, then the rows over them. Margins and row
// heights are fixed and nothing scales to the content. A 254 x 222 area has its glass from y 9 to
// 191 and its menu rows from y 39, so five rows of 26 end at 169 and a sixth would run past the
// glass. `selected` counts from 0; an index outside the rows highlights none. The painter's pen,
// brush and font are left changed.
void draw_screen(QPainter &p, const QRectF &area, const QString &label, const QString &path, const QList<Row> &rows,
                 int selected, bool popup)
{
    // Bezel.
    QLinearGradient bezel(area.topLeft(), area.bottomLeft());
    bezel.setColorAt(0, QColor(0x4a, 0x4d, 0x52));
    bezel.setColorAt(1, QColor(0x26, 0x28, 0x2b));
    p.setPen(QPen(QColor(0x18, 0x19, 0x1b), 1.5));
    p.setBrush(bezel);
    // The inset is half the 1.5 pen width, so the outline stays inside the area.
    p.drawRoundedRect(area.adjusted(0.75, 0.75, -0.75, -0.75), 9, 9);

    // The example's number in a badge under the display (no words, so the
    // picture reads the same in every language).
    const QRectF badge(area.left() + 12, area.bottom() - 24, 18, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd9, 0x6b, 0x00));
    p.drawEllipse(badge);
    p.setPen(Qt::white);
    p.setFont(font(12, QFont::Bold));
    p.drawText(badge, Qt::AlignCenter, label);

    // Display glass.
    const QRectF glass(area.left() + 9, area.top() + 9, area.width() - 18, area.height() - 40);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x05, 0x07, 0x0c));
    p.drawRoundedRect(glass, 3, 3);

    // Title bar with the menu path.
    const QRectF title(glass.left(), glass.top(), glass.width(), 24);
    QLinearGradient bar(title.topLeft(), title.bottomLeft());
    bar.setColorAt(0, QColor(0x1d, 0x4f, 0x9a));
    bar.setColorAt(1, QColor(0x12, 0x33, 0x6b));
    p.setBrush(bar);
    // The pen is still the NoPen set for the glass, so the bar gets no outline.
    p.drawRect(title);
    p.setPen(Qt::white);
    p.setFont(font(12, QFont::Bold));
    p.drawText(title.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, path);

    // Rows.
    const qreal top = title.bottom() + 6;
    const qreal height = popup ? 24 : 26;
    // adjusted() takes offsets, not positions, so the absolute row top is turned back into a
    // distance from the glass: 39 - 9 = 30.
    QRectF list_area = glass.adjusted(6, top - glass.top(), -6, -4);
    if (popup) {
        // A pick list opened over the menu: a framed box of choices.
        list_area = QRectF(glass.left() + 34, top, glass.width() - 68, height * rows.size() + 8);
        p.setPen(QPen(QColor(0x8c, 0x9b, 0xb3), 1));
        p.setBrush(QColor(0x16, 0x1b, 0x26));
        p.drawRect(list_area);
        list_area.adjust(4, 4, -4, -4);
    }
    for (int i = 0; i < rows.size(); ++i) {
        // Each row is 2 pixels shorter than its pitch. In a menu starting at y 39, row 2 runs from
        // 39 + 52 = 91 to 115 and the next starts at 117.
        const QRectF r(list_area.left(), list_area.top() + i * height, list_area.width(), height - 2);
        const bool on = i == selected;
        if (on) {
            p.setPen(QPen(QColor(0xff, 0xb3, 0x3b), 2));
            p.setBrush(QColor(0x8a, 0x4b, 0x00));
            p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 3, 3);
        } else if (!popup) {
            p.setPen(QPen(QColor(0x2a, 0x30, 0x3c), 1));
            // The separator lies in the gap under the row, so the next row does not paint over it.
            // The selected row has its frame instead.
            p.drawLine(r.bottomLeft() + QPointF(0, 1), r.bottomRight() + QPointF(0, 1));
        }
        p.setFont(font(13, on ? QFont::Bold : QFont::Normal));
        // This also replaces the frame or separator pen set above, which would otherwise colour
        // the text.
        p.setPen(on ? Qt::white : QColor(0xd8, 0xdd, 0xe6));
        if (popup) {
            p.drawText(r.adjusted(10, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter, rows[i].item);
            if (on)
                p.drawText(r.adjusted(10, 0, -10, 0), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("\u2713"));
        } else {
            p.drawText(r.adjusted(6, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter, rows[i].item);
            // The item is already drawn, so this changes the colour of the value only.
            p.setPen(on ? QColor(0xff, 0xe0, 0x9e) : QColor(0x7f, 0xd3, 0xff));
            p.drawText(r.adjusted(6, 0, -6, 0), Qt::AlignRight | Qt::AlignVCenter, rows[i].value);
        }
    }
}

// Two screens of 254 with a gap of 12 fill the width: 254 + 12 + 254 = 520. The highlighted rows,
// 2 in the menu and 3 in the pick list, are the ones showing USB; reordering the rows means
// changing these indexes too.
QImage usb_examples()
{
    QImage image(520, 222, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so the fill must come before painting; it also keeps
    // the gap and the rounded corners transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    draw_screen(p, QRectF(0, 0, 254, 222), QStringLiteral("1"),
                QStringLiteral("SET > Connectors > MOD Input"),
                {{QStringLiteral("USB MOD Level"), QStringLiteral("50%")},
                 {QStringLiteral("DATA OFF MOD"), QStringLiteral("MIC,ACC")},
                 {QStringLiteral("DATA MOD"), QStringLiteral("USB")},
                 {QStringLiteral("ACC MOD Level"), QStringLiteral("50%")},
                 {QStringLiteral("LAN MOD Level"), QStringLiteral("50%")}},
                2, false);
    draw_screen(p, QRectF(266, 0, 254, 222), QStringLiteral("2"),
                QStringLiteral("MOD Input > DATA MOD"),
                {{QStringLiteral("MIC"), {}},
                 {QStringLiteral("ACC"), {}},
                 {QStringLiteral("MIC,ACC"), {}},
                 {QStringLiteral("USB"), {}},
                 {QStringLiteral("LAN"), {}}},
                3, true);
    return image;
}

// A mast with waves on both sides.
void draw_antenna(QPainter &p, const QPointF &base, qreal height, const QColor &colour)
{
    // y grows downwards, so the tip is above the base at a smaller y.
    const QPointF tip(base.x(), base.y() - height);
    p.setPen(QPen(colour, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // Lattice mast: two legs and cross braces.
    const qreal spread = height * 0.22;
    const QPointF left(base.x() - spread, base.y()), right(base.x() + spread, base.y());
    p.drawLine(left, tip);
    p.drawLine(right, tip);
    p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
    for (int i = 1; i <= 3; ++i) {
        // Braces start at 1/4, 1/2 and 3/4 of the leg length, and the diagonals end one quarter
        // higher. For i = 3 that is 1.0, the tip itself, so the last two diagonals run along the
        // legs.
        const qreal f = i / 4.0;
        const QPointF a = left + (tip - left) * f, b = right + (tip - right) * f;
        const QPointF c = left + (tip - left) * (f + 0.25), d = right + (tip - right) * (f + 0.25);
        p.drawLine(a, b);
        p.drawLine(a, d);
        p.drawLine(b, c);
    }
    // Waves.
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawEllipse(tip, 7, 7);
    p.setBrush(Qt::NoBrush);
    for (int i = 1; i <= 3; ++i) {
        // Radii are 18, 32 and 46, which leaves the innermost wave clear of the dot of radius 7.
        const qreal r = 14.0 * i + 4;
        p.setPen(QPen(colour, 5, Qt::SolidLine, Qt::RoundCap));
        const QRectF box(tip.x() - r, tip.y() - r, 2 * r, 2 * r);
        // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock: this arc
        // covers -40 to 40 degrees on the right, the next one 140 to 220 on the left.
        p.drawArc(box, -40 * 16, 80 * 16);
        p.drawArc(box, 140 * 16, 80 * 16);
    }
}

// Drawn at 400 x 210, twice the displayed size in both directions. The mast takes the left side,
// and the text is centred in a column from x 150 to 390.
QImage centennial()
{
    QImage image(400, 210, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const QColor brown(0x8a, 0x3f, 0x05), orange(0xd9, 0x6b, 0x00), cream(0xff, 0xf6, 0xe6);
    // The 2 pixel inset is half the 4 pixel border pen, so the outer edge of the border meets the
    // image edge without being cut.
    const QRectF card(2, 2, 396, 206);
    QLinearGradient back(card.topLeft(), card.bottomRight());
    back.setColorAt(0, cream);
    back.setColorAt(1, QColor(0xff, 0xdc, 0xa6));
    p.setPen(QPen(brown, 4));
    p.setBrush(back);
    p.drawRoundedRect(card, 18, 18);

    QPainterPath inside;
    inside.addRoundedRect(card, 18, 18);
    // The sun reaches down to y 168 + 90 = 258 and left to x -8, past the card, so it is cut to
    // the card's rounded shape.
    p.setClipPath(inside);
    // Sun rising behind the mast.
    QRadialGradient sun(QPointF(82, 168), 90);
    sun.setColorAt(0, QColor(0xff, 0x9b, 0x2f, 200));
    // Same colour with alpha 0 at the full radius, so the glow fades out with no visible rim.
    sun.setColorAt(1, QColor(0xff, 0x9b, 0x2f, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sun);
    p.drawEllipse(QPointF(82, 168), 90, 90);

    p.setClipping(false);
    draw_antenna(p, QPointF(82, 184), 118, brown);

    // "100" and the two anniversaries.
    p.setPen(orange);
    p.setFont(font(92, QFont::Black));
    const QRectF number(150, 4, 240, 104);
    p.drawText(number, Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("100"));
    p.setPen(brown);
    p.setFont(font(19, QFont::Bold));
    p.drawText(QRectF(150, 104, 240, 26), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("AMATEUR RADIO"));
    p.setFont(font(17, QFont::Bold));
    p.drawText(QRectF(150, 130, 240, 24), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("JAPAN 1927\u20132027"));
    p.setPen(QPen(orange, 2));
    // Centred on x 270, the middle of the text column.
    p.drawLine(QPointF(176, 160), QPointF(364, 160));
    p.setPen(brown);
    p.setFont(font(15, QFont::DemiBold));
    p.drawText(QRectF(150, 164, 240, 24), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("JARL 1926\u20132026"));
    return image;
}

// Reports the written path on stdout and a failure on stderr. The folder is not created here, so a
// missing one makes the save fail.
bool save(const QImage &image, const QDir &dir, const char *name)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before any font is used or text is painted. It also removes Qt's own options such
    // as -platform from argc and argv, which is why the argument count is checked after it.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // && stops at the first failure: if the first picture cannot be written, the second is not
    // drawn at all.
    const bool ok = save(usb_examples(), dir, "audio_usb_examples.png") &&
                    save(centennial(), dir, "amateur_radio_100.png");
    return ok ? 0 : 1;
}
