// A real window on the test X server: saved, moved and restored through a window record, its
// geometry read back from the server.
#include "prefstore/plist.h"
#include "prefstore/plistDict.h"
#include "support/TestEnv.h"
#include "ui/Window.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The content area's place and size as the X server has them.
QRect serverGeometry(const QWidget& w)
{
    // Asks the X server through xwininfo, as the widget's own numbers say only what Qt believes.
    // If the tool fails or needs more than ten seconds, the result is a null rectangle, which
    // equals none of the expected ones.
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(w.winId())});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return QRect();
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    auto field = [&](const char* label) {
        // The sign is optional because a window may lie left of or above the screen's origin.
        const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(label)));
        const auto m = re.match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

TEST(WindowRecordsOnDisplay, SavedMovedAndRestored)
{
    REQUIRE_DISPLAY();
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "runs on the test X server only (LUMBREL_TEST_USE_DISPLAY not set)";
    if (QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
        GTEST_SKIP() << "needs xwininfo";

    QTemporaryDir dir;
    const QString file = dir.filePath("w.plist");
    rb::Window w;
    w.setTitle("Lumbrel venster");
    w.setGeometry(120, 90, 320, 240);
    w.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 5000));
    // The server applies a change some time after the call, so the geometry is polled for up to
    // five seconds.
    EXPECT_EVENTUALLY(serverGeometry(w) == QRect(120, 90, 320, 240), 5000);
    {
        // This document is gone before the file is opened again below, so the restored record can
        // only come from disk.
        plist doc(file);
        doc.root->SetWindow("Main", w);
        doc.Save();
        ASSERT_FALSE(doc.error) << doc.errorMessage.toStdString();
    }

    w.setGeometry(300, 250, 200, 150);
    w.setTitle("elders");
    EXPECT_EVENTUALLY(serverGeometry(w) == QRect(300, 250, 200, 150), 5000);

    plist doc(file);
    doc.root->GetWindow("Main", w);
    EXPECT_EQ(w.Title(), "Lumbrel venster");
    EXPECT_EVENTUALLY(serverGeometry(w) == QRect(120, 90, 320, 240), 5000);
    // Repeats the condition polled above, now with EXPECT_EQ, so that a failure shows both
    // rectangles.
    EXPECT_EQ(serverGeometry(w), QRect(120, 90, 320, 240));
    w.Close();
}

} // namespace
