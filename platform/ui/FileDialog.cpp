#include "ui/FileDialog.h"
#include "core/Outside.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace rb {

QStringList FileType::ExtensionList() const
{
    QStringList list;
    for (const QString& part : Extensions.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString e = part.trimmed();
        if (!e.isEmpty())
            list << e;
    }
    return list;
}

namespace {

QString runDialog(const FileType& filter, QWidget* parent)
{
    QStringList patterns;
    for (const QString& e : filter.ExtensionList())
        patterns << QStringLiteral("*.") + e.toLower() << QStringLiteral("*.") + e.toUpper();
    QString description = filter.Name;
    if (description.endsWith(QLatin1Char('/')))
        description.chop(1);
    // On the heap and watched: the parent window may be closed and destroyed (taking the
    // dialog with it) while the dialog runs its own event loop.
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!patterns.isEmpty())
        dialog->setNameFilter(description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    dialog->setWindowModality(Qt::ApplicationModal);
    // It starts in the user's music folder, else the home folder, not wherever the program was
    // started from.
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    dialog->setDirectory(!music.isEmpty() && QFileInfo(music).isDir() ? music : QDir::homePath());
    const int result = dialog->exec();
    if (!dialog)
        return QString();
    QString chosen;
    if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        chosen = dialog->selectedFiles().constFirst();
    delete dialog.data();
    return chosen;
}

} // namespace

FolderItemPtr GetOpenFolderItem(const FileType& filter, QWidget* parent)
{
    const QString path =
        outside().openFileDialog ? outside().openFileDialog(filter.Name, filter.ExtensionList()) : runDialog(filter, parent);
    if (path.isEmpty())
        return nullptr;
    return GetFolderItem(QFileInfo(path).absoluteFilePath());
}

} // namespace rb
