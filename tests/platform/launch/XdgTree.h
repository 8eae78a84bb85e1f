#pragma once
// A throw-away XDG tree for tests of the default-application look-up: the process's XDG
// variables point into a temporary folder for the fixture's lifetime and are restored after.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QTemporaryDir>
#include <map>

class XdgTree {
public:
    XdgTree()
    {
        for (const char* name : kVars) {
            m_saved[name] = {qEnvironmentVariableIsSet(name), qgetenv(name)};
            qunsetenv(name);
        }
        qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
        qputenv("XDG_CONFIG_DIRS", path("etc-xdg").toUtf8());
        qputenv("XDG_DATA_HOME", path("data").toUtf8());
        qputenv("XDG_DATA_DIRS", (path("share1") + ':' + path("share2")).toUtf8());
    }
    ~XdgTree()
    {
        for (const auto& [name, value] : m_saved) {
            if (value.first)
                qputenv(name, value.second);
            else
                qunsetenv(name);
        }
    }

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    void write(const QString& relative, const QByteArray& text, bool executable = false) const
    {
        const QString p = path(relative);
        QDir().mkpath(QFileInfo(p).path());
        QFile f(p);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
        f.close();
        if (executable)
            f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }

    // A desktop file for an application in <folder>/applications (folder "data" is the user's).
    void app(const QString& folder, const QString& id, const QByteArray& exec, const QByteArray& extra = {}) const
    {
        write(folder + "/applications/" + id,
              "[Desktop Entry]\nType=Application\nName=" + id.toUtf8() + "\nExec=" + exec
                  + "\nMimeType=x-scheme-handler/mailto;\n" + extra);
    }

    // The [Default Applications] entry for mailto in a mimeapps.list.
    void defaults(const QString& relative, const QByteArray& ids) const
    {
        write(relative, "[Default Applications]\nx-scheme-handler/mailto=" + ids + "\n");
    }

private:
    static constexpr const char* kVars[] = {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME",
                                            "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP"};
    QTemporaryDir m_dir;
    std::map<const char*, std::pair<bool, QByteArray>> m_saved;
};
