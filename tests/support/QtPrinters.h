#pragma once
// How GoogleTest shows Qt's texts in a failure: as quoted text, not as the bytes of the object.
// Every test's sources see these declarations (lumbrel_testsupport puts this header before each
// of them), so that every test program prints a text the same way.
#include <QByteArray>
#include <QString>
#include <iosfwd>

void PrintTo(const QString& text, std::ostream* os);
void PrintTo(const QByteArray& bytes, std::ostream* os);
