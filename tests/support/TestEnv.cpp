/*
 * Reads the test services' settings from environment variables and delivers messages by writing
 * straight into the maildir.
 */
#include "support/TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <atomic>

namespace testenv {

std::optional<QString> var(const char* name)
{
    const QString v = qEnvironmentVariable(name);
    if (v.isEmpty())
        return std::nullopt;
    return v;
}

// An unset port gives 0, as does text that is not a number.
int pop3Port() { return var("TEST_POP3_PORT").value_or("0").toInt(); }
int pop3sPort() { return var("TEST_POP3S_PORT").value_or("0").toInt(); }
QString caFile() { return var("TEST_CA").value_or(QString()); }
QString maildir() { return var("TEST_MAILDIR").value_or(QString()); }
QString pop3User() { return var("TEST_POP3_USER").value_or(QString()); }
QString pop3Password() { return var("TEST_POP3_PASSWORD").value_or(QString()); }

QString deliver(const QByteArray& message)
{
    static std::atomic<int> counter{0};
    // The counter separates messages within one process, the UUID those of different processes.
    const QString name = QStringLiteral("%1.M%2P%3.lumbrel-test")
                             .arg(QDateTime::currentSecsSinceEpoch())
                             .arg(counter++)
                             .arg(QUuid::createUuid().toString(QUuid::Id128));
    const QString tmp = maildir() + "/tmp/" + name;
    const QString dst = maildir() + "/new/" + name;
    QFile f(tmp);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(message);
    f.close();
    // Others may read the file, since the mail server can run as another user.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // Renaming the finished file into new keeps the server from seeing a half-written message.
    if (!QFile::rename(tmp, dst))
        return {};
    return dst;
}

// Both paths are fixed at compile time by macros.
QString buildDir() { return QStringLiteral(LUMBREL_BUILD_DIR); }
QString sourceDir() { return QStringLiteral(LUMBREL_SOURCE_DIR); }

} // namespace testenv
