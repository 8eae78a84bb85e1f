#include "pop3/Pop3Connection.h"

#include "core/Outside.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <utility>
#include <sys/socket.h>

namespace {

// The authorities added to the system's store, and the store with them, read once when they
// are added rather than at every connection.
QList<QSslCertificate>& extraCas()
{
    static QList<QSslCertificate> cas;
    return cas;
}

QList<QSslCertificate>& trustedWithExtras()
{
    static QList<QSslCertificate> cas;
    return cas;
}

} // namespace

struct SslPop3Connection::Impl {
    QSslSocket socket;
    bool secure = false;
    bool isOpen = false;
    bool done = false;    // closed or failed: nothing more is reported
    QByteArray pending;   // what arrived just before the end, kept for receive()

    // Keeps what the peer sent before it closed, so that a last reply is not lost.
    void keepUnread() { pending += socket.readAll(); }
};

SslPop3Connection::SslPop3Connection() : d(std::make_unique<Impl>())
{
    QSslSocket& s = d->socket;
    connect(&s, &QSslSocket::readyRead, this, [this] {
        if (d->isOpen && !d->done)
            emit dataReady();
    });
    connect(&s, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (d->done)
            return;
        d->done = true;
        const bool wasOpen = d->isOpen;
        const QString reason = d->socket.errorString();
        if (wasOpen)
            d->keepUnread();
        d->socket.abort();
        if (wasOpen && !d->pending.isEmpty())
            emit dataReady();
        if (wasOpen)
            emit closed();
        else
            emit failed(reason);
    });
    connect(&s, &QSslSocket::disconnected, this, [this] {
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
}

SslPop3Connection::~SslPop3Connection()
{
    d->done = true;
    d->socket.abort();
}

void SslPop3Connection::open(const QString& host, quint16 port, bool secure)
{
    QSslSocket& s = d->socket;
    d->secure = secure;
    const auto onOpen = [this] {
        if (d->done)
            return;
        d->isOpen = true;
        emit opened();
        if (d->socket.bytesAvailable() > 0)
            emit dataReady();
    };
    if (secure) {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setProtocol(QSsl::TlsV1_2OrLater);
        conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
        // Extra authorities are added to the system's, never put in their place.
        if (!extraCas().isEmpty())
            conf.setCaCertificates(trustedWithExtras());
        s.setSslConfiguration(conf);
        // Open once the TLS handshake (with the checks above) has passed.
        connect(&s, &QSslSocket::encrypted, this, onOpen);
        s.connectToHostEncrypted(host, port);
    } else {
        connect(&s, &QSslSocket::connected, this, onOpen);
        s.connectToHost(host, port);
    }
}

void SslPop3Connection::send(const QByteArray& bytes)
{
    if (d->done)
        return;
    QSslSocket& s = d->socket;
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
}

QByteArray SslPop3Connection::receive()
{
    QByteArray bytes = std::exchange(d->pending, QByteArray());
    bytes += d->socket.readAll();
    return bytes;
}

void SslPop3Connection::close()
{
    d->done = true;
    d->socket.abort();
}

bool SslPop3Connection::addTrustedCaFile(const QString& path)
{
    const auto certs = QSslCertificate::fromPath(path, QSsl::Pem);
    if (certs.isEmpty())
        return false;
    extraCas().append(certs);
    trustedWithExtras() = QSslConfiguration::systemCaCertificates() + extraCas();
    return true;
}

void SslPop3Connection::clearTrustedCas()
{
    extraCas().clear();
    trustedWithExtras().clear();
}

std::unique_ptr<Pop3Connection> makePop3Connection()
{
    if (const auto& make = rb::outside().makePop3Connection)
        return make();
    return std::make_unique<SslPop3Connection>();
}
