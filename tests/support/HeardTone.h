#pragma once
// How long a tone of one frequency sounds in a recording of 16-bit mono samples at 44.1 kHz, in
// seconds. The tone is found in 10 ms stretches in which it is loud and makes most of the sound;
// from one stretch before the first of them to one after the last, every 2 ms whose loudest
// sample reaches a tenth of the loudest there counts. A sound cut short, or with a gap, is heard
// for less than its length.
#include <QList>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace heardtone {

inline double secondsHeard(const QList<qint16>& samples, double frequency)
{
    constexpr int rate = 44100;
    constexpr int window = rate / 100;
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
    qsizetype first = -1, last = -1;
    for (qsizetype start = 0; start + window <= samples.size(); start += window) {
        double s1 = 0, s2 = 0, energy = 0;
        for (int i = 0; i < window; ++i) {
            const double x = samples.at(start + i);
            energy += x * x;
            const double s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        if (std::sqrt(energy / window) < 200)
            continue;
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        if (2 * power / (double(window) * energy) > 0.5) {
            if (first < 0)
                first = start;
            last = start;
        }
    }
    if (first < 0)
        return 0;
    const qsizetype from = std::max<qsizetype>(0, first - window);
    const qsizetype to = std::min<qsizetype>(samples.size(), last + 2 * window);
    int peak = 0;
    for (qsizetype i = from; i < to; ++i)
        peak = std::max(peak, std::abs(int(samples.at(i))));
    constexpr int slot = rate / 500;
    int heard = 0;
    for (qsizetype start = from; start + slot <= to; start += slot) {
        int loudest = 0;
        for (int i = 0; i < slot; ++i)
            loudest = std::max(loudest, std::abs(int(samples.at(start + i))));
        if (loudest * 10 >= peak)
            ++heard;
    }
    return heard * double(slot) / rate;
}

} // namespace heardtone
