#pragma once
// The byte stream under the POP3 client: a TCP connection, with TLS from the first byte when
// asked. The real one runs on QSslSocket; rb::outside().makePop3Connection may supply another.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class Pop3Connection : public QObject {
    Q_OBJECT
public:
    ~Pop3Connection() override = default;

    // Starts opening; reports opened() (TCP up, and TLS verified when secure) or failed().
    virtual void open(const QString& host, quint16 port, bool secure) = 0;
    virtual void send(const QByteArray& bytes) = 0;
    // Everything received and not yet taken.
    virtual QByteArray receive() = 0;
    // Drops the connection at once, without a word to the peer. Reports nothing afterwards.
    virtual void close() = 0;

signals:
    void opened();
    void dataReady();
    // The open connection was closed by the peer or lost.
    void closed();
    // No connection could be made (name lookup, TCP, TLS handshake or certificate check).
    void failed(const QString& reason);
};

// The real connection: QSslSocket, TLS 1.2 or later, the peer's certificate chain and host name
// checked against the system's trust store plus the extra authorities below. TLS errors are
// never ignored.
class SslPop3Connection : public Pop3Connection {
    Q_OBJECT
public:
    SslPop3Connection();
    ~SslPop3Connection() override;
    void open(const QString& host, quint16 port, bool secure) override;
    void send(const QByteArray& bytes) override;
    QByteArray receive() override;
    void close() override;

    // Certificate authorities trusted besides the system's: rb::outside().extraTrustedCaFiles,
    // which rb::resetOutside() empties (a test adds its server's authority here).
    static bool addTrustedCaFile(const QString& path);
    static void clearTrustedCas();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A new connection from rb::outside().makePop3Connection, or the real one.
std::unique_ptr<Pop3Connection> makePop3Connection();
