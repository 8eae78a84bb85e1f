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

// Declares a localisable text of a class as a static function that looks the text up afresh at
// every call. A constant whose name begins with "_" (not a legal C++ name at class level when
// a capital follows) is spelt with "L" in front: _Error1 becomes L_Error1, with the key
// "App._Error1".
//   LUMBREL_TEXT(App, L_Algemeen, "_Algemeen", "(Algemeen)")
#define LUMBREL_TEXT(Class, Function, Constant, Default)                                   \
    static QString Function()                                                            \
    {                                                                                    \
        return rb::GetLocalizedString(QStringLiteral(#Class "." Constant),               \
                                      QString::fromUtf8(Default));                       \
    }

// Declares a text that goes through the same lookup but whose built-in text is always used,
// whatever the lookup returns: for names the program stores by (the preference file's name and
// keys), where a translation would make it read or overwrite another file or other keys.
#define LUMBREL_FIXED_TEXT(Class, Function, Constant, Default)                             \
    static QString Function()                                                            \
    {                                                                                    \
        const QString builtIn = QString::fromUtf8(Default);                              \
        static_cast<void>(rb::GetLocalizedString(QStringLiteral(#Class "." Constant), builtIn)); \
        return builtIn;                                                                  \
    }
