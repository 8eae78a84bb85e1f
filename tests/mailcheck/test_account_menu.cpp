// The account's item in the status menu as its socket keeps it during real sessions against a
// scripted server: the count in the title, the submenu of new messages, which items belong to
// which account, how long menus and items live, and what a click on a message item does.
#include "SoundMenuTestKit.h"
#include "platform/launch/XdgTree.h"
#include "support/TestEnv.h"

#include "app/MyCocoaMenuItemMBS.h"
#include "mailcheck/AccountMenu.h"
#include "statusitem/NSMenuMBS.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

using namespace mailtest;
using namespace soundmenutest;

namespace {

using ItemPtr = std::shared_ptr<NSMenuItemMBS>;

class AccountMenuTest : public ::testing::Test {
protected:
    AccountMenuTest() : app(log)
    {
        rb::outside().soundOutput = [this] { return std::make_shared<RecordingOutput>(log); };
        rb::outside().launch = [this](const QString& program, const QStringList& arguments) {
            log.entries << QStringLiteral("launch|") + (QStringList{program} + arguments).join(u' ');
            return true;
        };
        app.NSMenuitem = {nullptr};
        add(normal(App::MnuAbout(), TagAbout));
        add(separator());
        add(normal(App::MnuCheckNow(), TagCheckNow));
        add(separator());
    }
    void TearDown() override { rb::resetOutside(); }

    static ItemPtr normal(const QString& title, int tag)
    {
        auto item = std::make_shared<MyCocoaMenuItemMBS>();
        item->CreateMenuItem(title, QString());
        item->setEnabled(true);
        item->setTag(tag);
        return item;
    }
    static ItemPtr separator()
    {
        auto item = std::make_shared<MyCocoaMenuItemMBS>();
        item->CreateSeparator();
        return item;
    }
    ItemPtr add(ItemPtr item)
    {
        app.NSMenuitem.append(item);
        return item;
    }
    // Ends the menu the way start-up does.
    void addFixedTail()
    {
        add(separator());
        add(normal(App::MnuPreferences(), TagPreferences));
        add(separator());
        add(normal(App::MnuQuit(), TagQuit));
    }
    // The account "a@b.nl": its item, then the menu's fixed end, and its socket pointed at the
    // scripted server.
    ItemPtr addAccount(Socket& sock, const pop3test::ScriptedServer& server)
    {
        const ItemPtr item = add(normal("a@b.nl", TagFirstAccount));
        addFixedTail();
        connectTo(sock, server, "a@b.nl");
        return item;
    }
    QStringList titles() const
    {
        QStringList out;
        for (qsizetype i = 1; i < app.NSMenuitem.size(); ++i)
            out << (app.NSMenuitem[i]->isSeparator() ? QStringLiteral("-") : app.NSMenuitem[i]->Title());
        return out;
    }
    // "title|tag" of every item of a submenu; the menu must be what the item's action shows.
    static QStringList describe(const ItemPtr& accountItem)
    {
        const auto menu = accountItem->Submenu();
        EXPECT_EQ(accountItem->qaction()->menu(), menu ? menu->qmenu() : nullptr);
        QStringList out;
        if (!menu)
            return out;
        EXPECT_EQ(menu->qmenu()->actions().size(), menu->count());
        for (int i = 0; i < menu->count(); ++i) {
            EXPECT_EQ(menu->qmenu()->actions().at(i), menu->item(i)->qaction());
            EXPECT_TRUE(menu->item(i)->Enabled());
            out << QStringLiteral("%1|%2").arg(menu->item(i)->Title()).arg(menu->item(i)->tag());
        }
        return out;
    }

    Log log;
    RecordingApp app;
};

} // namespace

TEST(AccountTitle, BelongsToTheAddressAloneOrWithACount)
{
    const struct {
        const char* title;
        const char* email;
        bool match;
    } cases[] = {
        {"ann@x.nl", "ann@x.nl", true},
        {"ann@x.nl (0)", "ann@x.nl", true},
        {"ann@x.nl (1234)", "ann@x.nl", true},
        {"joann@x.nl", "ann@x.nl", false},
        {"joann@x.nl (3)", "ann@x.nl", false},
        {"ann@x.nl.evil", "ann@x.nl", false},
        {"ann@x.nl(3)", "ann@x.nl", false},
        {"ANN@X.NL", "ann@x.nl", false},
        {"ann@x.n", "ann@x.nl", false},
        {"", "ann@x.nl", false},
        {"About Lumbrel...", "", false},
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(accountmenu::IsAccountTitle(QString::fromUtf8(c.title), QString::fromUtf8(c.email)), c.match)
            << c.title << " / " << c.email;
}

TEST_F(AccountMenuTest, SubmenuItemsAreMadeWhenTheSubmenuIsAboutToShow)
{
    pop3test::ScriptedServer server;
    Socket sock;
    const ItemPtr item = addAccount(sock, server);
    server.messages = numbered(5);
    ASSERT_TRUE(check(sock));
    // Attached, but no item made yet.
    QMenu* shown = item->qaction()->menu<QMenu*>();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(sock.items.isEmpty());
    EXPECT_TRUE(shown->actions().isEmpty());
    emit shown->aboutToShow();
    ASSERT_EQ(shown->actions().size(), 4);
    EXPECT_EQ(shown->actions().at(0)->text(), "subject 5 (sender5@example.org)");
    ASSERT_EQ(sock.items.size(), 4);
    EXPECT_EQ(sock.items[3]->tag(), TagFirstMessage + 3);

    // New mail makes a new submenu; opened only after the next connection, its items are its
    // own and not the socket's (which holds none from a connection on).
    server.messages << numbered(2, 6);
    ASSERT_TRUE(check(sock));
    server.messages.clear();
    server.messages << numbered(7);   // the same count: nothing read, the submenu stays
    ASSERT_TRUE(check(sock));
    QMenu* second = item->qaction()->menu<QMenu*>();
    ASSERT_NE(second, nullptr);
    emit second->aboutToShow();
    EXPECT_EQ(second->actions().size(), 2);
    EXPECT_TRUE(sock.items.isEmpty());
}

TEST_F(AccountMenuTest, CountInTheTitleAndASubmenuOfTheNewMessages)
{
    pop3test::ScriptedServer server;
    Socket sock;
    const ItemPtr item = addAccount(sock, server);

    // First session: every message is read; all but message 1 are listed.
    server.messages = numbered(5);
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(titles(), (QStringList{"About Lumbrel...", "-", "Check Now", "-", "a@b.nl (5)", "-", "Preferences...",
                                     "-", "Quit Lumbrel"}));
    EXPECT_EQ(describe(item), (QStringList{"subject 5 (sender5@example.org)|10", "subject 4 (sender4@example.org)|11",
                                           "subject 3 (sender3@example.org)|12", "subject 2 (sender2@example.org)|13"}));
    const std::weak_ptr<NSMenuMBS> firstMenu = item->Submenu();
    const std::weak_ptr<NSMenuItemMBS> firstItem = item->Submenu()->item(0);

    // Messages 6 and 7 are new: the walk reads 7, 6 and 5; the submenu lists 7 and 6, decoded.
    server.messages << pop3test::makeMessage("\"Jan \\\"JJ\\\" Jansen\" <jan@x.nl>",
                                             "=?UTF-8?Q?caf=C3=A9?= <b>\"quoted\"</b>", "six\r\n");
    server.messages << pop3test::makeMessage("=?ISO-8859-1?Q?Ren=E9?= <rene@x.nl>",
                                             "=?UTF-8?B?bGluZQpicmVhaw==?=", "seven\r\n");
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(server.commands.mid(server.commands.size() - 3), (QList<QByteArray>{"TOP 7 20", "TOP 6 20", "TOP 5 20"}));
    EXPECT_EQ(item->Title(), "a@b.nl (7)");
    EXPECT_EQ(describe(item), (QStringList{QString::fromUtf8("line break (Ren\xc3\xa9)|10"),
                                           QString::fromUtf8("caf\xc3\xa9 <b>quoted</b> (Jan \\JJ\\ Jansen)|11")}));
    ASSERT_EQ(sock.items.size(), 2);
    EXPECT_EQ(sock.items[0], item->Submenu()->item(0));
    EXPECT_EQ(sock.items[1], item->Submenu()->item(1));
    // The replaced submenu went with its items.
    EXPECT_TRUE(firstMenu.expired());
    EXPECT_TRUE(firstItem.expired());

    // The same count: nothing read, the submenu stays, and it keeps its items alive although the
    // socket let go of them at the new connection.
    const std::weak_ptr<NSMenuMBS> secondMenu = item->Submenu();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(item->Title(), "a@b.nl (7)");
    EXPECT_EQ(item->Submenu(), secondMenu.lock());
    EXPECT_TRUE(sock.items.isEmpty());
    EXPECT_EQ(describe(item).size(), 2);

    // An empty mailbox: "(0)" and no submenu; the menu and its items are released.
    const std::weak_ptr<NSMenuItemMBS> secondItem = item->Submenu()->item(0);
    server.messages.clear();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(item->Title(), "a@b.nl (0)");
    EXPECT_EQ(item->Submenu(), nullptr);
    EXPECT_EQ(describe(item), QStringList());
    EXPECT_TRUE(secondMenu.expired());
    EXPECT_TRUE(secondItem.expired());
    // The fixed items never changed.
    EXPECT_EQ(titles(), (QStringList{"About Lumbrel...", "-", "Check Now", "-", "a@b.nl (0)", "-", "Preferences...",
                                     "-", "Quit Lumbrel"}));
}

TEST_F(AccountMenuTest, TheMessageThatEndsTheWalkIsLeftOut)
{
    pop3test::ScriptedServer server;
    Socket sock;
    const ItemPtr item = addAccount(sock, server);
    ASSERT_TRUE(check(sock));   // an empty mailbox learned
    EXPECT_EQ(item->Title(), "a@b.nl (0)");

    // Two new messages: the walk reads 2 and 1; message 1 ended it and is not listed.
    server.messages = numbered(2);
    log.entries.clear();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(item->Title(), "a@b.nl (2)");
    EXPECT_EQ(describe(item), QStringList{"subject 2 (sender2@example.org)|10"});
    EXPECT_EQ(log.of("notify").size(), 2) << "both were announced";

    // One message read (the count dropped, the newest was seen): title only, submenu kept.
    const auto shown = item->Submenu();
    server.messages.removeFirst();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(item->Title(), "a@b.nl (1)");
    EXPECT_EQ(item->Submenu(), shown);

    // A single new message in an empty mailbox: announced, counted, no submenu made.
    server.messages.clear();
    ASSERT_TRUE(check(sock));
    ASSERT_EQ(item->Submenu(), nullptr);
    server.messages = numbered(1, 9);
    log.entries.clear();
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(item->Title(), "a@b.nl (1)");
    EXPECT_EQ(item->Submenu(), nullptr);
    EXPECT_EQ(log.of("notify").size(), 1);
}

TEST_F(AccountMenuTest, AnAddressInsideAnotherKeepsToItsOwnItem)
{
    const ItemPtr ann = add(normal("ann@x.nl", TagFirstAccount));
    const ItemPtr joann = add(normal("joann@x.nl", TagFirstAccount + 1));
    const ItemPtr nameless = add(normal("", TagFirstAccount + 2));
    addFixedTail();
    pop3test::ScriptedServer annServer, joannServer, namelessServer;
    Socket annSock, joannSock, namelessSock;
    connectTo(annSock, annServer, "ann@x.nl");
    connectTo(joannSock, joannServer, "joann@x.nl");
    connectTo(namelessSock, namelessServer, "");
    annServer.messages = numbered(3);
    joannServer.messages = numbered(4, 20);
    namelessServer.messages = numbered(6, 40);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(check(annSock));
        EXPECT_EQ(joann->Title(), round == 0 ? "joann@x.nl" : "joann@x.nl (4)");
        EXPECT_EQ(describe(joann).size(), round == 0 ? 0 : 3);
        ASSERT_TRUE(check(joannSock));
        ASSERT_TRUE(check(namelessSock));   // an account without an address has no item
        EXPECT_EQ(titles(), (QStringList{"About Lumbrel...", "-", "Check Now", "-", "ann@x.nl (3)", "joann@x.nl (4)",
                                         "", "-", "Preferences...", "-", "Quit Lumbrel"}));
        EXPECT_EQ(describe(ann).size(), 2);
        EXPECT_EQ(describe(joann).size(), 3);
        EXPECT_TRUE(describe(joann).first().startsWith("subject 23 ("));
        EXPECT_EQ(nameless->Submenu(), nullptr);
    }
    // New mail for ann alone: joann's item keeps its count and submenu.
    const auto joannMenu = joann->Submenu();
    annServer.messages << numbered(2, 100);
    ASSERT_TRUE(check(annSock));
    ASSERT_TRUE(check(joannSock));
    EXPECT_EQ(ann->Title(), "ann@x.nl (5)");
    EXPECT_EQ(describe(ann), (QStringList{"subject 101 (sender101@example.org)|10",
                                          "subject 100 (sender100@example.org)|11"}));
    EXPECT_EQ(joann->Title(), "joann@x.nl (4)");
    EXPECT_EQ(joann->Submenu(), joannMenu);
}

TEST_F(AccountMenuTest, EveryItemOfTheAccountGetsTheSameSubmenu)
{
    const ItemPtr first = add(normal("a@b.nl", TagFirstAccount));
    const ItemPtr second = add(normal("a@b.nl (12)", TagFirstAccount + 1));
    addFixedTail();
    pop3test::ScriptedServer server;
    Socket sock;
    connectTo(sock, server, "a@b.nl");
    server.messages = numbered(3);
    ASSERT_TRUE(check(sock));
    EXPECT_EQ(first->Title(), "a@b.nl (3)");
    EXPECT_EQ(second->Title(), "a@b.nl (3)");
    ASSERT_NE(first->Submenu(), nullptr);
    EXPECT_EQ(first->Submenu(), second->Submenu());
    EXPECT_EQ(describe(second).size(), 2);
}

TEST_F(AccountMenuTest, AMessageItemOpensTheMailApplicationForAsLongAsItIsShown)
{
    XdgTree tree;
    tree.app("data", "fake-mail.desktop", "/opt/fake-mail/bin/mail %u");
    tree.defaults("config/mimeapps.list", "fake-mail.desktop");
    pop3test::ScriptedServer server;
    Socket sock;
    const ItemPtr item = addAccount(sock, server);
    server.messages = numbered(3);
    ASSERT_TRUE(check(sock));
    ASSERT_NE(item->Submenu(), nullptr);

    log.entries.clear();
    item->Submenu()->qmenu()->actions().at(1)->trigger();   // as the user chooses it
    EXPECT_EQ(log.entries, QStringList{"launch|/opt/fake-mail/bin/mail"});

    // After the next connection the socket holds no items; the submenu still shown does.
    ASSERT_TRUE(check(sock));
    ASSERT_TRUE(sock.items.isEmpty());
    log.entries.clear();
    item->Submenu()->qmenu()->actions().at(0)->trigger();
    EXPECT_EQ(log.entries, QStringList{"launch|/opt/fake-mail/bin/mail"});
}

// A check that ends while the user has the account's submenu open: the submenu on screen is
// replaced, then removed, and the menu goes on working.
TEST_F(AccountMenuTest, ASubmenuOpenOnScreenIsReplacedAndRemoved)
{
    const ItemPtr item = add(normal("a@b.nl", TagFirstAccount));
    addFixedTail();
    NSMenuMBS top;
    for (qsizetype i = 1; i < app.NSMenuitem.size(); ++i)
        top.addItem(app.NSMenuitem[i]);
    pop3test::ScriptedServer server;
    Socket sock;
    connectTo(sock, server, "a@b.nl");
    server.messages = numbered(3);
    ASSERT_TRUE(check(sock));
    ASSERT_NE(item->Submenu(), nullptr);

    top.qmenu()->popup(QPoint(20, 20));
    ASSERT_EVENTUALLY(top.qmenu()->isVisible(), 5000);
    top.qmenu()->setActiveAction(item->qaction());
    QTest::keyClick(top.qmenu(), Qt::Key_Right);
    QPointer<QMenu> open = item->Submenu()->qmenu();
    ASSERT_EVENTUALLY(open && open->isVisible(), 5000);

    server.messages << numbered(2, 50);
    ASSERT_TRUE(check(sock));
    EXPECT_TRUE(open.isNull()) << "the replaced submenu is gone";
    EXPECT_EQ(describe(item), (QStringList{"subject 51 (sender51@example.org)|10", "subject 50 (sender50@example.org)|11"}));
    QCoreApplication::processEvents();
    QTest::keyClick(top.qmenu(), Qt::Key_Right);
    open = item->Submenu()->qmenu();
    ASSERT_EVENTUALLY(open && open->isVisible(), 5000);

    server.messages.clear();
    ASSERT_TRUE(check(sock));
    EXPECT_TRUE(open.isNull());
    EXPECT_EQ(item->Title(), "a@b.nl (0)");
    QCoreApplication::processEvents();
    EXPECT_TRUE(top.qmenu()->isVisible());
    top.qmenu()->hide();
}
