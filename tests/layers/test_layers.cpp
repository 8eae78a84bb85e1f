// The layers depend one way: every source file includes headers of its own part and of parts
// of lower layers only. Platform core at the bottom; the other platform parts, the records and
// the converter tool above it; then the built-in resources; the preference store and the mail
// checker (neither of which includes the other); the windows; the application on top.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The rank of each part, bottom first; a part is named as the first folder of an include path
// ("core/Outside.h", "mailcheck/PopSocket.h"), or the second after "platform/".
int rankOf(const QString& part)
{
    static const QHash<QString, int> ranks = {
        {"core", 0},
        {"ui", 1}, {"pop3", 1}, {"growl", 1}, {"statusitem", 1}, {"launch", 1}, {"cipher", 1},
        {"records", 1}, {"tools", 1},
        {"resources", 2},
        {"prefstore", 3}, {"mailcheck", 3},
        {"windows", 4},
        {"app", 5},
    };
    return ranks.value(part, -1);
}

QString partOfPath(const QString& relativePath)
{
    const QStringList parts = relativePath.split(QLatin1Char('/'));
    if (parts.size() >= 2 && parts.first() == QLatin1String("platform"))
        return parts.at(1);
    return parts.first();
}

// "<file>: includes <header>" for every include of a part that is not the file's own and not
// of a lower layer, in the given folders of a source tree.
QStringList wrongIncludes(const QString& root, const QStringList& folders)
{
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""),
                                            QRegularExpression::MultilineOption);
    QStringList found;
    const QDir rootDir(root);
    for (const QString& folder : folders) {
        QDirIterator it(rootDir.filePath(folder), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = rootDir.relativeFilePath(path);
            const QString own = partOfPath(relative);
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (auto m = include.globalMatch(text); m.hasNext();) {
                const QString header = m.next().captured(1);
                const QString part = partOfPath(header);
                const int rank = rankOf(part);
                if (!header.contains(QLatin1Char('/')) || rank < 0 || part == own)
                    continue;
                if (rank >= rankOf(own))
                    found << relative + QStringLiteral(": includes ") + header;
            }
        }
    }
    found.sort();
    return found;
}

const QStringList kSourceFolders = {"platform", "records", "tools", "resources", "prefstore",
                                    "mailcheck", "windows", "app"};

void write(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

TEST(Layers, NoPartIncludesAHigherOrSidewaysPart)
{
    const QString root = QStringLiteral(LUMBREL_SOURCE_DIR);
    for (const QString& folder : kSourceFolders)
        ASSERT_TRUE(QDir(root + QLatin1Char('/') + folder).exists()) << qPrintable(folder);
    EXPECT_EQ(wrongIncludes(root, kSourceFolders), QStringList());
}

// The check itself, on a small tree: it must see an include upwards and sideways, and let the
// legal ones pass.
TEST(Layers, TheCheckSeesAWrongInclude)
{
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString r = tree.path() + QLatin1Char('/');
    write(r + "mailcheck/PopSocket.cpp",
          "#include \"mailcheck/PopSocket.h\"\n#include \"core/Date.h\"\n#include \"app/App.h\"\n");
    write(r + "prefstore/Preferences.cpp", "  #  include \"mailcheck/MailHost.h\"\n#include <QFile>\n");
    write(r + "platform/core/Outside.cpp", "#include \"core/Outside.h\"\n#include \"ui/Window.h\"\n");
    write(r + "platform/ui/Window.cpp", "#include \"core/Outside.h\"\n#include \"BuildInfo.h\"\n");
    write(r + "app/App.cpp", "#include \"windows/prefs/PrefWindow.h\"\n#include \"mailcheck/PopSocket.h\"\n");
    EXPECT_EQ(wrongIncludes(tree.path(), kSourceFolders),
              QStringList({"mailcheck/PopSocket.cpp: includes app/App.h",
                           "platform/core/Outside.cpp: includes ui/Window.h",
                           "prefstore/Preferences.cpp: includes mailcheck/MailHost.h"}));
}
