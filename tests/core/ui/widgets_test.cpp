/*
 * Tests the interface helpers: text formatting, number entry, yes/no questions, wrapping layout,
 * elided labels, decorated group boxes and setters that skip unchanged values. The formatters are
 * checked by table, while most widget tests show a real window, change it, let pending events run
 * and then measure. Questions block their caller, so the code that answers them is queued first
 * and runs inside the dialog's own event loop. The application font is shared by the whole process
 * and has to be put back after use.
 */
#include "core/i18n.h"
#include "core/ui/application.h"
#include "core/ui/elided_label.h"
#include "core/ui/flow_layout.h"
#include "core/ui/formatting.h"
#include "core/ui/hint_group.h"
#include "core/ui/number_edit.h"
#include "core/ui/questions.h"
#include "core/ui/widget_updates.h"
#include "support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace ravelk;

namespace {

TEST(LanguageFont, ChineseAndKoreanGetTheirOwnCjkFontFirstOthersKeepTheDefault)
{
    // Kept because use_language_font changes the font of the whole application. It is the
    // reference for the comparisons and is put back at the end for the tests that follow.
    const QFont original = QApplication::font();
    const struct {
        const char *language;
        const char *family; // empty: the default font stays
    } cases[] = {{"ja", ""}, {"en", ""}, {"ru", ""}, {"zh", "Noto Sans CJK SC"}, {"ko", "Noto Sans CJK KR"}};
    for (const auto &c : cases) {
        // Starts each language from the default font; otherwise the family set for "zh" would
        // still be in force when "ko" is tried.
        QApplication::setFont(original);
        use_language_font(QString::fromLatin1(c.language));
        const QString want = QString::fromLatin1(c.family);
        if (want.isEmpty()) {
            // For these languages the whole font must be equal, not just its family.
            EXPECT_EQ(QApplication::font(), original) << c.language;
        } else if (QFontDatabase::families().contains(want)) {
            ASSERT_FALSE(QApplication::font().families().isEmpty()) << c.language;
            EXPECT_EQ(QApplication::font().families().first(), want) << c.language;
            // Only the family may change; the size the user sees stays that of the default font.
            EXPECT_EQ(QApplication::font().pointSizeF(), original.pointSizeF()) << c.language;
        } else {
            // On a machine without the CJK family the default font has to stay, so the test also
            // holds where these fonts are not installed.
            EXPECT_EQ(QApplication::font(), original) << c.language << ": " << c.family << " is not installed";
        }
    }
    QApplication::setFont(original);
}

TEST(FrequencyText, Cases)
{
    EXPECT_EQ(frequency_text(std::nullopt), QStringLiteral("---.---.--- MHz"));
    // Zero counts as "no frequency", whether it arrives as an integer or as a floating-point
    // number, and gives the same placeholder as a missing value.
    EXPECT_EQ(frequency_text(0), QStringLiteral("---.---.--- MHz"));
    EXPECT_EQ(frequency_text(0.0), QStringLiteral("---.---.--- MHz"));
    struct Case {
        std::int64_t hz;
        const char *text;
    };
    // The last two groups are padded to three digits and the MHz part is not: 475000 gives
    // 0.475.000, and 1 gives 0.000.001. The MHz part is not grouped either, so 10368100000 starts
    // with 10368. That value does not fit in 32 bits, hence the 64-bit field.
    const Case cases[] = {
        {7041000, "7.041.000 MHz"},     {14080500, "14.080.500 MHz"},     {475000, "0.475.000 MHz"},
        {1, "0.000.001 MHz"},           {1000000, "1.000.000 MHz"},       {10368100000, "10368.100.000 MHz"},
        {28000999, "28.000.999 MHz"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(frequency_text(c.hz), QString::fromLatin1(c.text)) << c.hz;
        EXPECT_EQ(frequency_text(std::optional<std::int64_t>(c.hz)), QString::fromLatin1(c.text)) << c.hz;
    }
    // A fraction is dropped, not rounded.
    EXPECT_EQ(frequency_text(7041000.9), QStringLiteral("7.041.000 MHz"));
    // Exactly half a hertz is dropped as well, so no rounding rule for halves comes into play.
    EXPECT_EQ(frequency_text(14000000.5), QStringLiteral("14.000.000 MHz"));
}

TEST(BandText, Cases)
{
    struct Case {
        const char *band;
        const char *text;
        const char *mhz;
    };
    // The last four rows are names without a known frequency: band_text returns them unchanged and
    // band_mhz returns an empty string. "40M" is among them because the lookup is case-sensitive.
    const Case cases[] = {
        {"2190m", "2190m / 0.135MHz", "0.135"}, {"630m", "630m / 0.472MHz", "0.472"},
        {"160m", "160m / 1.8MHz", "1.8"},       {"80m", "80m / 3.5MHz", "3.5"},
        {"40m", "40m / 7MHz", "7"},             {"30m", "30m / 10MHz", "10"},
        {"20m", "20m / 14MHz", "14"},           {"17m", "17m / 18MHz", "18"},
        {"15m", "15m / 21MHz", "21"},           {"12m", "12m / 24MHz", "24"},
        {"10m", "10m / 28MHz", "28"},           {"6m", "6m / 50MHz", "50"},
        {"2m", "2m / 144MHz", "144"},           {"70cm", "70cm / 430MHz", "430"},
        {"23cm", "23cm / 1200MHz", "1200"},     {"13cm", "13cm / 2400MHz", "2400"},
        {"6cm", "6cm / 5600MHz", "5600"},       {"3cm", "3cm / 10000MHz", "10000"},
        {"1.25m", "1.25m", ""},                 {"4m", "4m", ""},
        {"", "", ""},                           {"40M", "40M", ""},
    };
    for (const Case &c : cases) {
        const QString band = QString::fromLatin1(c.band);
        EXPECT_EQ(band_text(band), QString::fromLatin1(c.text)) << c.band;
        EXPECT_EQ(band_mhz(band), QString::fromLatin1(c.mhz)) << c.band;
    }
}

// The second argument of parse, 10 here, is the result for text that is not a whole number. Text
// that is one gets clamped to 1..99 instead, so "150" gives 99 and "-3" gives 1, while "5a" gives
// 10.
TEST(NumberEdit, ParseTable)
{
    struct Case {
        QString text;
        int value;
    };
    // Full-width digits and signs count like ASCII ones, and outer spaces are ignored but inner
    // ones are not. Numbers too long for an int still clamp by their sign, to 99 or 1. Length
    // alone is no overflow: a long run of zeros before 42 still gives 42.
    const Case cases[] = {
        {QStringLiteral("７"), 7},     {QStringLiteral("０７"), 7},   {QStringLiteral("07"), 7},
        {QStringLiteral(" 12 "), 12},  {QStringLiteral("150"), 99},   {QStringLiteral("99"), 99},
        {QStringLiteral("100"), 99},   {QStringLiteral("-3"), 1},     {QStringLiteral("0"), 1},
        {QStringLiteral("+5"), 5},     {QStringLiteral("＋５"), 5},   {QStringLiteral("－３"), 1},
        {QStringLiteral("1"), 1},      {QStringLiteral("abc"), 10},   {QStringLiteral(""), 10},
        {QStringLiteral("5a"), 10},    {QStringLiteral("+"), 10},     {QStringLiteral("1 2"), 10},
        {QStringLiteral("3.5"), 10},   {QStringLiteral("000000000000000000000042"), 42},
        {QStringLiteral("99999999999999999999999999"), 99},
        {QStringLiteral("-99999999999999999999999999"), 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NumberEdit::parse(c.text, 10), c.value) << c.text.toStdString();
}

TEST(NumberEdit, NormalisesAtConstructionAndWhenEditingFinishes)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // 10 is the fallback for unreadable text and 150 the starting value, which is already clamped
    // to 99 when first shown.
    auto *edit = new NumberEdit(10, 150);
    auto *other = new QLineEdit;
    layout->addWidget(edit);
    layout->addWidget(other);
    EXPECT_EQ(edit->text(), QStringLiteral("99"));
    EXPECT_LE(edit->maximumWidth(), 46);
    EXPECT_EQ(edit->maxLength(), 64);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    struct Case {
        QString typed;
        const char *shown;
    };
    const Case cases[] = {
        {QStringLiteral("０７"), "7"}, {QStringLiteral("150"), "99"}, {QStringLiteral("-3"), "1"},
        {QStringLiteral("xyz"), "10"}, {QString(), "10"},              {QStringLiteral(" 42 "), "42"},
    };
    for (const Case &c : cases) {
        edit->setFocus();
        edit->setText(c.typed);
        // setText alone does not finish an edit in Qt. The Return key does, and that is when the
        // typed text is replaced by its normal form.
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.shown)) << c.typed.toStdString();
        // The text shown and the number handed to callers must agree after each edit.
        EXPECT_EQ(edit->value(), QString::fromLatin1(c.shown).toInt());
    }
    // A starting value of 0 is a valid number out of range, so it becomes 1, not the fallback 7.
    NumberEdit interval(7, 0);
    EXPECT_EQ(interval.text(), QStringLiteral("1"));
}

// Answers the next modal message box with `act` once it is up.
void answer_box(std::function<void(QMessageBox *)> act, QMessageBox **seen)
{
    // Must be called before the question is asked: the timer fires only once an event loop runs,
    // and that is the loop of the modal box itself. The variable behind `seen` has to outlive that
    // moment.
    QTimer::singleShot(0, [act = std::move(act), seen] {
        test::wait_until([] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr; },
                         3000);
        // Null if no box came up in time; `act` is then skipped and `seen` stays null. After the
        // question returns, the tests use the pointer only for a null check, as the box may be
        // gone by then.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        *seen = box;
        if (box)
            act(box);
    });
}

TEST(AskQuestion, ButtonsComeFromTheCatalogueAndNoIsTheDefault)
{
    QMessageBox *seen = nullptr;
    QString yes_text, no_text, title, text;
    bool no_default = false, no_escape = false, question_icon = false;
    // The box exists only while ask_question is running, so everything of interest is copied into
    // locals here and compared after the call.
    answer_box(
        [&](QMessageBox *box) {
            yes_text = box->button(QMessageBox::Yes)->text();
            no_text = box->button(QMessageBox::No)->text();
            no_default = box->defaultButton() == box->button(QMessageBox::No);
            no_escape = box->escapeButton() == box->button(QMessageBox::No);
            question_icon = box->icon() == QMessageBox::Question;
            title = box->windowTitle();
            text = box->text();
            // Return goes to the box without any button being chosen, so the answer shows which
            // button is the default.
            QTest::keyClick(box, Qt::Key_Return);
        },
        &seen);
    const auto answer = ask_question(nullptr, QStringLiteral("削除"), QStringLiteral("削除しますか？"));
    // Stops here if the box was never seen; the copied values below would otherwise be compared in
    // their initial state.
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(answer, QMessageBox::No) << "Enter takes the default button";
    EXPECT_EQ(yes_text, tr(QStringLiteral("qt.10")));
    EXPECT_EQ(no_text, tr(QStringLiteral("qt.12")));
    EXPECT_TRUE(no_default);
    EXPECT_TRUE(no_escape);
    EXPECT_TRUE(question_icon);
    EXPECT_EQ(title, QStringLiteral("削除"));
    EXPECT_EQ(text, QStringLiteral("削除しますか？"));
}

// Each way of leaving the box is tried in turn. Only a click on Yes may give Yes; Escape and
// closing the window count as No, so dismissing a question never confirms it.
TEST(AskQuestion, Answers)
{
    struct Case {
        const char *what;
        std::function<void(QMessageBox *)> act;
        QMessageBox::StandardButton expected;
    };
    // Each action has to end the dialog, because ask_question does not return before that.
    const Case cases[] = {
        {"Escape", [](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); }, QMessageBox::No},
        {"closing", [](QMessageBox *box) { box->close(); }, QMessageBox::No},
        {"clicking Yes", [](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); }, QMessageBox::Yes},
        {"clicking No", [](QMessageBox *box) { box->button(QMessageBox::No)->click(); }, QMessageBox::No},
    };
    for (const Case &c : cases) {
        QMessageBox *seen = nullptr;
        answer_box(c.act, &seen);
        EXPECT_EQ(ask_question(nullptr, QStringLiteral("t"), QStringLiteral("q")), c.expected) << c.what;
        EXPECT_NE(seen, nullptr) << c.what;
    }
}

TEST(AskQuestion, OtherButtonKeys)
{
    QMessageBox *seen = nullptr;
    QString yes_text, no_text;
    answer_box(
        [&](QMessageBox *box) {
            yes_text = box->button(QMessageBox::Yes)->text();
            no_text = box->button(QMessageBox::No)->text();
            box->button(QMessageBox::Yes)->click();
        },
        &seen);
    // The last two arguments replace the default keys for Yes and No, in that order. They too go
    // through tr, so the expected texts below are looked up in the same way.
    EXPECT_EQ(ask_question(nullptr, QStringLiteral("t"), QStringLiteral("q"), QStringLiteral("削除"),
                           QStringLiteral("キャンセル")),
              QMessageBox::Yes);
    EXPECT_EQ(yes_text, tr(QStringLiteral("削除")));
    EXPECT_EQ(no_text, tr(QStringLiteral("キャンセル")));
}

// Fixed-width widgets make the column arithmetic exact.
QWidget *fixed(int width)
{
    auto *w = new QWidget;
    // A plain QWidget has no size hint of its own, so the fixed size is what gives the layout a
    // definite width to work with.
    w->setFixedSize(width, 20);
    return w;
}

// A position in the grid, counted from zero. Row and column -1 mean that the widget is not in the
// layout at all.
struct Cell {
    int row, column;
    bool operator==(const Cell &) const = default;
};

// Finds the widget's index in the grid and turns it into a cell. An index below zero means the
// layout does not hold the widget, which is how the tests recognise one that reflow has taken out.
Cell cell_of(QGridLayout *layout, QWidget *w)
{
    const int index = layout->indexOf(w);
    if (index < 0)
        return {-1, -1};
    int row, column, rs, cs;
    layout->getItemPosition(index, &row, &column, &rs, &cs);
    return {row, column};
}

// Drives reflow by hand with chosen widths. The host is never shown, so isVisible() is false for
// each of these widgets, and the expected cells depend on explicit hide() and show() calls alone.
TEST(FlowLayout, WrapsHidesAndKeepsAStableLayout)
{
    QWidget host;
    auto *flow = new FlowLayout(&host);
    QList<QWidget *> w;
    for (int i = 0; i < 5; ++i) {
        w.append(fixed(100));
        flow->addWidget(w.last());
    }
    EXPECT_EQ(flow->spacing(), 6);
    EXPECT_EQ(flow->contentsMargins(), QMargins(0, 0, 0, 0));
    // Before the first reflow no width is known, and all widgets stand in a single row.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(cell_of(flow, w[i]), (Cell{0, i}));

    // Three columns need 3 × 100 + 2 × 6 = 312 pixels.
    flow->reflow(312);
    EXPECT_EQ(flow->columns(), 3);
    const Cell rows_3_2[] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(cell_of(flow, w[i]), rows_3_2[i]) << i;

    // One pixel short of the 312 that three columns need, so only two remain.
    flow->reflow(311);
    EXPECT_EQ(flow->columns(), 2);
    // However wide the space, there are no more columns than widgets.
    flow->reflow(10000);
    EXPECT_EQ(flow->columns(), 5);
    // Narrower than a single widget: one column is the minimum, and the fifth widget lands in row
    // 4.
    flow->reflow(50);
    EXPECT_EQ(flow->columns(), 1);
    EXPECT_EQ(cell_of(flow, w[4]), (Cell{4, 0}));

    flow->reflow(312);
    w[1]->hide();
    // The hidden widget leaves the grid and the later ones close the gap: w[2] moves from column 2
    // to 1, and w[3] rises from the second row to the first.
    flow->reflow(312);
    EXPECT_EQ(cell_of(flow, w[1]), (Cell{-1, -1}));
    EXPECT_EQ(cell_of(flow, w[0]), (Cell{0, 0}));
    EXPECT_EQ(cell_of(flow, w[2]), (Cell{0, 1}));
    EXPECT_EQ(cell_of(flow, w[3]), (Cell{0, 2}));
    EXPECT_EQ(cell_of(flow, w[4]), (Cell{1, 0}));

    // The same width and the same visible widgets change nothing.
    int invalidations = 0;
    // Counts the LayoutRequest events that reach the host, which Qt posts when a layout has been
    // invalidated. Returning false lets the events continue on their way.
    struct Spy : QObject {
        int *count;
        explicit Spy(int *c) : count(c) {}
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::LayoutRequest)
                ++*count;
            return false;
        }
    } spy(&invalidations);
    host.installEventFilter(&spy);
    // Requests left over from the earlier changes are delivered first and the counter is then
    // cleared, so that only the next reflow is measured.
    QCoreApplication::processEvents();
    invalidations = 0;
    flow->reflow(312);
    // Layout requests are posted, not sent at once, so the count means nothing until the queue has
    // been emptied.
    QCoreApplication::processEvents();
    EXPECT_EQ(invalidations, 0);
    EXPECT_EQ(cell_of(flow, w[4]), (Cell{1, 0}));

    // Shown again, it returns in its place.
    w[1]->show();
    flow->reflow(312);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(cell_of(flow, w[i]), rows_3_2[i]) << i;
}

TEST(FlowLayout, ColumnWidthIsTheWidestOfItsWidgets)
{
    QWidget host;
    auto *flow = new FlowLayout(&host);
    for (int width : {100, 150, 200, 50})
        flow->addWidget(fixed(width));
    // 4 columns: 100+150+200+50+18 = 518; 3: max(100,50)+150+200+12 = 462;
    // 2: max(100,200)+max(150,50)+6 = 356.
    const std::pair<int, int> cases[] = {{518, 4}, {517, 3}, {462, 3}, {461, 2}, {356, 2}, {355, 1}, {0, 1}};
    // The widths come in pairs, one that just fits and one a pixel less. 461 misses the 462 needed
    // for three columns and falls to two, which need 356. At width 0 a single column still
    // remains.
    for (const auto &[width, columns] : cases) {
        flow->reflow(width);
        EXPECT_EQ(flow->columns(), columns) << width;
    }
}

// Spacing and stretch add no item, so the count is two: the first widget and a container made for
// the inner layout. That container is the label's new parent, and it takes the next cell like any
// other widget.
TEST(FlowLayout, AddLayoutWrapsItAndSpacingIsIgnored)
{
    QWidget host;
    auto *flow = new FlowLayout(&host);
    flow->addWidget(fixed(10));
    flow->addSpacing(50);
    flow->addStretch(1);
    auto *inner = new QVBoxLayout;
    auto *label = new QLabel(QStringLiteral("x"));
    inner->addWidget(label);
    flow->addLayout(inner);
    EXPECT_EQ(flow->count(), 2);
    ASSERT_NE(label->parentWidget(), nullptr);
    EXPECT_EQ(cell_of(flow, label->parentWidget()), (Cell{0, 1}));
}

// A long text neither wraps nor widens: the label keeps its lines' height,
// the window keeps its width, and the tooltip has the whole text.
TEST(ElidedLabel, LongTextIsCutNotWrapped)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *label = new ElidedLabel(&window);
    auto *two = new ElidedLabel(&window, 2);
    layout->addWidget(label);
    layout->addWidget(two);
    layout->addStretch(1);
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Both labels are still empty here. Comparing with these heights later shows that the room is
    // reserved by the number of lines, not by the text.
    const int one_line = label->height();
    const int two_lines = two->height();
    EXPECT_GT(two_lines, one_line);
    // Taken before the long text is set, as the reference for the check that the text does not
    // push the window wider.
    const int minimum_width = window.minimumSizeHint().width();

    const QString notice = QStringLiteral("Secondary output: the device could not be opened and playback continues "
                                          "on the primary output only until the settings are saved again.");
    label->setText(notice);
    // Three lines for a label that has room for two: the first fits, the second is too long, and
    // the third gets no row of its own.
    two->setText(QStringLiteral("first line\n") + notice + QStringLiteral("\nthird line"));
    // Lets any layout change caused by the new texts take effect before sizes are compared.
    QApplication::processEvents();
    EXPECT_EQ(label->text(), notice) << "the text itself is kept whole";
    EXPECT_EQ(label->height(), one_line);
    EXPECT_EQ(two->height(), two_lines);
    EXPECT_LE(window.minimumSizeHint().width(), minimum_width + 20);
    EXPECT_EQ(window.width(), 300);
    EXPECT_TRUE(label->elided());
    const QStringList shown = label->shown_lines();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].endsWith(QChar(0x2026)));
    // The ellipsis has to fit too: the cut line, measured with the label's own font, may not be
    // wider than its contents.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown[0]), label->contentsRect().width());
    const QStringList shown_two = two->shown_lines();
    ASSERT_EQ(shown_two.size(), 2);
    EXPECT_EQ(shown_two[0], QStringLiteral("first line"));
    EXPECT_TRUE(shown_two[1].endsWith(QChar(0x2026)));

    // The tooltip shows the whole text, then the label's own tooltip.
    label->setToolTip(QStringLiteral("details"));
    // A tooltip request is sent straight to the label, so the test need not move the pointer and
    // wait for the hover delay.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), label->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(label, &help);
    EXPECT_EQ(QToolTip::text(), notice + QStringLiteral("\n\ndetails"));
    QToolTip::hideText();

    // A text that fits is shown as it is, with only its own tooltip.
    label->setText(QStringLiteral("OK"));
    QApplication::processEvents();
    EXPECT_FALSE(label->elided());
    // Setting a short text must clear the cut state left by the long one, and no ellipsis may
    // remain.
    EXPECT_EQ(label->shown_lines(), QStringList{QStringLiteral("OK")});
    EXPECT_FALSE(label->grab().isNull());
}

// The caption sits 12 pixels from the right edge and is shown only while the title, 40 pixels and
// the caption's natural width fit side by side. The test stands exactly on that limit, goes one
// pixel below it, and then widens the box to see the caption return.
TEST(HintGroupBox, CaptionHidesWhenTooNarrow)
{
    HintGroupBox box(QStringLiteral("受信"), QStringLiteral("右クリックで設定"));
    QLabel *hint = box.hint_label();
    EXPECT_EQ(hint->styleSheet(), QStringLiteral("background: #fffaf2; color: #a35108; padding: 0 4px;"));
    const int title = box.fontMetrics().horizontalAdvance(box.title());
    const int natural = hint->sizeHint().width();
    box.resize(title + 40 + natural, 80);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->pos(), QPoint(box.width() - hint->width() - 12, 0));
    box.resize(title + 40 + natural - 1, 80);
    // Lets pending events run, so the box has handled its new size before the caption is looked
    // at.
    QCoreApplication::processEvents();
    EXPECT_FALSE(hint->isVisible());
    box.resize(600, 80);
    QCoreApplication::processEvents();
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->pos(), QPoint(600 - hint->width() - 12, 0));
}

TEST(HeaderControlGroupBox, ControlSitsOnTheTopBorder)
{
    // Created without a parent; the box has to adopt it, which also makes the box its owner.
    auto *check = new QCheckBox(QStringLiteral("固定"));
    HeaderControlGroupBox box(QStringLiteral("送信番号"), check);
    EXPECT_EQ(check->parentWidget(), &box);
    EXPECT_EQ(check->styleSheet(), QStringLiteral("background: #fffdf9; padding: 0 4px;"));
    const int title = box.fontMetrics().horizontalAdvance(box.title());
    // The minimum width leaves room for title and control together, so that a layout does not let
    // them overlap.
    EXPECT_GE(box.minimumSizeHint().width(), title + check->sizeHint().width() + 40);
    box.resize(400, 100);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_EQ(check->pos(), QPoint(400 - check->width() - 12, 0));
    box.resize(10, 100);
    QCoreApplication::processEvents();
    // At 10 pixels the usual position, width less control less 12, would be negative; it is held
    // at 0 so the control's left end stays in view.
    EXPECT_EQ(check->x(), 0);
}

TEST(FooterHintGroupBox, CaptionSitsOnTheBottomBorder)
{
    FooterHintGroupBox box(QStringLiteral("ログ"));
    box.resize(400, 120);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    box.set_footer(QStringLiteral("12 QSO"));
    QLabel *footer = box.footer_label();
    EXPECT_EQ(footer->text(), QStringLiteral("12 QSO"));
    // Read without running events after set_footer, so the caption must already have its new size
    // and place: 12 pixels from the right, with its lower edge on that of the box.
    EXPECT_EQ(footer->pos(), QPoint(400 - footer->width() - 12, 120 - footer->height()));
    box.resize(300, 90);
    QCoreApplication::processEvents();
    EXPECT_EQ(footer->pos(), QPoint(300 - footer->width() - 12, 90 - footer->height()));
    // Painting with the raised frame works.
    EXPECT_FALSE(box.grab().isNull());
}

} // namespace

namespace {

// Counts the events a widget receives of one type.
struct EventCount : QObject {
    // Registers itself as an event filter on the widget, so counting starts with construction and
    // misses whatever came before.
    EventCount(QWidget *w, QEvent::Type t) : type(t) { w->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *e) override
    {
        // The comparison yields 0 or 1, so other event types leave the count unchanged.
        count += e->type() == type;
        return false;
    }
    QEvent::Type type;
    int count = 0;
};

} // namespace

TEST(WidgetUpdates, AValueAlreadyInForceLeavesTheWidgetAlone)
{
    QWidget top;
    auto *label = new QLabel(QStringLiteral("RX"), &top);
    auto *edit = new QLineEdit(QStringLiteral("12:00"), &top);
    top.show();
    // Both counters are attached after the window is shown, so events caused by showing it are not
    // counted.
    EventCount styles(label, QEvent::StyleChange);
    EventCount tips(label, QEvent::ToolTipChange);

    EXPECT_TRUE(ui::set_style_sheet(label, QStringLiteral("color: #287b44;")));
    // The setters return whether they changed anything. The repeated call gives false, and the
    // count of one below shows that it caused no further style event.
    EXPECT_FALSE(ui::set_style_sheet(label, QStringLiteral("color: #287b44;")));
    EXPECT_EQ(styles.count, 1);
    EXPECT_TRUE(ui::set_style_sheet(label, QString()));
    // The same rule holds for clearing: the first empty sheet is a change, the second is not.
    EXPECT_FALSE(ui::set_style_sheet(label, QString()));
    EXPECT_EQ(label->styleSheet(), QString());

    EXPECT_TRUE(ui::set_tool_tip(label, QStringLiteral("level")));
    EXPECT_FALSE(ui::set_tool_tip(label, QStringLiteral("level")));
    EXPECT_EQ(tips.count, 1);

    // The label was constructed with this text, so even the first call finds nothing to do.
    EXPECT_FALSE(ui::set_text(label, QStringLiteral("RX")));
    EXPECT_TRUE(ui::set_text(label, QStringLiteral("TX")));
    EXPECT_EQ(label->text(), QStringLiteral("TX"));

    // A field set again to its own text keeps the operator's cursor.
    edit->setCursorPosition(2);
    // QLineEdit::setText moves the cursor to the end, so the cursor can stay at 2 only if the text
    // is compared first and not set again.
    EXPECT_FALSE(ui::set_text(edit, QStringLiteral("12:00")));
    EXPECT_EQ(edit->cursorPosition(), 2);
    EXPECT_TRUE(ui::set_text(edit, QStringLiteral("12 01")));
    EXPECT_EQ(edit->text(), QStringLiteral("12 01"));
}
