// TLS checks of the POP3 client against a TLS server inside the test, with certificates made by
// the test environment's CA: the chain alone is not enough, the name must match too.
#include "Pop3TestKit.h"
#include "support/TestEnv.h"

#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pop3test;

namespace {

bool run(const QString& dir, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A server certificate for the given subjectAltName, signed by the test CA.
bool makeCert(const QString& dir, const QString& san)
{
    const QString caDir = QFileInfo(testenv::caFile()).absolutePath();
    QFile ext(dir + "/ext");
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write(("subjectAltName=" + san + "\nextendedKeyUsage=serverAuth\n").toUtf8());
    ext.close();
    const QString serial = QStringLiteral("0x%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    return run(dir, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                     "/CN=test server", "-keyout", "server.key", "-out", "server.csr"})
        && run(dir, {"x509", "-req", "-in", "server.csr", "-CA", testenv::caFile(), "-CAkey", caDir + "/ca.key",
                     "-set_serial", serial, "-days", "2", "-extfile", "ext", "-out", "server.crt"});
}

// Connects a client to a TLS server presenting that certificate; returns the client's log.
QStringList tryServer(const QString& dir)
{
    QFile keyFile(dir + "/server.key");
    keyFile.open(QIODevice::ReadOnly);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(QSslCertificate::fromPath(dir + "/server.crt").value(0));
    conf.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    QSslServer server;
    server.setSslConfiguration(conf);
    QObject::connect(&server, &QSslServer::pendingConnectionAvailable, [&] {
        while (QTcpSocket* s = server.nextPendingConnection())
            s->write("+OK ready\r\n");
    });
    server.listen(QHostAddress::LocalHost, 0);

    RecordingClient c;
    c.setAddress(QStringLiteral("127.0.0.1"));
    c.setPort(server.serverPort());
    c.setSecure(true);
    c.username = "u";
    c.onEstablished = [&] { c.Disconnect(); };
    c.Connect();
    waitUntil([&] { return !c.IsConnected(); }, 10000);
    return c.log;
}

} // namespace

TEST(Pop3Tls, ChainFromATrustedCaButTheWrongNameIsRefused)
{
    REQUIRE_DOVECOT();
    POP3SecureSocket::clearTrustedCas();
    POP3SecureSocket::addTrustedCaFile(testenv::caFile());
    struct Row { QString san; QStringList log; };
    const Row rows[] = {
        {"IP:127.0.0.1", {"established", "disconnected"}},
        {"DNS:wrong.example,IP:127.0.0.2", {"error 103 0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.san.toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(makeCert(dir.path(), row.san));
        EXPECT_EQ(tryServer(dir.path()), row.log);
    }
}
