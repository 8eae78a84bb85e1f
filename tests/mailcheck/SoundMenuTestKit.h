#pragma once
// Shared pieces of the sound and account-menu tests: an application object that records
// notifications, an account socket with its real sound and menu steps (only made reachable), a
// sound output that writes what it was asked to play into
// the test's log, and a socket set up against a scripted server.
#include "PopSocketTestKit.h"
#include "app/App.h"

#include "ui/SoundOutput.h"

#include <QFileInfo>

namespace mailtest {

// The real application object (its status menu and menu items), recording its notifications.
class RecordingApp : public App {
public:
    explicit RecordingApp(Log& log) : m_log(log) {}
    void GrowlNotify(const QString& name, const QString& title, const QString& description, bool sticky) override
    {
        RecordingHost::recordNotification(m_log, name, title, description, sticky);
    }

private:
    Log& m_log;
};

} // namespace mailtest

namespace soundmenutest {

class Socket : public PopSocket {
public:
    using PopSocket::items;
    using PopSocket::PlaySound;
};

// "play|<file name>|<bytes>" for a built-in sound, "play|<full path>|<bytes>" for any other.
class RecordingOutput : public rb::SoundOutput {
public:
    explicit RecordingOutput(mailtest::Log& log) : m_log(log) {}
    void play(const QString& file, const QByteArray& data) override
    {
        const QString name = QFileInfo(file).fileName();
        const QString shown = name.startsWith(QLatin1String("Geluid")) ? name : file;
        m_log.entries << QStringLiteral("play|%1|%2").arg(shown).arg(data.size());
    }

private:
    mailtest::Log& m_log;
};

inline void connectTo(PopSocket& s, const pop3test::ScriptedServer& server, const QString& email)
{
    mailtest::connectTo(s, server, email, 5000);
}

// Messages 1 to n, with a subject and sender of their own.
inline QList<QByteArray> numbered(int n, int from = 1)
{
    QList<QByteArray> out;
    for (int i = from; i < from + n; ++i)
        out << pop3test::makeMessage("sender" + QByteArray::number(i) + "@example.org",
                                     "subject " + QByteArray::number(i), "body " + QByteArray::number(i) + "\r\n");
    return out;
}

} // namespace soundmenutest
