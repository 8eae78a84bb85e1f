// Moving, copying and renaming entries of the property-list node. An entry travels with its type
// name and value text exactly as held (a 64-bit integer or a date with an offset is never read
// and written again), and a source is removed only when all of it arrived.
#include "prefstore/plistDict.h"
#include "prefstore/plist.h"

#include <algorithm>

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

bool plistDict::mergeReaches(const plistDict& source, const QString& typeName, const plistDict& destination,
                             const QString& target)
{
    // A fresh element of an array, a new container or a clash: nothing that exists is merged into.
    if (destination.isArray || destination.types.value(target) != typeName)
        return false;
    const plistDict* top = destination.childNamed(target).get();
    if (!top)
        return false;
    if (top == &source)
        return true;
    if (!top->holds(&source))
        return false;
    // The merge walks the source and the target side by side, key by key; it meets the source
    // itself only by following, inside the source, the names that lead from the target down to it.
    QStringList names;
    for (const plistDict* p = &source; p && p != top; p = p->parent)
        names.append(p->name);
    std::reverse(names.begin(), names.end());
    const plistDict* from = &source;
    const plistDict* into = top;
    for (const QString& n : names) {
        if (into->isArray) // elements are appended, as new nodes
            return false;
        const QString t = from->types.value(n);
        if (!isContainer(t) || into->types.value(n) != t)
            return false;
        const plistDict* nextFrom = from->childNamed(n).get();
        const plistDict* nextInto = into->childNamed(n).get();
        if (!nextFrom || !nextInto)
            return false;
        from = nextFrom;
        into = nextInto;
    }
    return into == &source;
}

bool plistDict::copyScalar(const QString& key, plistDict& destination, const QString& target, QString* failure) const
{
    const QString typeName = types.value(key);
    const QString text = values.value(key);
    if (destination.isArray) {
        destination.appendScalar(typeName, text);
        return true;
    }
    if (destination.CheckType(target, typeName) == 0) {
        // The clash is recorded in the destination's document.
        *failure = QStringLiteral("Type Mismatch: ") + target + QStringLiteral(" is a ") + destination.types.value(target);
        return false;
    }
    destination.storeScalar(target, typeName, text);
    if (typeName == QLatin1String("boolean"))
        destination.indexOf = -1;
    return true;
}

plistDict* plistDict::containerTarget(const QString& target, const QString& typeName, QString* failure)
{
    const bool array = typeName == QLatin1String("array");
    if (isArray) {
        appendContainer(array);
        return index(indexOf).get();
    }
    const bool existed = Exists(target);
    // Records "... already exists" when the target is taken, as a merge does.
    if (array)
        AddArray(target);
    else
        AddChild(target);
    if (existed) {
        const QString held = types.value(target);
        if (held != typeName) {
            *failure = QStringLiteral("Type Mismatch: ") + target + QStringLiteral(" is a ") + held;
            SetError(true, *failure);
            return nullptr;
        }
    }
    return childNamed(target).get();
}

bool plistDict::copyEntry(const QString& key, plistDict& destination, const QString& target)
{
    const QString refusal = QStringLiteral("Cannot copy ") + key + QStringLiteral(" into itself");
    const std::shared_ptr<plistDict> source = isContainer(types.value(key)) ? childNamed(key) : nullptr;
    if (isContainer(types.value(key))) {
        if (!source)
            return false;
        // A container copied into itself, below itself, or into a container that the merge
        // would follow down into the source, would change while it is read.
        if (source->holds(&destination) || mergeReaches(*source, types.value(key), destination, target)) {
            SetError(true, refusal);
            return false;
        }
    }

    // Depth first, in key order, without recursion: each step is one entry of a source node and
    // the node it goes into. Only the destination's side grows; the source is only read, and
    // each source node's keys are taken once, as they are when the walk reaches it.
    struct Step {
        const plistDict* from;
        QString key;
        plistDict* into;
        QString target;
    };
    std::vector<Step> todo{{this, key, &destination, target}};
    bool all = true;
    QString failure; // the first thing that did not arrive
    auto failed = [&](const QString& why) {
        all = false;
        if (failure.isEmpty())
            failure = why;
    };
    while (!todo.empty()) {
        const Step step = std::move(todo.back());
        todo.pop_back();
        const QString typeName = step.from->types.value(step.key);
        QString why;
        if (!isContainer(typeName)) {
            if (!step.from->copyScalar(step.key, *step.into, step.target, &why))
                failed(why);
            continue;
        }
        const plistDict* from = step.from->childNamed(step.key).get();
        if (!from) {
            all = false;
            continue;
        }
        plistDict* node = step.into->containerTarget(step.target, typeName, &why);
        if (!node) {
            failed(why);
            continue;
        }
        if (node == source.get()) { // never reached: mergeReaches refused it before the walk
            failed(refusal);
            continue;
        }
        const QStringList keys = from->types.keys();
        for (auto k = keys.crbegin(); k != keys.crend(); ++k)
            todo.push_back({from, *k, node, *k});
    }

    if (!all && !failure.isEmpty()) {
        // Later steps cleared the error that the clash recorded: the destination's document gets
        // it back (without a second message box), and so does this node's when it is another.
        if (plist* doc = destination.rootClass) {
            doc->error = true;
            doc->errorMessage = failure;
        }
        if (rootClass && rootClass != destination.rootClass)
            SetError(true, failure);
    }
    return all;
}
