#pragma once
// The POP3 connection of one mail account: decides when the account is due (CheckMail), runs
// one session per check (login, count, the top lines of the newest messages down to the first
// one seen before), announces new messages and reports server errors.
#include "records/Account.h"
#include "pop3/POP3SecureSocket.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

class NSMenuItemMBS;

// A seen key: the MD5 digest of a message's header block, its 16 bytes held as they are.
struct SeenKey {
    std::array<uchar, 16> bytes{};
    friend bool operator==(const SeenKey&, const SeenKey&) = default;
};
inline size_t qHash(const SeenKey& key, size_t seed = 0) noexcept
{
    return qHashBits(key.bytes.data(), key.bytes.size(), seed);
}

class PopSocket : public POP3SecureSocket {
    Q_OBJECT
public:
    PopSocket();
    ~PopSocket() override;

    // Configuration, copied from the account once (Configure) before the first check.
    QString CNFMailServer;
    QString CNFUsername;
    QString CNFPassword;      // plain, in memory only; never logged or shown
    QString CNFEmail;
    int32_t CNFPort = 110;
    int32_t CNFPeriod = 5;    // seconds between checks
    bool CNFSticky = false;
    int32_t CNFGeluid = 0;
    QString CNFSoundFile;
    bool CNFSSL = false;

    // Copies the account's settings in the fixed order (interval in minutes to seconds).
    void Configure(const Account& account);
    // Minutes to seconds without overflow, clamped to 0 .. 2^31-1.
    static int32_t PeriodFromInterval(int32_t minutes);

    // Session handlers.
    void Event_Disconnected() override;
    void Event_LoginSuccessful() override;
    void Event_MessageCount(int count) override;
    void Event_ServerError(int code, const QString& message, int messageNumber) override;
    void Event_TopLinesRetrieved(int messageNumber, std::shared_ptr<EmailMessage> message) override;
    void Event_ListReceived(const QString& data) override;
    void Event_ServerCommandReply(const QString& command, const QString& reply) override;
    void Event_ConnectionEstablished() override;
    void Event_ServerAvailable() override;
    void Event_MessageReceived(int messageNumber, std::shared_ptr<EmailMessage> message) override;

    // The poll gate: checks now when forced, else when more than CNFPeriod seconds have passed
    // since the last check started (or when none has yet); never while a session is open. Time is
    // the elapsed clock's (rb::elapsedMilliseconds), which counts suspend and ignores changes
    // to the wall clock.
    void CheckMail(bool force);

    // The start of a body as a notification shows it: leading line ends removed, then one pass
    // each of CR CR to CR, CR LF CR LF to CR LF and LF LF to LF.
    static QString CleanBody(const QString& body);
    // The text without the line ends (CR, LF) at its end.
    static QString WithoutTrailingLineEnds(const QString& body);

    // State, readable for the menu and for tests.
    bool FirstTime() const { return m_FirstTime; }
    int32_t MessageTotal() const { return m_MessageTotal; }
    // When the last check started, in seconds of the elapsed clock.
    double LastChecked() const { return m_LastChecked; }
    void setLastChecked(double seconds)
    {
        m_LastChecked = seconds;
        m_checkedBefore = true;
    }
    const QList<SeenKey>& MsgList() const { return m_MsgList; }
    // The messages read in the current or last session, newest first; at most the first
    // kMaxMenuMessages + 1 of them are kept, without their header blocks.
    const QList<std::shared_ptr<EmailMessage>>& Msgs() const { return m_Msgs; }

    // Bounds of a session, whatever the server says.
    static constexpr int kMaxMessagesPerSession = 200000;   // TOPs read in one session
    static constexpr int kMaxSeenKeys = 2 * kMaxMessagesPerSession; // keys kept, the earliest learned forgotten first
    static constexpr int kMaxMenuMessages = 1000;           // message items in the submenu
    static constexpr int kFetchAheadFrom = 8;               // new messages from which a walk fetches ahead
    static constexpr int kCutLearningLimit = 3;             // cut learning sessions before learning ends
    static constexpr int kMaxRawHeaderChars = 4096;         // From and Subject as kept, before decoding
    static constexpr int kMaxDisplayChars = 256;            // a sender or subject as shown
    static constexpr int kMaxBodyChars = 2000;              // the start of a body as shown
    // Notices of one check, however many messages are new: the newest new messages are
    // announced one by one (with their alert notices) up to kMaxAnnouncedPerCheck messages and
    // kMaxNoticesPerCheck - kReservedNotices notices; the rest are counted in one summary.
    // The reserve is for the summary and a server error.
    static constexpr int kMaxNoticesPerCheck = 25;
    static constexpr int kMaxAnnouncedPerCheck = 10;
    static constexpr int kReservedNotices = 2;
    // A text cut to at most `length` characters (never inside a surrogate pair), with "…" at
    // the end when something was cut.
    static QString CutForDisplay(const QString& text, int length);

protected:
    // Plays a sound number (or the sound file for number 14) (mailcheck/PopSocketSound.cpp).
    virtual void PlaySound(int32_t number, const QString& path);
    // Account menu: the account's items retitled with the count (after every STAT reply)
    // (mailcheck/AccountMenu.cpp).
    virtual void UpdateMenuCount(int32_t count);
    // Account menu: a submenu of the messages read (at the end of every session)
    // (mailcheck/AccountMenu.cpp).
    virtual void UpdateMenuSubmenu();

    // The message items of the submenu built last.
    QList<std::shared_ptr<NSMenuItemMBS>> items;

    // TOP replies one session reads at most (kMaxMessagesPerSession; tests set a smaller bound).
    int m_messageBound = kMaxMessagesPerSession;
    // Seen keys kept at most (kMaxSeenKeys; tests set a smaller bound).
    int m_keyBound = kMaxSeenKeys;

private:
    QString DecodeEmailHeader(const QString& text) const;
    QString GetName(const QString& address) const;
    // Announces a new message, or counts it into the summary when the check's bounds are
    // reached or when countOnly (its header did not come whole, so there is nothing to show).
    void Announce(const EmailMessage& message, bool countOnly);
    void Notify(const QString& name, const QString& title, const QString& description, bool sticky);
    // The summary of the new messages that this session did not announce one by one, if any.
    void PostSummary();
    // Plays a sound unless this check has played it already.
    void PlayCheckSound(int32_t number, const QString& path);
    // The walk reached its end: a message known from before, message 1 or the session's bound.
    void CompleteWalk();
    // The walk goes on with the next older message, or ends after message 1.
    void WalkOn(int messageNumber);

    bool m_FirstTime = true;
    int32_t m_MessageTotal = 0;
    QList<SeenKey> m_MsgList;               // seen keys: MD5 digests of header blocks
    QSet<SeenKey> m_seen;                   // the same keys, for a quick look-up
    QCryptographicHash m_md5{QCryptographicHash::Md5};  // made once, for every key
    double m_LastChecked = 0;
    bool m_checkedBefore = false;           // a check has started since the socket was made
    int m_noticesThisCheck = 0;             // notices posted since the current check started
    int m_announcedThisCheck = 0;           // new messages announced one by one in this check
    int m_summedThisCheck = 0;              // new messages waiting for the session's summary
    bool m_countingRest = false;            // a message did not fit the bounds: the older ones are counted too
    int m_summedAlerts = 0;                 // ... of which matched an alert rule
    QList<std::pair<int32_t, QString>> m_summarySounds;   // their rules' sounds, each once
    QList<std::pair<int32_t, QString>> m_soundsThisCheck; // sounds played in this check
    QList<std::shared_ptr<EmailMessage>> m_Msgs;
    bool m_walkComplete = false;            // this session's walk reached its end
    bool m_walkStarted = false;             // this session's STAT asked for a walk
    int m_sessionCount = 0;                 // this session's STAT count
    int m_readThisSession = 0;              // TOP replies handled in this session
    bool m_topErrorPosted = false;          // a failed TOP was reported in this learning session
    int m_cutLearningSessions = 0;          // learning sessions cut during their walk, in a row
    // Keys of messages announced by walks that were cut before their end: the next walk goes on
    // past them, without announcing them again, down to a message known from before.
    QSet<SeenKey> m_announcedInCutWalks;
    // A later walk was cut before its end and no walk has completed since: the next check walks
    // whatever its count, so that the messages below the cut are reached.
    bool m_cutWalkPending = false;
    // The last walk completed over more than one connection: new mail may stand above the
    // messages it read, with the count unchanged, so the next check walks whatever its count.
    bool m_recheckTop = false;
    // The walk under way is only such a look at the top: the count is the last walk's.
    bool m_lookingAtTop = false;
    // A protocol fault of the server was reported; the next one only after a walk completed in a
    // session without one.
    bool m_faultPosted = false;
    bool m_faultThisSession = false;        // this session met a protocol fault
    // Keys of the messages this session announced or counted, each with the connection of the
    // session it came over (see ConnectionsThisSession).
    QHash<SeenKey, int> m_announcedThisSession;
    quint64 m_submenuGeneration = 0;        // a new one at every submenu built and every connection
};
