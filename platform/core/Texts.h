#pragma once
// Lookup of the program's localisable texts. A text is found under "<class>.<constant>"; with no
// translation for the key the built-in default comes back unchanged.
#include <QHash>
#include <QString>

namespace rb {

// The framework's System._GetLocalizedString(key, default).
QString GetLocalizedString(const QString& key, const QString& defaultText);

// Replaces the translation catalogue (empty by default: no translations are shipped).
void setTranslations(const QHash<QString, QString>& catalogue);

} // namespace rb
