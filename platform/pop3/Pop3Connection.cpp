#include "pop3/Pop3Connection.h"

#include "core/Outside.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <utility>
#include <sys/socket.h>

namespace {

// The system's store with the extra authorities (rb::outside().extraTrustedCaFiles), read again
// when their list changes rather than at every connection.
const QList<QSslCertificate>& trustedWithExtras(const QStringList& files)
{
    static QStringList readFor;
    static QList<QSslCertificate> cas;
    if (files != readFor) {
        cas = QSslConfiguration::systemCaCertificates();
        for (const QString& file : files)
            cas += QSslCertificate::fromPath(file, QSsl::Pem);
        readFor = files;
    }
    return cas;
}

constexpr qint64 kReadBufferBytes = 1024 * 1024;

} // namespace

struct SslPop3Connection::Impl {
    // A QSslSocket for a secure connection, a plain QTcpSocket (cheaper to make) otherwise.
    std::unique_ptr<QTcpSocket> socket;
    bool secure = false;
    bool isOpen = false;
    bool done = false;    // closed or failed: nothing more is reported
    QByteArray pending;   // what arrived just before the end, kept for receive()

    // Keeps what the peer sent before it closed, so that a last reply is not lost.
    void keepUnread() { pending += socket->readAll(); }
};

SslPop3Connection::SslPop3Connection() : d(std::make_unique<Impl>()) {}

SslPop3Connection::~SslPop3Connection()
{
    d->done = true;
    if (d->socket)
        d->socket->abort();
}

void SslPop3Connection::open(const QString& host, quint16 port, bool secure)
{
    d->secure = secure;
    if (secure)
        d->socket = std::make_unique<QSslSocket>();
    else
        d->socket = std::make_unique<QTcpSocket>();
    QTcpSocket& s = *d->socket;
    // What Qt takes from the kernel before we read it is bounded too: a server that sends
    // megabytes at once waits in its own buffers, not in ours.
    s.setReadBufferSize(kReadBufferBytes);
    connect(&s, &QTcpSocket::readyRead, this, [this] {
        if (d->isOpen && !d->done)
            emit dataReady();
    });
    connect(&s, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (d->done)
            return;
        d->done = true;
        const bool wasOpen = d->isOpen;
        const QString reason = d->socket->errorString();
        if (wasOpen)
            d->keepUnread();
        d->socket->abort();
        if (wasOpen && !d->pending.isEmpty())
            emit dataReady();
        if (wasOpen)
            emit closed();
        else
            emit failed(reason);
    });
    connect(&s, &QTcpSocket::disconnected, this, [this] {
        if (d->done)
            return;
        d->done = true;
        if (d->isOpen) {
            d->keepUnread();
            if (!d->pending.isEmpty())
                emit dataReady();
            emit closed();
        } else
            emit failed(QStringLiteral("connection closed during set-up"));
    });
    const auto onOpen = [this] {
        if (d->done)
            return;
        d->isOpen = true;
        // Commands are written whole; a command sent ahead must not wait for the peer's
        // acknowledgement of the one before it.
        d->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emit opened();
        if (d->socket->bytesAvailable() > 0)
            emit dataReady();
    };
    if (secure) {
        auto& ssl = static_cast<QSslSocket&>(s);
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setProtocol(QSsl::TlsV1_2OrLater);
        conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
        // Extra authorities are added to the system's, never put in their place.
        if (const QStringList& extra = rb::outside().extraTrustedCaFiles; !extra.isEmpty())
            conf.setCaCertificates(trustedWithExtras(extra));
        ssl.setSslConfiguration(conf);
        // Open once the TLS handshake (with the checks above) has passed.
        connect(&ssl, &QSslSocket::encrypted, this, onOpen);
        ssl.connectToHostEncrypted(host, port);
    } else {
        connect(&s, &QTcpSocket::connected, this, onOpen);
        s.connectToHost(host, port);
    }
}

void SslPop3Connection::send(const QByteArray& bytes)
{
    if (d->done || !d->socket)
        return;
    QTcpSocket& s = *d->socket;
    qsizetype written = 0;
    // A command on a plain connection goes straight to the socket when nothing waits before it,
    // so the socket's write notifier is not switched on and off again for every command.
    const qintptr fd = s.socketDescriptor();
    if (!d->secure && d->isOpen && fd >= 0 && s.bytesToWrite() == 0) {
        const ssize_t n = ::send(int(fd), bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            written = n;
    }
    if (written < bytes.size())
        s.write(bytes.constData() + written, bytes.size() - written);
    // QSslSocket encrypts and sends what it was given at the next turn of the event loop; a
    // batch of commands goes out now, as one record, so that the line stays full.
    if (d->secure && d->isOpen)
        s.flush();
}

QByteArray SslPop3Connection::receive()
{
    QByteArray bytes = std::exchange(d->pending, QByteArray());
    if (d->socket) {
        if (bytes.isEmpty())
            bytes = d->socket->readAll();
        else
            bytes += d->socket->readAll();
    }
    return bytes;
}

void SslPop3Connection::close()
{
    d->done = true;
    if (d->socket)
        d->socket->abort();
}

bool SslPop3Connection::addTrustedCaFile(const QString& path)
{
    if (QSslCertificate::fromPath(path, QSsl::Pem).isEmpty())
        return false;
    rb::outside().extraTrustedCaFiles.append(path);
    return true;
}

void SslPop3Connection::clearTrustedCas()
{
    rb::outside().extraTrustedCaFiles.clear();
}

std::unique_ptr<Pop3Connection> makePop3Connection()
{
    if (const auto& make = rb::outside().makePop3Connection)
        return make();
    return std::make_unique<SslPop3Connection>();
}
