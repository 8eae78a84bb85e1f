/*
 * Checks the About window: its texts and layout, the rule that only one is open at a time, and its
 * closing by mouse or timer. Tests get the window from instance(), which makes one if none is
 * open, and ask openWindow() when they must not make one. Closing has two steps: openWindow()
 * gives null at once, but the object lives until its deferred delete runs, so tests call
 * processDeletes() before they expect a QPointer to be null. The clock, translations and resources
 * folder are shared by the whole program; a test sets them before it makes the window, and the
 * fixture resets them around each test.
 */
#include "windows/about/AboutWindow.h"
#include "app/App.h"
#include "resources/BuiltinResources.h"

#include "core/Outside.h"
#include "support/TestEnv.h"
#include "core/Texts.h"
#include "ui/Picture.h"
#include "ui/Screen.h"

#include <QApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A deleteLater() made outside a running event loop is not carried out by processEvents() alone,
// so those events are sent first, for all objects.
void processDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The labels are numbered from 1 to 5, from top to bottom of the window.
rb::StaticText* label(AboutWindow* w, int n)
{
    return w->ControlNamed<rb::StaticText>(QStringLiteral("StaticText%1").arg(n));
}

rb::Timer* timer1(AboutWindow* w) { return w->ControlNamed<rb::Timer>(QStringLiteral("Timer1")); }

class AboutWindowTest : public ::testing::Test {
protected:
    // The same resets as in TearDown, so that a test does not depend on what ran before it in the
    // program.
    void SetUp() override
    {
        rb::resetOutside();
        rb::setTranslations({});
        resetBuiltinResources();
    }
    void TearDown() override
    {
        // instance() would make a window here just to close it.
        if (auto* w = AboutWindow::openWindow())
            w->Close();
        // The window may still show a built-in picture, so it is really deleted before the
        // resources are reset.
        processDeletes();
        rb::resetOutside();
        rb::setTranslations({});
        resetBuiltinResources();
    }
    // Sets the wall clock to noon on 1 July of a year.
    static void setYear(int year)
    {
        // The middle of the year is far from both its ends, so no time zone can move the date into
        // another year. The year is captured by value, as the clock is read after this call has
        // returned.
        rb::outside().now = [year] { return QDateTime(QDate(year, 7, 1), QTime(12, 0), Qt::UTC); };
    }
};

} // namespace

TEST_F(AboutWindowTest, TextsHaveTheirKeysAndDefaults)
{
    struct Row {
        // A function and not a text, because the translation is looked up at each call; the loop
        // calls it before and after the table changes.
        QString (*text)();
        const char* key;
        const char* defaultText;
    };
    const Row rows[] = {
        {&AboutWindow::XVersion, "AboutWindow.XVersion", "Version"},
        {&AboutWindow::Builddate, "AboutWindow.Builddate", "Build date:"},
        {&AboutWindow::WrittenBy, "AboutWindow.WrittenBy", "Written by:"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.text(), QString::fromUtf8(row.defaultText)) << row.key;
        rb::setTranslations({{QString::fromUtf8(row.key), QStringLiteral("[translated]")}});
        EXPECT_EQ(row.text(), QStringLiteral("[translated]")) << row.key;
        rb::setTranslations({});
    }
}

TEST_F(AboutWindowTest, VersionLineJoinsTheFourNumbers)
{
    EXPECT_EQ(AboutWindow::versionLine(1, 2, 0, 5), "Version 1.2.0.5");
    EXPECT_EQ(AboutWindow::versionLine(1, 0, 0, 0), "Version 1.0.0.0");
    EXPECT_EQ(AboutWindow::versionLine(10, 11, 102, 3), "Version 10.11.102.3");
}

TEST_F(AboutWindowTest, DesignAsMade)
{
    AboutWindow* w = AboutWindow::instance();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->Width(), 300);
    EXPECT_EQ(w->Height(), 247);
    EXPECT_EQ(w->size(), QSize(300, 247));
    EXPECT_EQ(w->minimumSize(), QSize(300, 247));   // not resizeable
    EXPECT_EQ(w->maximumSize(), QSize(300, 247));
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w->HasBackColor());
    EXPECT_EQ(w->BackColor(), QColor(0, 0, 0));
    EXPECT_EQ(w->Title(), "Untitled");

    // Centred on the main screen's usable area.
    const auto screen = rb::Screen(0);
    // The division drops the half: in an area 1920 wide and 1080 high the offsets are 1620 / 2 =
    // 810 and 833 / 2 = 416.
    EXPECT_EQ(w->Left(), screen.AvailableLeft() + (screen.AvailableWidth() - 300) / 2);
    EXPECT_EQ(w->Top(), screen.AvailableTop() + (screen.AvailableHeight() - 247) / 2);

    struct LabelDesign {
        // Left, top, width and height within the window. The first label starts at 127, to the
        // right of the columns in which the backdrop test looks for the picture.
        QRect bounds;
        double size;
        bool bold;
    };
    const LabelDesign labels[] = {
        {{127, 49, 167, 35}, 24, true}, {{1, 132, 299, 20}, 10, false}, {{1, 155, 299, 20}, 10, false},
        {{1, 207, 299, 20}, 10, false}, {{1, 223, 299, 20}, 10, false},
    };
    // Five labels and the timer. Positions count from 0, so label n is at n - 1 and the timer at
    // 5.
    ASSERT_EQ(w->ControlCount(), 6);
    for (int n = 1; n <= 5; ++n) {
        auto* l = label(w, n);
        ASSERT_NE(l, nullptr) << n;
        EXPECT_EQ(w->ControlAt(n - 1), l);
        EXPECT_EQ(l->geometry(), labels[n - 1].bounds) << n;
        EXPECT_DOUBLE_EQ(l->TextSize(), labels[n - 1].size) << n;
        EXPECT_EQ(l->Bold(), labels[n - 1].bold) << n;
        EXPECT_EQ(l->TextColor(), QColor(255, 255, 255)) << n;
        EXPECT_EQ(l->TextAlign(), rb::StaticText::AlignCenter) << n;
        EXPECT_FALSE(l->Multiline()) << n;
        // With plain text, a translation that holds markup characters is shown as it is.
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << n;
    }
    auto* t = timer1(w);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(w->ControlAt(5), t);
    EXPECT_EQ(t->Period(), 4000);
    // The timer is off by design, so a window stays open unless its maker turns the timer on.
    EXPECT_EQ(t->Mode(), rb::Timer::ModeOff);
    EXPECT_FALSE(t->isRunning());
}

TEST_F(AboutWindowTest, LinesShowVersionBuildDateCreditAndYear)
{
    setYear(2031);
    AboutWindow* w = AboutWindow::instance();
    EXPECT_EQ(label(w, 1)->Text(), "Lumbrel");
    EXPECT_EQ(label(w, 2)->Text(), QStringLiteral("Version %1.%2.%3.%4")
                                       .arg(LUMBREL_MAJOR_VERSION)
                                       .arg(LUMBREL_MINOR_VERSION)
                                       .arg(LUMBREL_BUG_VERSION)
                                       .arg(LUMBREL_NON_RELEASE_VERSION));
    EXPECT_EQ(label(w, 3)->Text(), QStringLiteral("Build date: " LUMBREL_BUILD_DATE));
    // The line above compares the macro with itself; this one checks that it has the form of a
    // date.
    EXPECT_TRUE(QRegularExpression("^Build date: \\d{4}-\\d{2}-\\d{2}$").match(label(w, 3)->Text()).hasMatch());
    EXPECT_EQ(label(w, 4)->Text(), "Written by: the Lumbrel authors");
    const QString notice = label(w, 5)->Text();
    EXPECT_EQ(notice, QString(AboutWindow::noticeDesignText()).replace("[Year]", "2031"));
    EXPECT_FALSE(notice.contains("[Year]"));
    // Every line fits its label.
    for (int n = 1; n <= 5; ++n)
        EXPECT_LE(label(w, n)->fontMetrics().horizontalAdvance(label(w, n)->Text()), label(w, n)->width()) << n;
    // replace() changes every [Year] it finds, so the count is checked apart.
    EXPECT_EQ(AboutWindow::noticeDesignText().count("[Year]"), 1);

    // The year is that of the window's making: it stays when the year turns...
    setYear(2032);
    EXPECT_EQ(AboutWindow::instance(), w);
    EXPECT_TRUE(label(w, 5)->Text().contains("2031"));
    // ...and a new window works it out again.
    w->Close();
    processDeletes();
    // The old pointer is dead after processDeletes(), so the window is asked for again.
    EXPECT_TRUE(AboutWindow::instance()->ControlNamed<rb::StaticText>("StaticText5")->Text().contains("2032"));
}

TEST_F(AboutWindowTest, TranslatedTextsAreUsed)
{
    rb::setTranslations({{"AboutWindow.XVersion", "Versie"},
                         {"AboutWindow.Builddate", "Bouwdatum:"},
                         {"AboutWindow.WrittenBy", "Geschreven door:"}});
    AboutWindow* w = AboutWindow::instance();
    // The blank at the end shows that the translated word is still joined to the number by a
    // space.
    EXPECT_TRUE(label(w, 2)->Text().startsWith("Versie "));
    EXPECT_TRUE(label(w, 3)->Text().startsWith("Bouwdatum: "));
    EXPECT_EQ(label(w, 4)->Text(), "Geschreven door: the Lumbrel authors");
}

TEST_F(AboutWindowTest, OneWindowUntilClosedThenAFreshOne)
{
    // Counted from here, so that other windows of the test program do not matter.
    const int before = rb::WindowCount();
    QPointer<AboutWindow> first = AboutWindow::instance();
    EXPECT_EQ(AboutWindow::instance(), first.data());
    EXPECT_EQ(AboutWindow::instance(), first.data());
    EXPECT_EQ(rb::WindowCount(), before + 1);
    // Changes the first window, so that the check on the second can tell a new object from a
    // reused one.
    timer1(first)->setMode(rb::Timer::ModeSingle);
    first->Close();
    EXPECT_EQ(AboutWindow::openWindow(), nullptr);
    EXPECT_EQ(rb::WindowCount(), before);
    processDeletes();
    EXPECT_TRUE(first.isNull());
    AboutWindow* second = AboutWindow::instance();
    EXPECT_EQ(rb::WindowCount(), before + 1);
    // Made anew from the design: the timer is off again.
    EXPECT_EQ(timer1(second)->Mode(), rb::Timer::ModeOff);
    EXPECT_FALSE(timer1(second)->isRunning());
}

TEST_F(AboutWindowTest, AnyClickClosesIt)
{
    // The background (inside and outside the picture) and each of the five labels.
    struct Target {
        const char* what;
        int labelNumber;   // 0: the window itself
        // In the coordinates of the widget clicked. For the window, (150, 190) falls between the
        // label that ends at 175 and the one that starts at 207, and (299, 246) is its last pixel.
        QPoint at;
    };
    const Target targets[] = {
        {"background below the labels", 0, {150, 190}},
        {"background on the picture", 0, {60, 60}},
        {"corner", 0, {299, 246}},
        {"product name", 1, {80, 15}},
        {"version line", 2, {150, 10}},
        {"build date line", 3, {5, 5}},
        {"credit line", 4, {150, 10}},
        {"notice line", 5, {290, 15}},
    };
    for (const auto& target : targets) {
        QPointer<AboutWindow> w = AboutWindow::instance();
        auto* t = timer1(w);
        t->setMode(rb::Timer::ModeSingle);
        // The timer goes with its window, so it is watched too; it must outlive the close for its
        // state to be read below.
        QPointer<rb::Timer> timer = t;
        QWidget* widget = target.labelNumber ? static_cast<QWidget*>(label(w, target.labelNumber)) : w.data();
        // The press already closes the window, as the next test shows; the release still finds its
        // widget because the delete is deferred.
        QTest::mouseClick(widget, Qt::LeftButton, {}, target.at);
        EXPECT_EQ(AboutWindow::openWindow(), nullptr) << target.what;
        ASSERT_FALSE(timer.isNull());
        EXPECT_FALSE(timer->isRunning()) << target.what;
        processDeletes();
        EXPECT_TRUE(w.isNull()) << target.what;
    }
}

TEST_F(AboutWindowTest, RightButtonAndPressAloneAlsoClose)
{
    QPointer<AboutWindow> w = AboutWindow::instance();
    // No release follows, so the press by itself must do the closing.
    QTest::mousePress(label(w, 3), Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(AboutWindow::openWindow(), nullptr);
    processDeletes();
    EXPECT_TRUE(w.isNull());
}

TEST_F(AboutWindowTest, SplashClosesWhenItsTimerFires)
{
    QPointer<AboutWindow> w = AboutWindow::instance();
    auto* t = timer1(w);
    t->setMode(rb::Timer::ModeSingle);
    w->Show();
    EXPECT_TRUE(t->isRunning());
    // The countdown is 4000 ms; the lower bound leaves a slow machine one second between the start
    // and this line.
    EXPECT_GT(t->remainingTime(), 3000);
    EXPECT_LE(t->remainingTime(), 4000);

    // The About item during the splash: the same window, timer untouched.
    EXPECT_EQ(AboutWindow::instance(), w.data());
    AboutWindow::instance()->Show();
    EXPECT_EQ(t->Mode(), rb::Timer::ModeSingle);
    EXPECT_TRUE(t->isRunning());

    // Stands in for the end of the countdown, so the test need not wait four seconds.
    t->fire();
    EXPECT_EQ(AboutWindow::openWindow(), nullptr);
    processDeletes();
    EXPECT_TRUE(w.isNull());
}

TEST_F(AboutWindowTest, WindowFromTheMenuStaysUntilClicked)
{
    QPointer<AboutWindow> w = AboutWindow::instance();
    w->Show();
    EXPECT_FALSE(timer1(w)->isRunning());
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.isNull());
    EXPECT_EQ(AboutWindow::openWindow(), w.data());
}

TEST_F(AboutWindowTest, ClosedByItsTimerForReal)
{
    // The timer's own countdown, shortened, closes the window through the event loop.
    QPointer<AboutWindow> w = AboutWindow::instance();
    auto* t = timer1(w);
    t->setPeriod(20);
    t->setMode(rb::Timer::ModeSingle);
    EXPECT_EVENTUALLY(AboutWindow::openWindow() == nullptr, 5000);
    // There is no processDeletes() here: the window must also be deleted without help from the
    // test.
    EXPECT_EVENTUALLY(w.isNull(), 5000);
}

TEST_F(AboutWindowTest, ShowsTheProductPictureAsBackdrop)
{
    AboutWindow* w = AboutWindow::instance();
    ASSERT_NE(w->Backdrop(), nullptr) << "Lumbrel.png is missing from the Resources folder";
    EXPECT_EQ(w->Backdrop(), Lumbrel());
    const QImage shot = w->grab().toImage();
    // At this size one pixel of the shot is one point of the window, which the coordinates below
    // rely on.
    ASSERT_EQ(shot.size(), QSize(300, 247));
    // Black where nothing is drawn, the picture's colours where it is.
    EXPECT_EQ(QColor(shot.pixel(150, 120)), QColor(0, 0, 0));
    const QImage& picture = w->Backdrop()->image();
    // Only fully opaque pixels are compared, since others mix with the black behind them. Every
    // third pixel of the left 127 columns is tried until one that is not black has the picture's
    // colour.
    bool pictureShows = false;
    for (int y = 0; y < 247 && !pictureShows; y += 3)
        for (int x = 0; x < 127 && !pictureShows; x += 3)
            if (qAlpha(picture.pixel(x, y)) == 255 && QColor(shot.pixel(x, y)) != QColor(0, 0, 0))
                pictureShows = QColor(shot.pixel(x, y)) == QColor(picture.pixel(x, y));
    EXPECT_TRUE(pictureShows);
    // White text on the version line.
    bool white = false;
    // The area is that of the second label: 20 rows from 132 and 299 columns from 1. The edges of
    // letters are smoothed to grey, so a lightness above 200 of 255 will do.
    for (int y = 132; y < 152 && !white; ++y)
        for (int x = 1; x < 300 && !white; ++x)
            white = QColor(shot.pixel(x, y)).lightness() > 200;
    EXPECT_TRUE(white);
}

TEST_F(AboutWindowTest, WithoutTheProductPictureTheWindowIsBlackWithItsLines)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    const QString folder = empty.path();
    // Set before the window is made, as its backdrop is found at that time.
    rb::outside().builtinResourcesFolder = [folder] { return rb::GetFolderItem(folder); };
    AboutWindow* w = AboutWindow::instance();
    EXPECT_EQ(w->Backdrop(), nullptr);
    EXPECT_EQ(label(w, 4)->Text(), "Written by: the Lumbrel authors");
    const QImage shot = w->grab().toImage();
    // This point lies on the picture when there is one, as the click test names it; here it must
    // be plain background.
    EXPECT_EQ(QColor(shot.pixel(60, 60)), QColor(0, 0, 0));
    EXPECT_TRUE(w->isVisible());
}
