#pragma once
// The program's version numbers and build date, set by the build (BuildInfo.h). The
// application object has them as its own (App::MajorVersion, App::BuildDate()).
#include "core/Date.h"
#include "BuildInfo.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

struct ProgramVersion {
    static constexpr int MajorVersion = LUMBREL_MAJOR_VERSION;
    static constexpr int MinorVersion = LUMBREL_MINOR_VERSION;
    static constexpr int BugVersion = LUMBREL_BUG_VERSION;
    static constexpr int NonReleaseVersion = LUMBREL_NON_RELEASE_VERSION;
    // A new Date at the build's date (midnight, local time) on every call.
    static rb::Date BuildDate()
    {
        return rb::Date(QDateTime(QDate::fromString(QStringLiteral(LUMBREL_BUILD_DATE), Qt::ISODate), QTime(0, 0)));
    }
};
