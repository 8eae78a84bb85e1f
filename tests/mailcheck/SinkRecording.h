#pragma once
// Recording what the test's PulseAudio null sink plays, and finding a tone in the recording.
#include "support/TestEnv.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QtEndian>
#include <algorithm>
#include <cmath>

namespace sinktest {

// Records what the test sink plays, as 16-bit mono samples at 44.1 kHz.
class SinkRecorder {
public:
    explicit SinkRecorder(const QString& file) : m_file(file)
    {
        m_process.setStandardOutputFile(file);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("parec"),
                        {QStringLiteral("-d"), *testenv::var("TEST_PULSE_SINK") + QStringLiteral(".monitor"),
                         QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"),
                         QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    }
    ~SinkRecorder()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    bool started() { return m_process.waitForStarted(5000); }
    qint64 bytes() const { return QFileInfo(m_file).size(); }
    QList<qint16> samples() const
    {
        QFile f(m_file);
        const QByteArray raw = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        QList<qint16> out;
        out.reserve(raw.size() / 2);
        for (qsizetype i = 0; i + 1 < raw.size(); i += 2)
            out << qFromLittleEndian<qint16>(raw.constData() + i);
        return out;
    }

private:
    QString m_file;
    QProcess m_process;
};

// The loudest share of a window's energy at one frequency (Goertzel), over 50 ms windows:
// about 1 where a pure tone of that frequency sounds, about 0 elsewhere.
inline double strongestShare(const QList<qint16>& samples, double frequency, double minRms = 500)
{
    constexpr int rate = 44100;
    constexpr int window = rate / 20;
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
    double best = 0;
    for (qsizetype start = 0; start + window <= samples.size(); start += window / 2) {
        double s1 = 0, s2 = 0, energy = 0;
        for (int i = 0; i < window; ++i) {
            const double x = samples.at(start + i);
            energy += x * x;
            const double s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        if (std::sqrt(energy / window) < minRms)
            continue;
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        best = std::max(best, 2 * power / (double(window) * energy));
    }
    return best;
}

} // namespace sinktest
