// The status item, its menus and images, on a recording tray.
#include "platform/statusitem/FakeStatusItemBackend.h"
#include "statusitem/NSImageMBS.h"
#include "statusitem/NSMenuItemMBS.h"
#include "statusitem/NSMenuMBS.h"
#include "statusitem/NSStatusItemMBS.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Fixture for tests that replace hooks in rb::outside(), which is shared by the whole process. The
// reset after each test puts the hooks back, so a tray or callback installed by one test does not
// leak into the next.
class StatusItemTest : public ::testing::Test {
protected:
    // Runs after the test body, also when an ASSERT ended it early. Without it the menuShown
    // lambda of a finished test would stay installed while holding a reference to a local that is
    // gone.
    void TearDown() override { rb::resetOutside(); }
};

// Counts how often its action is raised, so a test can tell which of several items reacted and
// that it reacted once.
class CountingItem : public NSMenuItemMBS {
public:
    void Event_Action() override { ++actions; }
    int actions = 0;
};

// A one-colour square picture. ARGB32 keeps the colour's alpha, which ImageMaskSetsTransparency
// relies on with alpha 100. The default of 22 is the size the tests ask back from the icon, so the
// picture need not be scaled.
QImage solid(QColor color, int size = 22)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(color);
    return img;
}

} // namespace

TEST_F(StatusItemTest, NormalItemKeepsTitleTipTagAndState)
{
    NSMenuItemMBS item;
    item.CreateMenuItem(QStringLiteral("Check Now"), QString());
    item.setToolTip(QStringLiteral("Force an email check for all accounts"));
    item.setEnabled(true);
    item.setTag(2);
    EXPECT_FALSE(item.isSeparator());
    EXPECT_EQ(item.Title(), QStringLiteral("Check Now"));
    EXPECT_EQ(item.toolTip(), QStringLiteral("Force an email check for all accounts"));
    // The tip has to reach the QAction as well as the item, since Qt reads it from the action.
    EXPECT_EQ(item.qaction()->toolTip(), QStringLiteral("Force an email check for all accounts"));
    EXPECT_TRUE(item.Enabled());
    EXPECT_EQ(item.tag(), 2);

    // Defaults of an item made from a title alone: no tip and tag 0.
    NSMenuItemMBS plain;
    plain.CreateMenuItem(QStringLiteral("About Lumbrel..."));
    EXPECT_EQ(plain.toolTip(), QString());
    EXPECT_EQ(plain.tag(), 0);

    NSMenuItemMBS separator;
    separator.CreateSeparator();
    EXPECT_TRUE(separator.isSeparator());
    EXPECT_TRUE(separator.qaction()->isSeparator());
}

// An item holds two texts: Title() gives back exactly what was set, while the QAction gets a form
// Qt will not interpret. A single "&" would mark a mnemonic and a tab would start the shortcut
// column, so "&Quit" becomes "&&Quit" and the tab a blank.
TEST_F(StatusItemTest, TitlesAreShownAsPlainText)
{
    struct Case {
        QString title;
        QString shown;   // QAction text; "&&" is drawn as one "&"
    } cases[] = {
        {QStringLiteral("a@b.nl"), QStringLiteral("a@b.nl")},
        {QStringLiteral("Tom & Jerry <t@j.nl>"), QStringLiteral("Tom && Jerry <t@j.nl>")},
        {QStringLiteral("&Quit"), QStringLiteral("&&Quit")},
        {QStringLiteral("Subject\twith tab"), QStringLiteral("Subject with tab")},
        {QStringLiteral("two\nlines\r"), QStringLiteral("two lines ")},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        NSMenuItemMBS item;
        item.CreateMenuItem(c.title);
        EXPECT_EQ(item.Title(), c.title) << c.title.toStdString();
        EXPECT_EQ(item.qaction()->text(), c.shown) << c.title.toStdString();
        // The mnemonic-free text Qt draws is the title itself (tabs/line breaks as blanks).
        QString drawn = c.title;
        drawn.replace(u'\t', u' ').replace(u'\n', u' ').replace(u'\r', u' ');
        EXPECT_EQ(item.qaction()->iconText().replace(QStringLiteral("&&"), QStringLiteral("&")), drawn);
    }
    // Retitling keeps the same rules.
    NSMenuItemMBS item;
    item.CreateMenuItem(QStringLiteral("a@b.nl"));
    // setTitle() has to escape just as CreateMenuItem() does: the one "&" is doubled for Qt, and
    // Title() still returns one.
    item.setTitle(QStringLiteral("a&b@c.nl (7)"));
    EXPECT_EQ(item.Title(), QStringLiteral("a&b@c.nl (7)"));
    EXPECT_EQ(item.qaction()->text(), QStringLiteral("a&&b@c.nl (7)"));
}

TEST_F(StatusItemTest, MenuKeepsItemsInOrderAndRaisesTheirAction)
{
    // The braces matter: with round brackets this line would declare a function taking a function,
    // not a menu.
    NSMenuMBS menu{QString()};
    auto a = std::make_shared<CountingItem>();
    a->CreateMenuItem(QStringLiteral("A"));
    auto sep = std::make_shared<CountingItem>();
    sep->CreateSeparator();
    auto b = std::make_shared<CountingItem>();
    b->CreateMenuItem(QStringLiteral("B"));
    menu.addItem(a);
    menu.addItem(sep);
    menu.addItem(b);
    menu.addItem(nullptr);   // ignored

    ASSERT_EQ(menu.count(), 3);
    EXPECT_EQ(menu.item(0), a);
    EXPECT_EQ(menu.item(2), b);
    const QList<QAction*> actions = menu.qmenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0], a->qaction());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2], b->qaction());

    // trigger() raises the signal directly, so the counters can be read on the next line without
    // running the event loop.
    actions[2]->trigger();
    EXPECT_EQ(b->actions, 1);
    EXPECT_EQ(a->actions, 0);
}

// By default QMenu draws neighbouring separators as one, but keeps both in actions(). The count of
// 2 would therefore hold either way; the collapsible flag is what decides the display.
TEST_F(StatusItemTest, TwoSeparatorsInARowAreBothShown)
{
    NSMenuMBS menu;
    for (int i = 0; i < 2; ++i) {
        auto sep = std::make_shared<NSMenuItemMBS>();
        sep->CreateSeparator();
        menu.addItem(sep);
    }
    EXPECT_FALSE(menu.qmenu()->separatorsCollapsible());
    EXPECT_EQ(menu.qmenu()->actions().size(), 2);
}

TEST_F(StatusItemTest, SubmenuItemsEnterTheQtMenuWhenItIsAboutToShow)
{
    NSMenuMBS top;
    auto account = std::make_shared<NSMenuItemMBS>();
    account->CreateMenuItem(QStringLiteral("a@b.nl (3)"));
    top.addItem(account);
    auto sub = std::make_shared<NSMenuMBS>(QString());
    for (int i = 0; i < 3; ++i) {
        auto msg = std::make_shared<NSMenuItemMBS>();
        msg->CreateMenuItem(QStringLiteral("message %1").arg(i));
        sub->addItem(msg);
    }
    account->setSubmenu(sub);
    // Attached, but nothing is put into the Qt menu until it is about to show.
    QMenu* shown = account->qaction()->menu<QMenu*>();
    // The Qt menu is reached through the account's action, not through sub->qmenu(): other tests
    // find the items already present in what qmenu() returns, which would hide the late filling
    // checked here.
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->actions().isEmpty());
    // Stands in for Qt opening the menu. The slots run within the emit, so the actions are there
    // on the next line.
    emit shown->aboutToShow();
    ASSERT_EQ(shown->actions().size(), 3);
    EXPECT_EQ(shown->actions().at(2), sub->item(2)->qaction());
    // An item added later comes at the next showing, in its place.
    auto late = std::make_shared<NSMenuItemMBS>();
    late->CreateMenuItem(QStringLiteral("late"));
    sub->addItem(late);
    // The second showing must add just the new item: 3 + 1 = 4 actions. Adding all items again
    // would give 7.
    emit shown->aboutToShow();
    ASSERT_EQ(shown->actions().size(), 4);
    EXPECT_EQ(shown->actions().at(3), late->qaction());
}

TEST_F(StatusItemTest, SubmenuIsAttachedKeptAliveAndRemoved)
{
    NSMenuMBS top;
    auto account = std::make_shared<NSMenuItemMBS>();
    account->CreateMenuItem(QStringLiteral("a@b.nl (2)"));
    top.addItem(account);

    // Watches the submenu without keeping it alive, so it shows whether the account item holds a
    // reference of its own once sub leaves the block.
    std::weak_ptr<NSMenuMBS> watch;
    {
        auto sub = std::make_shared<NSMenuMBS>(QString());
        auto msg = std::make_shared<CountingItem>();
        msg->CreateMenuItem(QStringLiteral("Hello (Ann)"));
        msg->setTag(10);
        sub->addItem(msg);
        account->setSubmenu(sub);
        watch = sub;
    }
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(account->qaction()->menu<QMenu*>(), watch.lock()->qmenu());
    auto msg = std::static_pointer_cast<CountingItem>(watch.lock()->item(0));
    watch.lock()->qmenu()->actions().at(0)->trigger();
    EXPECT_EQ(msg->actions, 1);
    // The item's reference is dropped first, so that nothing in the test holds on to the submenu's
    // contents. The watch.lock() results above were temporaries and are gone already.
    msg.reset();

    // Releases the last owner: the submenu is destroyed at once and the action no longer points to
    // its QMenu.
    account->setSubmenu(nullptr);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(account->qaction()->menu<QMenu*>(), nullptr);
}

TEST_F(StatusItemTest, AvailabilityComesFromTheTray)
{
    auto tray = installFakeTray(false);
    NSStatusItemMBS none;
    EXPECT_FALSE(none.Available());
    EXPECT_FALSE(tray->visible);

    // The factory and its backends share this state, so the change counts for the next item
    // without installing the tray again.
    tray->available = true;
    NSStatusItemMBS item;
    EXPECT_TRUE(item.Available());
    EXPECT_TRUE(item.CreateMenu());
    item.setHighlightMode(false);
    EXPECT_FALSE(item.HighlightMode());
    // One backend was made for each of the two items.
    EXPECT_EQ(tray->made, 2);
}

TEST_F(StatusItemTest, ShowsItsImageAndMenu)
{
    auto tray = installFakeTray();
    NSStatusItemMBS item;
    EXPECT_FALSE(tray->visible);   // nothing to show yet

    auto image = std::make_shared<NSImageMBS>(solid(Qt::red));
    item.setImage(image);
    // Set after the red image on purpose: the alternate must not replace the icon shown, so the
    // centre pixel below is still red.
    item.setAlternateImage(std::make_shared<NSImageMBS>(solid(Qt::blue)));
    EXPECT_TRUE(tray->visible);
    EXPECT_EQ(item.image(), image);
    ASSERT_FALSE(tray->icon.isNull());
    EXPECT_EQ(tray->icon.pixmap(22, 22).toImage().pixelColor(11, 11), QColor(Qt::red));

    auto menu = std::make_shared<NSMenuMBS>();
    item.setMenu(menu);
    EXPECT_EQ(item.Menu(), menu);
    EXPECT_EQ(tray->menu, menu->qmenu());
}

TEST_F(StatusItemTest, MissingPictureShowsTheBuiltInIcon)
{
    auto tray = installFakeTray();
    NSStatusItemMBS item;
    item.setImage(std::make_shared<NSImageMBS>(QImage(), QImage()));
    item.setMenu(std::make_shared<NSMenuMBS>());
    EXPECT_TRUE(tray->visible);
    ASSERT_FALSE(tray->icon.isNull());
    // ARGB32 gives each pixel a plain alpha value to test. Of the 22 x 22 = 484 pixels more than
    // 50 must be mostly opaque, so an icon that is not null yet fully transparent fails too.
    const QImage shown = tray->icon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            opaque += qAlpha(shown.pixel(x, y)) > 128;
    EXPECT_GT(opaque, 50);   // something is drawn

    // Only a menu, no image at all: the built-in icon too.
    auto tray2 = installFakeTray();
    // Gets the second tray. The earlier item keeps the first one, because its backend holds that
    // state, so what tray2 records comes from this item.
    NSStatusItemMBS bare;
    bare.setMenu(std::make_shared<NSMenuMBS>());
    EXPECT_TRUE(tray2->visible);
    EXPECT_FALSE(tray2->icon.isNull());
}

TEST_F(StatusItemTest, ImageMaskSetsTransparency)
{
    // Mask values run against alpha: 0 is opaque and 255 transparent. Rows 0 to 10 are black, so
    // the pixel at row 5 ends with alpha 255 and the one at row 15 with 0.
    QImage mask(22, 22, QImage::Format_Grayscale8);
    mask.fill(255);                                  // transparent everywhere ...
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 22; ++x)
            mask.setPixel(x, y, qRgb(0, 0, 0));      // ... except the upper half
    NSImageMBS masked(solid(Qt::green), mask);
    EXPECT_EQ(qAlpha(masked.toImage().pixel(5, 5)), 255);
    EXPECT_EQ(qAlpha(masked.toImage().pixel(5, 15)), 0);

    // Without a mask the picture's own alpha of 100 stays as it is.
    NSImageMBS unmasked(solid(QColor(0, 255, 0, 100)));
    EXPECT_EQ(qAlpha(unmasked.toImage().pixel(5, 15)), 100);
    EXPECT_TRUE(NSImageMBS(QImage()).isNull());
    EXPECT_TRUE(NSImageMBS(QImage()).toIcon().isNull());
}

TEST_F(StatusItemTest, TheShownTitlesAreToldEachTimeTheMenuOpens)
{
    QList<QStringList> shown;
    rb::outside().menuShown = [&](const QStringList& titles) { shown << titles; };
    installFakeTray();
    {
        // Item and menu live in this inner block, so the check below also covers their
        // destruction: it must not report another showing. A separator is told as "-".
        NSStatusItemMBS item;
        auto menu = std::make_shared<NSMenuMBS>();
        auto a = std::make_shared<NSMenuItemMBS>();
        a->CreateMenuItem(QStringLiteral("About Lumbrel..."));
        auto sep = std::make_shared<NSMenuItemMBS>();
        sep->CreateSeparator();
        menu->addItem(a);
        menu->addItem(sep);
        item.setMenu(menu);
        emit menu->qmenu()->aboutToShow();
        emit menu->qmenu()->aboutToShow();
    }
    EXPECT_EQ(shown, QList<QStringList>({{"About Lumbrel...", "-"}, {"About Lumbrel...", "-"}}));
}

// No fake tray is installed here, and the fixture has undone those of earlier tests, so the item
// gets the real backend. The platform is read from the environment variable, so the test is
// skipped when that is unset.
TEST_F(StatusItemTest, OffscreenHasNoTray)
{
    // The real backend: the offscreen platform offers no system tray.
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("offscreen"))
        GTEST_SKIP() << "only meaningful on the offscreen platform";
    NSStatusItemMBS item;
    EXPECT_FALSE(item.Available());
}
