#pragma once
// A host that records notifications instead of showing them, and an account socket that
// records its sounds, menu steps and TOP replies in the same log.
#include "Pop3TestKit.h"
#include "core/Outside.h"
#include "mailcheck/MailHost.h"
#include "mailcheck/PopSocket.h"
#include "statusitem/NSMenuItemMBS.h"

#include <QStringList>

namespace mailtest {

struct Log {
    QStringList entries;
    // Entries of one kind ("notify", "sound", "top", "menu").
    QStringList of(const QString& kind) const
    {
        QStringList out;
        for (const QString& e : entries)
            if (e.startsWith(kind + QLatin1Char('|')))
                out << e;
        return out;
    }
};

// The sockets' host, with the application's lists as plain fields.
class RecordingHost : public MailHost {
public:
    explicit RecordingHost(Log& log) : m_log(log) {}
    QList<Alert> Alerts;
    QList<std::shared_ptr<NSMenuItemMBS>> NSMenuitem{nullptr};

    QList<Alert> AlertRules() const override { return Alerts; }
    QList<std::shared_ptr<NSMenuItemMBS>> StatusMenuItems() const override { return NSMenuitem; }
    std::shared_ptr<NSMenuItemMBS> NewMessageItem() override { return std::make_shared<NSMenuItemMBS>(); }
    void GrowlNotify(const QString& name, const QString& title, const QString& description, bool sticky) override
    {
        recordNotification(m_log, name, title, description, sticky);
    }

    static void recordNotification(Log& log, const QString& name, const QString& title, const QString& description,
                                   bool sticky)
    {
        log.entries << QStringList({"notify", name, title, description, sticky ? "sticky" : "plain"}).join('|');
    }

private:
    Log& m_log;
};

class TestPopSocket : public PopSocket {
public:
    explicit TestPopSocket(Log& log) : m_log(log) {}
    void setKeyBound(int n) { m_keyBound = n; }
    void Event_TopLinesRetrieved(int n, std::shared_ptr<EmailMessage> m) override
    {
        m_log.entries << QStringLiteral("top|%1").arg(n);
        PopSocket::Event_TopLinesRetrieved(n, m);
    }
    bool disconnectedRaised = false;
    void Event_Disconnected() override
    {
        disconnectedRaised = true;
        PopSocket::Event_Disconnected();
    }

protected:
    void PlaySound(int32_t number, const QString& path) override
    {
        m_log.entries << QStringLiteral("sound|%1|%2").arg(number).arg(path);
    }
    void UpdateMenuCount(int32_t count) override { m_log.entries << QStringLiteral("menu|count %1").arg(count); }
    void UpdateMenuSubmenu() override { m_log.entries << QStringLiteral("menu|submenu %1").arg(Msgs().size()); }

private:
    Log& m_log;
};

// Points a socket at a scripted server: its address, port, user name and password.
inline void pointAt(PopSocket& s, const pop3test::ScriptedServer& server)
{
    s.CNFMailServer = QStringLiteral("127.0.0.1");
    s.CNFPort = server.port();
    s.CNFUsername = server.user;
    s.CNFPassword = server.pass;
}

// Points a socket at a scripted server as account `email`, checking every 300 s, with the given
// reply and idle time limits.
inline void connectTo(PopSocket& s, const pop3test::ScriptedServer& server, const QString& email, int timeoutMs)
{
    pointAt(s, server);
    s.CNFEmail = email;
    s.CNFPeriod = 300;
    POP3SecureSocket::Limits l;
    l.replyTimeoutMs = timeoutMs;
    l.idleTimeoutMs = timeoutMs;
    s.setLimits(l);
}

// Runs one forced check to its end (the connection closed, or no connection made).
inline bool check(PopSocket& s, bool force = true, int ms = 15000)
{
    s.CheckMail(force);
    return pop3test::waitUntil([&] { return !s.IsConnected(); }, ms);
}

// The notification entry for a new message. The notice shows the body without the line ends at
// its end, and an empty body adds no line.
inline QString newMail(const QString& account, const QString& sender, const QString& subject,
                       const QString& body, bool sticky = false)
{
    QString shown = body;
    while (shown.endsWith(QLatin1Char('\n')) || shown.endsWith(QLatin1Char('\r')))
        shown.chop(1);
    const QString text = "Van: " + sender + "\nOnd: " + subject + (shown.isEmpty() ? QString() : "\n" + shown);
    return QStringList({"notify", account, account, text, sticky ? "sticky" : "plain"}).join('|');
}

inline QString countNote(const QString& account, const QString& text)
{
    return QStringList({"notify", "(Algemeen)", account, text, "plain"}).join('|');
}

inline QString errorNote(const QString& text, const QString& account, const QString& server)
{
    return QStringList({"notify", "(Foutmeldingen)", "Server Error",
                        text + "\nAccount: " + account + "\nMailserver: " + server, "sticky"})
        .join('|');
}

} // namespace mailtest
