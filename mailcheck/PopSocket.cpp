#include "mailcheck/PopSocket.h"

#include "mailcheck/MailHost.h"
#include "mailcheck/MailTexts.h"
#include "core/Outside.h"
#include "core/Random.h"
#include "mailcheck/HeaderDecoding.h"

#include <cstring>
#include <limits>
#include <utility>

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
    // Elapsed time, not the wall clock: setting the clock back or forward neither stops nor
    // hurries the checks, and time spent in suspend counts.
    const double now = double(rb::elapsedMilliseconds()) / 1000.0;
    if (!force && m_checkedBefore && !(now - m_LastChecked > double(CNFPeriod)))
        return;
    m_LastChecked = now;
    m_checkedBefore = true;
    // Every check has its own bounds on notices and sounds. (A summary still waiting, of a
    // session that ended without a close, is posted first.)
    PostSummary();
    m_noticesThisCheck = 0;
    m_announcedThisCheck = 0;
    m_soundsThisCheck.clear();
    // Blanks around the name are no part of it (start-up already skips a blank server).
    setAddress(CNFMailServer.trimmed());
    setSecure(CNFSSL);
    setPort(CNFPort);
    username = CNFUsername;
    password = CNFPassword;
    encryptPassword = false;
    setConnectionType(1);
    m_walkComplete = false;
    // A learning session announces nothing, so its messages' bodies are not even parsed (nor
    // their From and Subject once the menu has all it shows).
    setBodiesWanted(!m_FirstTime);
    setHeaderValuesWanted(true);
    Connect();
}

void PopSocket::Event_ConnectionEstablished()
{
    m_walkComplete = false;
    m_walkStarted = false;
    m_sessionCount = 0;
    m_readThisSession = 0;
    m_topErrorPosted = false;
    m_faultThisSession = false;
    m_announcedThisSession.clear();
    ++m_submenuGeneration;   // items of an earlier submenu, made from now on, are not the socket's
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
    m_sessionCount = count;
    if (count > 0 && (count != m_MessageTotal || m_cutWalkPending || m_recheckTop)) {
        // The new count is kept once the walk has reached its end (CompleteWalk): a walk cut
        // before then is walked again at the next check.
        m_walkStarted = true;
        // Only a look at the top after a walk over more than one connection.
        m_lookingAtTop = count == m_MessageTotal && !m_cutWalkPending;
        // A long walk (learning, or many new messages) fetches ahead when the server allows,
        // down to the newest message known when nothing was deleted (learning: to message 1).
        const bool toTheEnd = m_FirstTime || m_cutWalkPending || m_recheckTop;
        setFetchAhead(m_FirstTime || qint64(count) - m_MessageTotal >= kFetchAheadFrom,
                      toTheEnd ? 1 : m_MessageTotal);
        RetrieveLines(count, kTopLines);
        return;
    }
    // Nothing to read: an empty mailbox, or the count of the last check.
    CompleteWalk();
    Disconnect();
}

void PopSocket::CompleteWalk()
{
    m_MessageTotal = m_sessionCount;
    m_walkComplete = true;
    m_cutWalkPending = false;
    // A walk that needed a new connection read the mailbox over two logins: another client may
    // have deleted and delivered mail in between with the count unchanged, and a message
    // delivered then stands at the top, above what the walk read. The count cannot tell.
    m_recheckTop = ConnectionsThisSession() > 1;
    if (!m_faultThisSession)
        m_faultPosted = false;   // the account works again
    m_announcedInCutWalks.clear();
    m_announcedThisSession.clear();
}

void PopSocket::WalkOn(int messageNumber)
{
    if (messageNumber > 1 && m_readThisSession < m_messageBound) {
        RetrieveLines(messageNumber - 1, kTopLines);
    } else {
        CompleteWalk();
        Disconnect();
    }
}

void PopSocket::Event_TopLinesRetrieved(int messageNumber, std::shared_ptr<EmailMessage> message)
{
    if (!message)
        return;
    ++m_readThisSession;
    m_md5.reset();
    m_md5.addData(message->Headers.Source);
    SeenKey key;
    std::memcpy(key.bytes.data(), m_md5.resultView().data(), key.bytes.size());
    // The record keeps what the menu and the announcement need, not the header block.
    message->Headers.Source = QByteArray();
    // (A copy, so that a long value's memory goes at once.)
    if (message->FromAddress.size() > kMaxRawHeaderChars)
        message->FromAddress = QString(message->FromAddress.constData(), kMaxRawHeaderChars);
    if (message->Subject.size() > kMaxRawHeaderChars)
        message->Subject = QString(message->Subject.constData(), kMaxRawHeaderChars);
    // Read before in this session, over an earlier connection: while a reply was passed over,
    // another client deleted and delivered mail, and the message moved to another number (the
    // count may be the same). The walk is among its own messages again.
    const auto walked = m_announcedThisSession.constFind(key);
    const bool moved = walked != m_announcedThisSession.cend() && walked.value() < ConnectionsThisSession();
    // A reply that stopped inside the header says too little to tell one message from another
    // (two that stop at the same place, right after "+OK", look alike): its key ends no walk and
    // makes no message a known one. Only a walk cut before its end passes over it as the same,
    // and a look at the top with the count unchanged takes it for the message it was (else a
    // newest message that stops so at every try would be counted at every check).
    const bool unknown = !m_FirstTime && HeaderUnfinished() && !m_announcedInCutWalks.contains(key)
        && !m_lookingAtTop;
    if (m_Msgs.size() <= kMaxMenuMessages && (!moved || unknown)) {
        m_Msgs.append(message);
        // Learning keeps nothing else of a message but its key.
        if (m_FirstTime && m_Msgs.size() > kMaxMenuMessages)
            setHeaderValuesWanted(false);
    }
    if (m_seen.contains(key) && !unknown) {
        // Not announced: its record keeps no body (the submenu may hold it for a long while).
        message->BodyPlainText = QString();
        // Learning goes on past keys that a cut learning session learned; a later walk goes on
        // past the messages that a cut walk announced, and past those that it announced itself
        // before they moved. Only a message known before the walk began ends it.
        const bool announcedInCutWalk = m_announcedInCutWalks.contains(key);
        if (!m_FirstTime && !announcedInCutWalk && !moved) {
            // The message the walk stops at counts as learned now (see the bound on keys below):
            // when newer messages were deleted, it stays the top of the mailbox for a while.
            if (m_MsgList.size() >= m_keyBound / 2 && m_MsgList.constLast() != key) {
                m_MsgList.removeOne(key);
                m_MsgList.append(key);
            }
            CompleteWalk();
            Disconnect();
            return;
        }
        // Announced by a cut walk: a new connection its reply needs is no new one for the
        // client's bound (learning has its own: the cut learning sessions). A message that
        // moved within this walk is read again within the bound.
        if (!m_FirstTime && announcedInCutWalk)
            ReadBefore();
        WalkOn(messageNumber);
        return;
    }
    if (m_seen.contains(key))
        m_MsgList.removeOne(key);   // (only a key of an unfinished header comes again)
    m_MsgList.append(key);
    m_seen.insert(key);
    // A server whose messages are all new at every check (or that changes its header blocks)
    // would otherwise add a session's worth of keys at every check for as long as the program
    // runs. The earliest learned keys go first. A walk stops at the newest message known before
    // it: the newest that the last walk learned, or the one that the last walk stopped at (which
    // then counted as learned again). Since then fewer than two sessions' bound of keys have
    // come (a walk cut short is read again by the next), so that message is not forgotten.
    // Only when newer messages are deleted down to one that has not been the top for 400,000
    // keys can a walk meet forgotten keys; it then announces those messages again.
    while (m_MsgList.size() > m_keyBound) {
        const SeenKey oldest = m_MsgList.takeFirst();
        m_seen.remove(oldest);
        m_announcedInCutWalks.remove(oldest);
    }
    if (!m_FirstTime) {
        // The body is cleaned in the record itself, then the message is announced.
        message->BodyPlainText =
            CutForDisplay(WithoutTrailingLineEnds(CleanBody(message->BodyPlainText)), kMaxBodyChars);
        // A reply that stopped before the end of its header shows nothing worth a notice of its
        // own: the message is counted.
        Announce(*message, HeaderUnfinished());
        m_announcedThisSession.insert(key, ConnectionsThisSession());
    }
    WalkOn(messageNumber);
}

QString PopSocket::CutForDisplay(const QString& text, int length)
{
    if (text.size() <= length)
        return text;
    qsizetype keep = length - 1;
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QChar(0x2026);
}

void PopSocket::Announce(const EmailMessage& message, bool countOnly)
{
    MailHost* host = MailHost::current();
    // An empty rule matches nothing; addresses are compared regardless of letter case.
    QList<Alert> matching;
    if (host) {
        const QList<Alert> alerts = host->AlertRules();
        for (const Alert& rule : alerts)
            if (!rule.Email.isEmpty() && message.FromAddress.contains(rule.Email, Qt::CaseInsensitive))
                matching.append(rule);
    }

    // The newest messages of a check are announced one by one, each with its alert notices, as
    // long as the check's bounds allow; from the first message that does not fit on, the rest
    // are counted into the summary posted at the end of the session.
    const int notices = 1 + int(matching.size());
    if (countOnly || m_countingRest || m_announcedThisCheck >= kMaxAnnouncedPerCheck
        || m_noticesThisCheck + notices > kMaxNoticesPerCheck - kReservedNotices) {
        // (A message counted for want of a header leaves the older ones to be announced.)
        if (!countOnly)
            m_countingRest = true;
        ++m_summedThisCheck;
        if (!matching.isEmpty()) {
            ++m_summedAlerts;
            for (const Alert& rule : std::as_const(matching)) {
                const std::pair<int32_t, QString> sound{rule.Geluid, rule.SoundFile};
                if (!m_summarySounds.contains(sound))
                    m_summarySounds.append(sound);
            }
        }
        return;
    }
    ++m_announcedThisCheck;

    const QString& body = message.BodyPlainText;
    // Header text reaches notifications and menus as single lines.
    const QString sender = CutForDisplay(headerdecoding::BlankControlCharacters(
        GetName(DecodeEmailHeader(withoutQuotes(message.FromAddress)))), kMaxDisplayChars);
    const QString subject = CutForDisplay(
        headerdecoding::BlankControlCharacters(DecodeEmailHeader(message.Subject)), kMaxDisplayChars);
    const QString headerLines = MailTexts::L_From() + sender + LF + MailTexts::L_Subject() + subject;

    // No line end after the last line: an empty body adds no line.
    Notify(CNFEmail, CNFEmail, body.isEmpty() ? headerLines : headerLines + LF + body, CNFSticky);
    PlayCheckSound(CNFGeluid, CNFSoundFile);

    for (const Alert& rule : std::as_const(matching)) {
        Notify(MailTexts::XAlerts(), CNFEmail, headerLines, true);
        PlayCheckSound(rule.Geluid, rule.SoundFile);
    }
}

void PopSocket::PostSummary()
{
    if (m_summedThisCheck <= 0)
        return;
    const int count = m_summedThisCheck;
    const int alerted = m_summedAlerts;
    const QList<std::pair<int32_t, QString>> ruleSounds = m_summarySounds;
    m_summedThisCheck = 0;
    m_countingRest = false;
    m_summedAlerts = 0;
    m_summarySounds.clear();

    QString text = QString::number(count) + (count == 1 ? MailTexts::L_MsgMoreNew() : MailTexts::L_MsgsMoreNew());
    if (alerted > 0)
        text += LF + QString::number(alerted) + MailTexts::L_OfWhichAlerts();
    // A message among them that matched an alert rule makes the summary stay, with the rule's
    // sound in place of the account's.
    Notify(CNFEmail, CNFEmail, text, CNFSticky || alerted > 0);
    if (ruleSounds.isEmpty()) {
        PlayCheckSound(CNFGeluid, CNFSoundFile);
    } else {
        for (const auto& [number, path] : ruleSounds)
            PlayCheckSound(number, path);
    }
}

void PopSocket::PlayCheckSound(int32_t number, const QString& path)
{
    // The path only tells the personal sound files apart.
    const std::pair<int32_t, QString> sound{number, number == 14 ? path : QString()};
    if (m_soundsThisCheck.contains(sound))
        return;
    m_soundsThisCheck.append(sound);
    PlaySound(number, path);
}

QString PopSocket::WithoutTrailingLineEnds(const QString& body)
{
    qsizetype end = body.size();
    while (end > 0 && (body.at(end - 1) == QChar(10) || body.at(end - 1) == QChar(13)))
        --end;
    return body.left(end);
}

void PopSocket::Event_Disconnected()
{
    PostSummary();
    if (m_FirstTime) {
        bool learned = m_walkComplete;
        if (!learned && m_walkStarted && ++m_cutLearningSessions >= kCutLearningLimit) {
            // A mailbox whose learning walk is cut every time (a message that cannot be read, a
            // server that drops long sessions) would keep the account silent for good: learning
            // ends with the keys learned so far, and later messages are announced.
            m_MessageTotal = m_sessionCount;
            learned = true;
        }
        if (learned) {
            Notify(MailTexts::L_Algemeen(), CNFEmail,
                   QString::number(m_MessageTotal)
                       + (m_MessageTotal == 1 ? MailTexts::L_MsgOnServer() : MailTexts::L_MsgsOnServer()),
                   false);
            const int shift = CNFPeriod > 0 ? rb::Random().InRange(0, CNFPeriod) : 0;
            m_LastChecked -= shift;
            m_FirstTime = false;
        }
        // Otherwise the next session walks the mailbox again from the top; the keys this walk
        // learned are kept, and that walk goes on past them.
    } else if (!m_walkComplete) {
        // A walk cut before its end: the next one goes on past what this one announced.
        for (auto key = m_announcedThisSession.keyBegin(); key != m_announcedThisSession.keyEnd(); ++key)
            m_announcedInCutWalks.insert(*key);
        if (m_walkStarted)
            m_cutWalkPending = true;
    }
    m_announcedThisSession.clear();
    m_walkComplete = false;
    m_walkStarted = false;
    UpdateMenuSubmenu();
}

void PopSocket::Event_ServerError(int code, const QString& message, int messageNumber)
{
    // Learning skips a message that cannot be read rather than stopping there (reported once
    // per session). A later walk stops at it, as far as it got.
    const bool skip = code == ErrTop && m_FirstTime && m_walkStarted && messageNumber > 0;
    if (code == ErrTop && !skip && m_walkStarted)
        CompleteWalk();
    QString text;
    switch (code) {
    case 1: text = MailTexts::L_Error1(); break;
    case 2: text = MailTexts::L_Error2(); break;
    case 3: text = MailTexts::L_Error3(); break;
    case 4: text = MailTexts::L_Error4(); break;
    case 5: text = MailTexts::L_Error5(); break;
    case 6: text = MailTexts::L_Error6(); break;
    case 103: text = MailTexts::L_Error103(); break;
    case ErrTooLarge: text = MailTexts::L_Error104(); break;
    case ErrNoLineEnd: text = MailTexts::L_Error105(); break;
    case ErrTimeout: text = MailTexts::L_Error106(); break;
    default: return;
    }
    if (code == ErrTooLarge || code == ErrNoLineEnd || code == ErrTimeout) {
        // A server that breaks the protocol does so at every check: said once, and again only
        // after the account has worked in between (a walk completed without a fault).
        m_faultThisSession = true;
        if (m_faultPosted)
            return;
        m_faultPosted = true;
    }
    if (!skip || !m_topErrorPosted)
        Notify(MailTexts::L_Alerts(), MailTexts::L_ServerError(),
               text + LF + QStringLiteral("Account: ") + CNFEmail + LF + QStringLiteral("Mailserver: ") + CNFMailServer,
               true);
    if (skip) {
        m_topErrorPosted = true;
        ++m_readThisSession;
        WalkOn(messageNumber);
    }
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
    ++m_noticesThisCheck;
    if (MailHost* host = MailHost::current())
        host->GrowlNotify(name, title, description, sticky);
}
