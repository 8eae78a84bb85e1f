// Moving, copying and renaming entries of the property-list node. An entry travels with its type
// name and value text exactly as held (a 64-bit integer or a date with an offset is never read
// and written again), and a source is removed only when all of it arrived.
#include "prefstore/plistDict.h"

namespace {

bool isContainer(const QString& typeName)
{
    return typeName == QLatin1String("dict") || typeName == QLatin1String("array");
}

} // namespace

std::shared_ptr<plistDict> plistDict::childNamed(const QString& key) const
{
    const qsizetype at = childPosition(key);
    return at >= 1 ? children[size_t(at)] : nullptr;
}

bool plistDict::holds(const plistDict* node) const
{
    for (const plistDict* p = node; p; p = p->parent)
        if (p == this)
            return true;
    return false;
}

void plistDict::Move(const QString& key, plistDict* destination)
{
    Move(key, destination, true, QString());
}

void plistDict::Copy(const QString& key, plistDict* destination)
{
    Move(key, destination, false, QString());
}

void plistDict::Rename(const QString& oldKey, const QString& newKey)
{
    clearError();
    if (Exists(newKey)) {
        SetError(true, QStringLiteral("Key ") + newKey + QStringLiteral(" already exists."));
        return;
    }
    Move(oldKey, this, true, newKey);
}

void plistDict::Move(const QString& key, plistDict* destination, bool remove, const QString& newName)
{
    clearError();
    if (!destination) {
        SetError(true, QStringLiteral("Destination is nil"));
        return;
    }
    if (!Exists(key)) {
        SetError(true, QStringLiteral("Source does not exist."));
        return;
    }
    const QString target = newName.isEmpty() ? key : newName;
    if (destination == this && !isArray && target == key)
        return;
    if (copyEntry(key, *destination, target) && remove) {
        // The copy of an element in its own array went to the end; the source keeps its number.
        Remove(key);
    }
}

bool plistDict::copyEntry(const QString& key, plistDict& destination, const QString& target)
{
    const QString typeName = types.value(key);
    if (!isContainer(typeName)) {
        const QString text = values.value(key);
        if (destination.isArray) {
            destination.appendScalar(typeName, text);
            return true;
        }
        if (destination.CheckType(target, typeName) == 0)
            return false; // the clash is recorded in the destination's document
        destination.storeScalar(target, typeName, text);
        if (typeName == QLatin1String("boolean"))
            destination.indexOf = -1;
        return true;
    }

    const std::shared_ptr<plistDict> source = childNamed(key);
    if (!source)
        return false;
    // A container copied into itself or below itself would grow while it is read.
    if (source->holds(&destination)) {
        SetError(true, QStringLiteral("Cannot copy ") + key + QStringLiteral(" into itself"));
        return false;
    }

    const bool array = typeName == QLatin1String("array");
    std::shared_ptr<plistDict> node;
    if (destination.isArray) {
        destination.appendContainer(array);
        node = destination.index(destination.indexOf);
    } else {
        const bool existed = destination.Exists(target);
        // Records "... already exists" when the target is taken, as a merge does.
        if (array)
            destination.AddArray(target);
        else
            destination.AddChild(target);
        if (existed) {
            const QString held = destination.types.value(target);
            if (held != typeName) {
                destination.SetError(true, QStringLiteral("Type Mismatch: ") + target + QStringLiteral(" is a ") + held);
                return false;
            }
        }
        node = destination.childNamed(target);
    }
    if (!node)
        return false;

    // The keys as they are now: the walk never meets what the copy adds, and leaves the source's
    // cursor alone.
    const QStringList keys = source->types.keys();
    bool all = true;
    for (const QString& k : keys)
        if (!source->copyEntry(k, *node, k))
            all = false;
    return all;
}
