#include "support/QtPrinters.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

// As GoogleTest prints a std::string: quoted, with unprintable bytes escaped (and non-ASCII text
// shown once more as text).
void PrintTo(const QString& text, std::ostream* os)
{
    *os << ::testing::PrintToString(text.toStdString());
}

void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << ::testing::PrintToString(bytes.toStdString());
}
