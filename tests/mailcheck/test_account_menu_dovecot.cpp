// The account items of the status menu as start-up builds them, kept current by the real
// account sockets against the test Dovecot (TLS), each account with a mailbox of its own: what
// the tray's menu shows after each check, and the sounds of new messages.
#include "SoundMenuTestKit.h"
#include "platform/statusitem/FakeStatusItemBackend.h"
#include "support/TestEnv.h"

#include "statusitem/NSMenuMBS.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

using namespace mailtest;
using namespace soundmenutest;
using pop3test::DovecotMailbox;

namespace {

class MenuAgainstDovecot : public ::testing::Test {
protected:
    MenuAgainstDovecot() : app(log) {}
    void SetUp() override
    {
        REQUIRE_DOVECOT();
        POP3SecureSocket::clearTrustedCas();
        POP3SecureSocket::addTrustedCaFile(testenv::caFile());
        rb::outside().randomInRange = [](int low, int) { return low; };
        rb::outside().soundOutput = [this] { return std::make_shared<RecordingOutput>(log); };
        tray = installFakeTray();
    }
    void TearDown() override { rb::resetOutside(); }

    Account accountFor(const QString& email, const DovecotMailbox& box, int sound)
    {
        Account a;
        a.Email = email;
        a.MailServer = QStringLiteral("127.0.0.1");
        a.Port = testenv::pop3sPort();
        a.SSL = true;
        a.Gebruikersnaam = box.user();
        a.Wachtwoord = box.password();
        a.Interval = 5;
        a.Geluid = sound;
        return a;
    }
    // Waits until every socket has ended its session.
    bool sessionsEnded()
    {
        return pop3test::waitUntil([this] {
            for (const auto& s : app.POP3Sockets)
                if (s->IsConnected())
                    return false;
            return true;
        }, 20000);
    }
    // What the tray's menu shows: "title" per top-level item ("-" for a separator), followed by
    // "  title" for each item of its submenu.
    QStringList shown() const
    {
        QStringList out;
        if (!tray->menu)
            return out;
        for (QAction* action : tray->menu->actions()) {
            out << (action->isSeparator() ? QStringLiteral("-") : action->text());
            if (QMenu* sub = action->menu()) {
                emit sub->aboutToShow();   // as when it opens: its items are put in then
                for (QAction* item : sub->actions())
                    out << QStringLiteral("  ") + item->text();
            }
        }
        return out;
    }

    Log log;
    RecordingApp app;
    std::shared_ptr<FakeTray> tray;
};

QByteArray message(int n, const QByteArray& from = {})
{
    return pop3test::makeMessage(from.isEmpty() ? "sender" + QByteArray::number(n) + "@example.org" : from,
                                 "subject " + QByteArray::number(n), "body " + QByteArray::number(n) + "\r\n");
}

} // namespace

TEST_F(MenuAgainstDovecot, EachAccountItemShowsItsCountAndItsNewMessages)
{
    const DovecotMailbox ann = DovecotMailbox::create();
    const DovecotMailbox joann = DovecotMailbox::create();
    ASSERT_FALSE(ann.user().isEmpty());
    ASSERT_FALSE(joann.user().isEmpty());
    for (int i = 1; i <= 2; ++i)
        ann.deliver(message(i));
    for (int i = 1; i <= 3; ++i)
        joann.deliver(message(10 + i));
    app.Accounts = {accountFor("ann@x.nl", ann, 4), accountFor("joann@x.nl", joann, 9)};

    // Start-up: the menu, and each socket's first session.
    app.BuildStatusMenu();
    ASSERT_EQ(app.POP3Sockets.size(), 2);
    ASSERT_TRUE(sessionsEnded());
    const QStringList tail = {"-", "Preferences...", "-", "Quit Lumbrel"};
    EXPECT_EQ(shown(), QStringList({"About Lumbrel...", "-", "Check Now", "-",
                                    "ann@x.nl (2)", "  subject 2 (sender2@example.org)",
                                    "joann@x.nl (3)", "  subject 13 (sender13@example.org)",
                                    "  subject 12 (sender12@example.org)"}) + tail);
    EXPECT_EQ(log.of("play"), QStringList());

    // Two new messages for ann, one for joann.
    ann.deliver(message(3, "\"Ann's friend\" <friend@example.org>"));
    ann.deliver(message(4));
    joann.deliver(message(14));
    log.entries.clear();
    app.update(true);
    ASSERT_TRUE(sessionsEnded());
    EXPECT_EQ(shown(), QStringList({"About Lumbrel...", "-", "Check Now", "-",
                                    "ann@x.nl (4)", "  subject 4 (sender4@example.org)",
                                    "  subject 3 (Ann's friend)",
                                    "joann@x.nl (4)", "  subject 14 (sender14@example.org)"}) + tail);
    // Each account's check with new mail played its account's sound, once.
    const QString four = QStringLiteral("play|Geluid04.wav|%1").arg(QFileInfo(testenv::buildDir() + "/Resources/Geluid04.wav").size());
    const QString nine = QStringLiteral("play|Geluid09.wav|%1").arg(QFileInfo(testenv::buildDir() + "/Resources/Geluid09.wav").size());
    QStringList played = log.of("play");
    played.sort();
    EXPECT_EQ(played, QStringList({four, nine}));

    // Everything read elsewhere and deleted: "(0)" and no submenu.
    ASSERT_EQ(ann.remove("body "), 4);
    log.entries.clear();
    app.update(true);
    ASSERT_TRUE(sessionsEnded());
    EXPECT_EQ(shown().mid(4, 2), QStringList({"ann@x.nl (0)", "joann@x.nl (4)"}));
}
