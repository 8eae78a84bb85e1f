#include "mailcheck/PopSocket.h"

#include "mailcheck/MailHost.h"
#include "mailcheck/MailTexts.h"
#include "core/Date.h"
#include "core/Random.h"
#include "mailcheck/HeaderDecoding.h"

#include <QCryptographicHash>
#include <limits>

namespace {

constexpr int kTopLines = 20;
const QChar LF(10);

QString withoutQuotes(QString s)
{
    return s.remove(QLatin1Char('"'));
}

} // namespace

PopSocket::PopSocket()
{
    items.append(nullptr);
}

PopSocket::~PopSocket() = default;

int32_t PopSocket::PeriodFromInterval(int32_t minutes)
{
    const qint64 seconds = qint64(minutes) * 60;
    if (seconds < 0)
        return 0;
    if (seconds > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return int32_t(seconds);
}

void PopSocket::Configure(const Account& account)
{
    CNFMailServer = account.MailServer;
    CNFPort = account.Port;
    CNFSSL = account.SSL;
    CNFUsername = account.Gebruikersnaam;
    CNFPassword = account.Wachtwoord;
    CNFEmail = account.Email;
    CNFSticky = account.Sticky;
    CNFPeriod = PeriodFromInterval(account.Interval);
    CNFGeluid = account.Geluid;
    CNFSoundFile = account.SoundFile;
}

void PopSocket::CheckMail(bool force)
{
    if (IsConnected())
        return;
    const double now = rb::Date().TotalSeconds();
    if (!force && !(now - m_LastChecked > double(CNFPeriod)))
        return;
    m_LastChecked = now;
    setAddress(CNFMailServer);
    setSecure(CNFSSL);
    setPort(CNFPort);
    username = CNFUsername;
    password = CNFPassword;
    encryptPassword = false;
    setConnectionType(1);
    m_walkComplete = false;
    Connect();
}

void PopSocket::Event_ConnectionEstablished()
{
    m_walkComplete = false;
    m_Msgs.clear();
    items.clear();
}

void PopSocket::Event_LoginSuccessful()
{
    CountMessages();
    m_Msgs.clear();
    items.clear();
}

void PopSocket::Event_MessageCount(int count)
{
    UpdateMenuCount(count);
    if (count > 0 && count != m_MessageTotal) {
        m_MessageTotal = count;
        RetrieveLines(count, kTopLines);
        return;
    }
    // Nothing to read: an empty mailbox, or the count of the last check.
    m_MessageTotal = count;
    m_walkComplete = true;
    Disconnect();
}

void PopSocket::Event_TopLinesRetrieved(int messageNumber, std::shared_ptr<EmailMessage> message)
{
    if (!message)
        return;
    m_Msgs.append(message);
    const QByteArray key = QCryptographicHash::hash(message->Headers.Source, QCryptographicHash::Md5);
    if (m_seen.contains(key)) {
        m_walkComplete = true;
        Disconnect();
        return;
    }
    m_MsgList.append(key);
    m_seen.insert(key);
    if (!m_FirstTime) {
        // The body is cleaned in the record itself, then the message is announced.
        message->BodyPlainText = CleanBody(message->BodyPlainText);
        Announce(*message);
    }
    if (messageNumber > 1) {
        RetrieveLines(messageNumber - 1, kTopLines);
    } else {
        m_walkComplete = true;
        Disconnect();
    }
}

void PopSocket::Announce(const EmailMessage& message)
{
    const QString& body = message.BodyPlainText;
    // Header text reaches notifications and menus as single lines.
    const QString sender = headerdecoding::BlankControlCharacters(
        GetName(DecodeEmailHeader(withoutQuotes(message.FromAddress))));
    const QString subject = headerdecoding::BlankControlCharacters(DecodeEmailHeader(message.Subject));

    Notify(CNFEmail, CNFEmail, MailTexts::L_From() + sender + LF + MailTexts::L_Subject() + subject + LF + body, CNFSticky);
    PlaySound(CNFGeluid, CNFSoundFile);

    MailHost* host = MailHost::current();
    if (!host)
        return;
    const QList<Alert> alerts = host->AlertRules();
    for (const Alert& rule : alerts) {
        // An empty rule matches nothing; addresses are compared regardless of letter case.
        if (rule.Email.isEmpty() || !message.FromAddress.contains(rule.Email, Qt::CaseInsensitive))
            continue;
        Notify(MailTexts::XAlerts(), CNFEmail, MailTexts::L_From() + sender + LF + MailTexts::L_Subject() + subject, true);
        PlaySound(rule.Geluid, rule.SoundFile);
    }
}

void PopSocket::Event_Disconnected()
{
    if (m_FirstTime) {
        if (m_walkComplete) {
            Notify(MailTexts::L_Algemeen(), CNFEmail,
                   QString::number(m_MessageTotal)
                       + (m_MessageTotal == 1 ? MailTexts::L_MsgOnServer() : MailTexts::L_MsgsOnServer()),
                   false);
            const int shift = CNFPeriod > 0 ? rb::Random().InRange(0, CNFPeriod) : 0;
            m_LastChecked -= shift;
            m_FirstTime = false;
        } else {
            // The mailbox was not learned: the next session walks it again from the top, and
            // the keys of this partial walk must not stop it half-way.
            m_MessageTotal = 0;
            m_MsgList.clear();
            m_seen.clear();
        }
    }
    m_walkComplete = false;
    UpdateMenuSubmenu();
}

void PopSocket::Event_ServerError(int code, const QString& message, int messageNumber)
{
    QString text;
    switch (code) {
    case 1: text = MailTexts::L_Error1(); break;
    case 2: text = MailTexts::L_Error2(); break;
    case 3: text = MailTexts::L_Error3(); break;
    case 4: text = MailTexts::L_Error4(); break;
    case 5: text = MailTexts::L_Error5(); break;
    case 6: text = MailTexts::L_Error6(); break;
    case 103: text = MailTexts::L_Error103(); break;
    default: return;
    }
    Notify(MailTexts::L_Alerts(), MailTexts::L_ServerError(),
           text + LF + QStringLiteral("Account: ") + CNFEmail + LF + QStringLiteral("Mailserver: ") + CNFMailServer,
           true);
}

void PopSocket::Event_ListReceived(const QString&) {}
void PopSocket::Event_ServerCommandReply(const QString&, const QString&) {}
void PopSocket::Event_ServerAvailable() {}
void PopSocket::Event_MessageReceived(int, std::shared_ptr<EmailMessage>) {}

QString PopSocket::CleanBody(const QString& body)
{
    QString s = body;
    qsizetype start = 0;
    while (start < s.size() && (s[start] == QChar(10) || s[start] == QChar(13)))
        ++start;
    s.remove(0, start);
    s.replace(QStringLiteral("\r\r"), QStringLiteral("\r"));
    s.replace(QStringLiteral("\r\n\r\n"), QStringLiteral("\r\n"));
    s.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    return s;
}

QString PopSocket::DecodeEmailHeader(const QString& text) const
{
    return ::DecodeEmailHeader(text);
}

QString PopSocket::GetName(const QString& address) const
{
    return ::GetName(address);
}

void PopSocket::Notify(const QString& name, const QString& title, const QString& description, bool sticky)
{
    if (MailHost* host = MailHost::current())
        host->GrowlNotify(name, title, description, sticky);
}
