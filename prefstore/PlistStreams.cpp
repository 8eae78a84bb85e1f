#include "prefstore/PlistStreams.h"

PlistInputStream::PlistInputStream(QByteArray data)
    : data_(std::move(data))
{
}

QString PlistInputStream::ReadLine()
{
    const qsizetype size = data_.size();
    if (pos_ >= size)
        return QString();
    qsizetype end = pos_;
    while (end < size && data_[end] != '\n' && data_[end] != '\r')
        ++end;
    QString line = QString::fromUtf8(data_.constData() + pos_, end - pos_);
    pos_ = end;
    if (pos_ < size) {
        if (data_[pos_] == '\r' && pos_ + 1 < size && data_[pos_ + 1] == '\n')
            pos_ += 2;
        else
            pos_ += 1;
    }
    return line;
}

bool readToRoot(PlistInputStream& stream, QStringList* headers, bool* emptyRoot)
{
    *emptyRoot = false;
    while (!stream.EOF_()) {
        const QString line = stream.ReadLine();
        if (line == QLatin1String("<dict/>")) {
            headers->append(QStringLiteral("<dict>"));
            *emptyRoot = true;
            return true;
        }
        headers->append(line);
        if (line == QLatin1String("<dict>"))
            return true;
    }
    return false;
}
