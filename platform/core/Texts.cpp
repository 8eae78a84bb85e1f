/*
 * Looks texts up in one process-wide hash that setTranslations replaces as a whole; a key that is
 * present wins even when its text is empty.
 */
#include "core/Texts.h"

namespace rb {

namespace {
QHash<QString, QString>& catalogue()
{
    static QHash<QString, QString> c;
    return c;
}
} // namespace

QString GetLocalizedString(const QString& key, const QString& defaultText)
{
    const auto& c = catalogue();
    const auto it = c.constFind(key);
    return it == c.constEnd() ? defaultText : it.value();
}

void setTranslations(const QHash<QString, QString>& newCatalogue)
{
    catalogue() = newCatalogue;
}

} // namespace rb
