#pragma once
// Shared pieces of the preferences window's tests: a stand-in for the program around the window
// (its lists and the preference file), a sound output that writes down what it plays, and the
// dialog that asks for a file, answering as the test says.
#include "prefstore/PreferencesHost.h"
#include "core/Outside.h"
#include "ui/SoundOutput.h"
#include "windows/prefs/PrefWindow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <memory>

namespace prefwindowtest {

// The program around the window: reading gives the "file's" lists, writing keeps what was
// written and answers with the error the test set.
class FakeHost : public PreferencesHost {
public:
    void ReadPreferences() override
    {
        ++reads;
        accounts = fileAccounts;
        alerts = fileAlerts;
    }
    void WritePreferences() override
    {
        ++writes;
        fileAccounts = accounts;
        fileAlerts = alerts;
    }
    QList<Account>& AccountsToEdit() override { return accounts; }
    QList<Alert>& AlertsToEdit() override { return alerts; }
    QString LastWriteError() const override { return writeError; }
    QString LastMovedAside() const override { return movedAside; }

    QList<Account> accounts, fileAccounts;
    QList<Alert> alerts, fileAlerts;
    int reads = 0;
    int writes = 0;
    QString writeError, movedAside;
};

// "Geluid03.wav" for a built-in sound, the full path for any other file; the sounds started so
// that they can be stopped (previews) and those stopped are written down the same way.
class RecordingOutput : public rb::SoundOutput {
public:
    void play(const QString& file, const QByteArray&) override { played << nameOf(file); }
    quint64 playStoppable(const QString& file, const QByteArray& data) override
    {
        play(file, data);
        stoppable << nameOf(file);
        return quint64(stoppable.size());
    }
    void stop(quint64 id) override { stopped << stoppable.value(qsizetype(id) - 1, QStringLiteral("?")); }
    QStringList played, stoppable, stopped;

private:
    static QString nameOf(const QString& file)
    {
        const QString name = QFileInfo(file).fileName();
        return name.startsWith(QLatin1String("Geluid")) ? name : file;
    }
};

// The open-file dialog: each call is written down and answered with `answer` ("" cancels).
struct DialogScript {
    QString answer;
    QStringList asked;   // "<type name>|<extensions>"
};

inline std::shared_ptr<RecordingOutput> recordSounds()
{
    auto output = std::make_shared<RecordingOutput>();
    rb::outside().soundOutput = [output] { return output; };
    return output;
}

inline std::shared_ptr<DialogScript> scriptDialog()
{
    auto script = std::make_shared<DialogScript>();
    rb::outside().openFileDialog = [script](const QString& name, const QStringList& extensions) {
        script->asked << name + QLatin1Char('|') + extensions.join(QLatin1Char(';'));
        return script->answer;
    };
    return script;
}

// Lets the event loop run what is due now (the dialog starts from it).
inline void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Closes an open window and lets it be destroyed.
inline void closeAndDestroy()
{
    if (PrefWindow* w = PrefWindow::openWindow())
        w->Close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
}

} // namespace prefwindowtest
