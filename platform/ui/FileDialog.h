#pragma once
// The framework's file type and its open-file dialog. A FileType names a kind of file and the
// file name extensions that belong to it ("mp3;wav;mov;aac"); GetOpenFolderItem asks the user,
// in a modal dialog, for an existing file of that type and gives it, or null when the user
// cancels. The dialog starts in the user's music folder (else the home folder), takes the
// keyboard focus, and a path typed into its name field is taken as it is. Tests put their own dialog in rb::outside().openFileDialog.
#include "core/FolderItem.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace rb {

struct FileType {
    QString Name;
    QString MacType;
    QString Extensions;   // separated by ";", without dots

    QStringList ExtensionList() const;
};

// parent: the window the dialog belongs to (centred on it); may be null. The parent may be
// closed and destroyed while the dialog is open; the dialog then ends as cancelled.
FolderItemPtr GetOpenFolderItem(const FileType& filter, QWidget* parent = nullptr);

} // namespace rb
