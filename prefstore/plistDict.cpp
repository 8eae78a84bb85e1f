#include "prefstore/plistDict.h"

#include "core/Outside.h"
#include "prefstore/PlistStreams.h"
#include "prefstore/plist.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

const QString kDict = QStringLiteral("dict");
const QString kArray = QStringLiteral("array");

bool isContainerType(const QString& typeName)
{
    return typeName == kDict || typeName == kArray;
}

// Shows a recorded failure in a box that does not wait for its answer. The box is put on the
// event queue, so that no node operation ever runs the box's code in the middle of itself; the
// operation goes on at once.
void showFailure(const QString& message)
{
    auto show = [message] {
        if (const auto& box = rb::outside().noticeBox)
            box(message);
    };
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), show, Qt::QueuedConnection);
    else
        show();
}

// The canonical decimal text of an element number, or -1 when key is none.
int elementNumberOf(const QString& key)
{
    bool ok = false;
    const int n = key.toInt(&ok);
    if (!ok || n < 0 || QString::number(n) != key)
        return -1;
    return n;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and binding

plistDict::plistDict()
{
    // Position 0 of both listings is a placeholder that no lookup visits.
    children.push_back(nullptr);
    childrenNames.append(QString());
}

plistDict::~plistDict()
{
    // The nodes below go one by one, without recursion, so that a very deep tree cannot exhaust
    // the stack: a node that nobody else holds hands its children over before it goes. A child
    // that someone still holds outlives its parent: it must not point back at it.
    std::vector<std::shared_ptr<plistDict>> pending;
    auto release = [&pending](plistDict& node) {
        for (auto& c : node.children) {
            if (!c)
                continue;
            if (c->parent == &node)
                c->parent = nullptr;
            pending.push_back(std::move(c));
        }
        node.children.clear();
    };
    release(*this);
    while (!pending.empty()) {
        std::shared_ptr<plistDict> node = std::move(pending.back());
        pending.pop_back();
        if (node.use_count() == 1)
            release(*node);
    }
}

void plistDict::bindTree(plist* owner)
{
    // Iterative, so a very deep tree cannot exhaust the stack.
    std::vector<plistDict*> todo{this};
    while (!todo.empty()) {
        plistDict* node = todo.back();
        todo.pop_back();
        node->rootClass = owner;
        for (const auto& c : node->children)
            if (c)
                todo.push_back(c.get());
    }
}

std::shared_ptr<plistDict> plistDict::listChild(const QString& key, bool array)
{
    auto node = std::make_shared<plistDict>();
    node->name = key;
    node->isArray = array;
    node->parent = this;
    node->rootClass = rootClass;
    const bool upToDate = childPositionsSize_ == childrenNames.size();
    children.push_back(node);
    childrenNames.append(key);
    if (upToDate) {
        if (!childPositions_.contains(key))
            childPositions_.insert(key, childrenNames.size() - 1);
        childPositionsSize_ = childrenNames.size();
    }
    return node;
}

void plistDict::rebuildChildPositions() const
{
    childPositions_.clear();
    childPositions_.reserve(childrenNames.size());
    for (qsizetype i = 1; i < childrenNames.size(); ++i)
        if (!childPositions_.contains(childrenNames.at(i)))
            childPositions_.insert(childrenNames.at(i), i);
    childPositionsSize_ = childrenNames.size();
}

qsizetype plistDict::childPosition(const QString& childName) const
{
    auto lookup = [&]() -> qsizetype {
        const auto it = childPositions_.constFind(childName);
        if (it == childPositions_.cend())
            return -1;
        const qsizetype at = it.value();
        return at >= 1 && at < childrenNames.size() && childrenNames.at(at) == childName ? at : -2;
    };
    const qsizetype at = lookup();
    if (at >= 1)
        return at;
    // A stale entry, a listing that grew or shrank, or a container key without a known child:
    // the table is built again and asked once more.
    if (at == -2 || childPositionsSize_ != childrenNames.size() || isContainerType(types.value(childName))) {
        rebuildChildPositions();
        return lookup() >= 1 ? lookup() : -1;
    }
    return -1;
}

void plistDict::dropChildren(const QString& key)
{
    childPositionsSize_ = -1; // positions move
    for (qsizetype i = childrenNames.size() - 1; i >= 1; --i) {
        if (childrenNames.at(i) != key)
            continue;
        auto removed = children[size_t(i)];
        children.erase(children.begin() + i);
        childrenNames.removeAt(i);
        if (removed) {
            removed->parent = nullptr;
            removed->bindTree(nullptr);
        }
    }
}

void plistDict::settleRepeatedKeys(const QSet<QString>& repeated)
{
    if (repeated.isEmpty())
        return;
    values.removeIf([&](const QString& key) { return repeated.contains(key) && isContainerType(types.value(key)); });
    // From the end, so that the last child under a key is the one kept.
    std::vector<std::shared_ptr<plistDict>> keptChildren;
    QStringList keptNames;
    QSet<QString> kept;
    for (qsizetype i = childrenNames.size() - 1; i >= 1; --i) {
        const QString& name = childrenNames.at(i);
        bool keep = true;
        if (repeated.contains(name)) {
            keep = isContainerType(types.value(name)) && !kept.contains(name);
            if (keep)
                kept.insert(name);
        }
        if (keep) {
            keptChildren.push_back(children[size_t(i)]);
            keptNames.append(name);
        } else if (const auto& removed = children[size_t(i)]) {
            removed->parent = nullptr;
            removed->bindTree(nullptr);
        }
    }
    keptChildren.push_back(children.front()); // the placeholder at position 0
    keptNames.append(childrenNames.front());
    std::reverse(keptChildren.begin(), keptChildren.end());
    std::reverse(keptNames.begin(), keptNames.end());
    children = std::move(keptChildren);
    childrenNames = std::move(keptNames);
    childPositionsSize_ = -1; // positions moved
}

// ---------------------------------------------------------------------------------------------
// Errors and escaping

void plistDict::SetError(bool isError, const QString& message)
{
    if (!rootClass)
        return;
    rootClass->error = isError;
    rootClass->errorMessage = message;
    if (isError && rootClass->debug)
        showFailure(message);
}

QString plistDict::BracketsToCode(const QString& text)
{
    QString out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

QString plistDict::CodeToBrackets(const QString& text)
{
    if (!text.contains(u'&'))
        return text;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c != u'&') {
            out += c;
            ++i;
            continue;
        }
        // A numeric reference may have any number of leading zeros: its digits are read up to
        // the first other character, each once, and its value is bounded by the largest code
        // point. A named entity is short: only the few characters it can span are searched for
        // its ";", so that text full of "&" reads in time in proportion to its length.
        QString decoded;
        qsizetype length = 0; // of the reference, "&" and ";" included
        if (i + 1 < n && text.at(i + 1) == u'#') {
            const bool hex = i + 2 < n && (text.at(i + 2) == u'x' || text.at(i + 2) == u'X');
            qsizetype k = i + (hex ? 3 : 2);
            const qsizetype first = k;
            uint code = 0;
            bool tooLarge = false;
            for (; k < n; ++k) {
                const char16_t d = text.at(k).unicode();
                int digit = -1;
                if (d >= u'0' && d <= u'9')
                    digit = d - u'0';
                else if (hex && d >= u'a' && d <= u'f')
                    digit = d - u'a' + 10;
                else if (hex && d >= u'A' && d <= u'F')
                    digit = d - u'A' + 10;
                if (digit < 0)
                    break;
                if (!tooLarge) {
                    code = code * (hex ? 16 : 10) + uint(digit);
                    tooLarge = code > 0x10FFFF;
                }
            }
            const bool valid = k > first && k < n && text.at(k) == u';' && !tooLarge && code != 0
                && !(code >= 0xD800 && code <= 0xDFFF);
            if (valid) {
                const char32_t cp = char32_t(code);
                decoded = QString::fromUcs4(&cp, 1);
                length = k + 1 - i;
            }
        } else if (const qsizetype semi = QStringView(text).mid(i + 1, 12).indexOf(u';'); semi >= 0) {
            const QStringView entity = QStringView(text).mid(i + 1, semi);
            if (entity == u"lt")
                decoded = QStringLiteral("<");
            else if (entity == u"gt")
                decoded = QStringLiteral(">");
            else if (entity == u"amp")
                decoded = QStringLiteral("&");
            else if (entity == u"quot")
                decoded = QStringLiteral("\"");
            else if (entity == u"apos")
                decoded = QStringLiteral("'");
            length = semi + 2;
        }
        if (decoded.isNull()) {
            out += c; // an "&" that starts no known reference stays as it is
            ++i;
            continue;
        }
        out += decoded;
        i += length;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Numbers

bool plistDict::ParseNumber(const QString& text, double* result)
{
    const QString t = text.trimmed();
    // [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
    qsizetype i = 0;
    const qsizetype n = t.size();
    auto isDigit = [&](qsizetype k) { return k < n && t.at(k) >= u'0' && t.at(k) <= u'9'; };
    bool negative = false;
    if (i < n && (t.at(i) == u'+' || t.at(i) == u'-')) {
        negative = t.at(i) == u'-';
        ++i;
    }
    const qsizetype mantissaStart = i;
    qsizetype intDigits = 0, fracDigits = 0;
    while (isDigit(i)) {
        ++i;
        ++intDigits;
    }
    if (i < n && t.at(i) == u'.') {
        ++i;
        while (isDigit(i)) {
            ++i;
            ++fracDigits;
        }
    }
    if (intDigits + fracDigits == 0)
        return false;
    bool exponentNegative = false;
    if (i < n && (t.at(i) == u'e' || t.at(i) == u'E')) {
        ++i;
        if (i < n && (t.at(i) == u'+' || t.at(i) == u'-')) {
            exponentNegative = t.at(i) == u'-';
            ++i;
        }
        if (!isDigit(i))
            return false;
        while (isDigit(i))
            ++i;
    }
    if (i != n)
        return false;
    const QByteArray bytes = t.mid(mantissaStart).toLatin1();
    double value = 0;
    const auto [ptr, ec] = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value);
    if (ec == std::errc::result_out_of_range)
        value = exponentNegative ? 0.0 : std::numeric_limits<double>::infinity();
    else if (ec != std::errc() || ptr != bytes.constData() + bytes.size())
        return false;
    *result = negative ? -value : value;
    return true;
}

int plistDict::SaturateToInt32(double value)
{
    if (std::isnan(value))
        return 0;
    const double r = std::round(value);
    if (r >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(r);
}

QString plistDict::IntegerText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("0");
    if (std::isinf(value))
        return QString::number(value > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min());
    const double r = std::round(value);
    if (r == 0)
        return QStringLiteral("0");
    if (std::fabs(r) < 9.0e18)
        return QString::number(qint64(r));
    return QString::number(r, 'f', 0);
}

QString plistDict::RealText(double value)
{
    // Infinities and NaN as libplist writes them (other tools read these too).
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("+infinity") : QStringLiteral("-infinity");
    // The shortest text that reads back to the same number; never the user's locale.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

bool plistDict::ParseNonFinite(const QString& text, double* result)
{
    QString t = text.trimmed().toLower();
    bool negative = false;
    if (t.startsWith(u'+') || t.startsWith(u'-')) {
        negative = t.startsWith(u'-');
        t.remove(0, 1);
    }
    if (t == QLatin1String("inf") || t == QLatin1String("infinity")) {
        *result = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (t == QLatin1String("nan")) {
        *result = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Lookup

bool plistDict::Exists(const QString& key) const
{
    return types.contains(key);
}

int plistDict::count() const
{
    return types.size();
}

QString plistDict::GetType(const QString& key) const
{
    return types.value(key);
}

std::shared_ptr<plistDict> plistDict::child(const QString& childName)
{
    auto find = [&]() -> std::shared_ptr<plistDict> {
        const qsizetype at = childPosition(childName);
        return at >= 1 ? children[size_t(at)] : nullptr;
    };
    if (auto found = find())
        return found;
    AddChild(childName);
    return find();
}

std::shared_ptr<plistDict> plistDict::index(int i) const
{
    const qsizetype at = childPosition(QString::number(i));
    return at >= 1 ? children[size_t(at)] : nullptr;
}

bool plistDict::TypeOK(const QString& key)
{
    const QString typeName = types.value(key);
    if (isContainerType(typeName)) {
        if (rootClass)
            SetError(true, QStringLiteral("Illegal Type: ") + key + QStringLiteral(" is a ") + typeName);
        return false;
    }
    return true;
}

QString plistDict::GetValue(const QString& key, const QString& defaultValue)
{
    if (!Exists(key))
        SetString(key, defaultValue);
    if (rootClass)
        clearError();
    if (values.contains(key))
        return TypeOK(key) ? values.value(key) : QString();
    SetError(true, QStringLiteral("Key ") + key + QStringLiteral(" does not exist"));
    return QString();
}

QString plistDict::GetValue(const QString& key)
{
    return GetValue(key, QString());
}

QString plistDict::GetString(const QString& key, const QString& defaultValue)
{
    return GetValue(key, defaultValue);
}

QString plistDict::GetString(const QString& key)
{
    return GetString(key, QString());
}

QString plistDict::GetData(const QString& key, const QString& defaultValue)
{
    return GetValue(key, defaultValue);
}

QString plistDict::GetData(const QString& key)
{
    return GetData(key, QString());
}

// ---------------------------------------------------------------------------------------------
// Typed values

int plistDict::CheckType(const QString& key, const QString& typeName)
{
    clearError();
    if (!types.contains(key))
        return 2;
    const QString held = types.value(key);
    if (held == typeName)
        return 1;
    SetError(true, QStringLiteral("Type Mismatch: ") + key + QStringLiteral(" is a ") + held);
    return 0;
}

void plistDict::storeScalar(const QString& key, const QString& typeName, const QString& text)
{
    values.insert(key, text);
    types.insert(key, typeName);
    searched.insert(key, false);
}

void plistDict::setScalar(const QString& key, const QString& typeName, const QString& text)
{
    if (CheckType(key, typeName) != 0)
        storeScalar(key, typeName, text);
}

void plistDict::SetString(const QString& key, const QString& value)
{
    setScalar(key, QStringLiteral("string"), value);
}

void plistDict::SetInteger(const QString& key, double value)
{
    setScalar(key, QStringLiteral("integer"), IntegerText(value));
}

void plistDict::SetDouble(const QString& key, double value)
{
    setScalar(key, QStringLiteral("real"), RealText(value));
}

void plistDict::SetReal(const QString& key, double value)
{
    SetDouble(key, value);
}

void plistDict::SetBoolean(const QString& key, bool value)
{
    setScalar(key, QStringLiteral("boolean"), value ? QStringLiteral("true") : QStringLiteral("false"));
    indexOf = -1;
}

void plistDict::SetData(const QString& key, const QString& value)
{
    // Replaces whatever the key held; a dictionary or array under the key goes with it.
    if (isContainerType(types.value(key)))
        dropChildren(key);
    storeScalar(key, QStringLiteral("data"), value);
}

double plistDict::numberValue(const QString& key)
{
    if (!TypeOK(key))
        return 0;
    if (types.value(key) == QLatin1String("date")) {
        SetError(true, QStringLiteral("Type Mismatch: ") + key + QStringLiteral(" is a date"));
        return -1;
    }
    double v = 0;
    const QString text = GetValue(key);
    if (ParseNumber(text, &v))
        return v;
    // A real may also be infinite or not a number, in the forms other tools write.
    const QString typeName = types.value(key);
    if ((typeName == QLatin1String("real") || typeName == QLatin1String("double")) && ParseNonFinite(text, &v))
        return v;
    return 0;
}

int plistDict::GetInteger(const QString& key, int defaultValue)
{
    if (!Exists(key))
        SetInteger(key, defaultValue);
    return SaturateToInt32(numberValue(key));
}

int plistDict::GetInteger(const QString& key)
{
    return GetInteger(key, 0);
}

double plistDict::GetDouble(const QString& key, double defaultValue)
{
    if (!Exists(key))
        SetDouble(key, defaultValue);
    return numberValue(key);
}

double plistDict::GetDouble(const QString& key)
{
    return GetDouble(key, 0.0);
}

double plistDict::GetReal(const QString& key, double defaultValue)
{
    return GetDouble(key, defaultValue);
}

double plistDict::GetReal(const QString& key)
{
    return GetReal(key, 0.0);
}

bool plistDict::GetBoolean(const QString& key, bool defaultValue)
{
    if (!Exists(key))
        SetBoolean(key, defaultValue);
    const QString held = types.value(key);
    if (held != QLatin1String("boolean")) {
        SetError(true, QStringLiteral("Type Mismatch: ") + key + QStringLiteral(" is a ") + held);
        return false;
    }
    return values.value(key) == QLatin1String("true");
}

bool plistDict::GetBoolean(const QString& key)
{
    return GetBoolean(key, true);
}

QString plistDict::MakeTwo(int value) const
{
    return value < 10 ? QStringLiteral("0") + QString::number(value) : QString::number(value);
}

// ---------------------------------------------------------------------------------------------
// Building the tree

void plistDict::AddChild(const QString& key)
{
    clearError();
    if (types.contains(key)) {
        SetError(true, QStringLiteral("Child exists: ") + key + QStringLiteral(" already exists"));
        return;
    }
    types.insert(key, kDict);
    listChild(key, false);
    searched.insert(key, false);
}

bool plistDict::AddArray(const QString& key)
{
    clearError();
    if (types.contains(key)) {
        SetError(true, QStringLiteral("Array exists: ") + key + QStringLiteral(" already exists"));
        return false;
    }
    types.insert(key, kArray);
    listChild(key, true);
    searched.insert(key, false);
    return true;
}

bool plistDict::CheckArray()
{
    clearError();
    if (isArray)
        return true;
    SetError(true, name + QStringLiteral(" is not an array"));
    return false;
}

QString plistDict::nextElementKey()
{
    int n = count();
    while (types.contains(QString::number(n)))
        ++n;
    indexOf = n;
    return QString::number(n);
}

void plistDict::appendScalar(const QString& typeName, const QString& value)
{
    if (!CheckArray())
        return;
    const QString key = nextElementKey();
    types.insert(key, typeName);
    values.insert(key, value);
}

void plistDict::appendContainer(bool array)
{
    if (!CheckArray())
        return;
    const QString key = nextElementKey();
    types.insert(key, array ? kArray : kDict);
    listChild(key, array);
}

void plistDict::AppendInteger(int value)
{
    appendScalar(QStringLiteral("integer"), QString::number(value));
}

void plistDict::AppendDict()
{
    appendContainer(false);
}

void plistDict::AppendArray()
{
    appendContainer(true);
}

void plistDict::AppendBoolean(bool value)
{
    appendScalar(QStringLiteral("boolean"), value ? QStringLiteral("true") : QStringLiteral("false"));
}

void plistDict::AppendDouble(double value)
{
    appendScalar(QStringLiteral("real"), RealText(value));
}

void plistDict::AppendString(const QString& value)
{
    appendScalar(QStringLiteral("string"), value);
}

void plistDict::AppendData(const QString& value)
{
    appendScalar(QStringLiteral("data"), value);
}

void plistDict::Remove(const QString& key)
{
    // Only an array takes a number as a position; a dictionary's key "2" is a name.
    double number = 0;
    if (isArray && ParseNumber(key, &number)) {
        removeElement(SaturateToInt32(number));
        return;
    }
    if (!types.contains(key))
        return;
    values.remove(key);
    types.remove(key);
    dropChildren(key);
}

void plistDict::Remove(int elementNumber)
{
    removeElement(elementNumber);
}

void plistDict::removeElement(int i)
{
    if (!CheckArray())
        return;
    const int last = count() - 1;
    if (i < 0 || i > last) {
        SetError(true, QStringLiteral("Subscript out of range"));
        return;
    }
    const QString removedKey = QString::number(i);
    dropChildren(removedKey);

    // Rebuild both maps in their order, moving every later element down one number, so the
    // elements keep their order and their keys stay "0" to count - 1.
    PlistMap<QString> newTypes, newValues;
    for (const QString& key : types.keys()) {
        if (key == removedKey)
            continue;
        QString newKey = key;
        const int j = elementNumberOf(key);
        if (j > i && j <= last)
            newKey = QString::number(j - 1);
        newTypes.insert(newKey, types.value(key));
        if (values.contains(key))
            newValues.insert(newKey, values.value(key));
    }
    types = newTypes;
    values = newValues;
    childPositionsSize_ = -1; // names change
    for (qsizetype c = 1; c < childrenNames.size(); ++c) {
        const int j = elementNumberOf(childrenNames.at(c));
        if (j > i && j <= last) {
            childrenNames[c] = QString::number(j - 1);
            if (children[size_t(c)])
                children[size_t(c)]->name = childrenNames.at(c);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The key cursor

void plistDict::MoveFirst()
{
    currentIndex = 0;
    eof = false;
}

void plistDict::MoveNext()
{
    currentIndex += 1;
    if (currentIndex > count() - 1) {
        currentIndex = 0;
        eof = true;
    }
}

void plistDict::MoveLast()
{
    currentIndex = count() - 1;
}

QString plistDict::CurrentKey()
{
    if (currentIndex >= 0 && currentIndex <= count() - 1)
        return types.keyAt(currentIndex);
    eof = true;
    currentIndex = 0;
    return QString();
}

QString plistDict::AbsolutePath()
{
    QStringList names;
    for (const plistDict* node = this; node; node = node->parent)
        names.prepend(node->name);
    path = QStringLiteral(":") + names.join(u':');
    return path;
}

// ---------------------------------------------------------------------------------------------
// The writer

void plistDict::Write(PlistOutputStream& stream, int level) const
{
    emitLines(
        [&](const QString& text) {
            stream.WriteLine(text);
            return !stream.overflowed(); // nothing more is kept once the stream is past its limit
        },
        level, false, stream.lineBreaksAsReferences);
}

// ---------------------------------------------------------------------------------------------
// The debug dump

bool plistDict::dumpLines(QString& out, int level, qsizetype limit) const
{
    const QChar cr(13);
    const QLatin1String cut("<!-- the dump stops here: it would be longer than %1 characters -->");
    bool whole = true;
    const qsizetype start = out.size();
    emitLines(
        [&](const QString& text) {
            if (limit >= 0 && out.size() - start + text.size() + 1 > limit) {
                whole = false;
                out += QString(cut).arg(limit) + cr;
                return false;
            }
            out += text + cr;
            return true;
        },
        level, true);
    return whole;
}

// The node's lines at a level, in the file's layout. The dump differs in two points: after each
// key line it says whether the key has a search mark, and it shows keys as they are.
//
// The tree is walked without recursion: one frame per open container, each with its node, its
// position among the node's keys and the children still to write under the key at hand. So any
// depth is written; the walk stops as soon as sink asks it to.
bool plistDict::emitLines(const std::function<bool(const QString&)>& sink, int level, bool dump,
                          bool lineBreaksAsReferences) const
{
    // Base64 text may break its lines anywhere, and libplist decodes no character reference
    // inside <data>: there line breaks stay as they are.
    auto escaped = [&](const QString& text, bool data = false) {
        QString out;
        out.reserve(text.size());
        appendEscaped(out, text, lineBreaksAsReferences && !data);
        return out;
    };
    struct Frame {
        const plistDict* node;
        QString ind;
        // Where the children of each name stand, found in one pass: every child listed under a
        // key is written, in listing order, without searching the listing once per key.
        QHash<QString, QList<qsizetype>> positions;
        int pos = 0;              // the next key
        QString containerType;    // of the container key at hand
        QList<qsizetype> pending; // its children
        qsizetype next = 0;       // the next of them
        bool closeDue = false;    // the closing line of the child just written is due
    };
    std::vector<Frame> stack;
    auto enter = [&](const plistDict& node, int lvl) {
        Frame f{&node, QString(lvl > 0 ? lvl : 0, u'\t'), {}, 0, {}, {}, 0, false};
        if (node.childrenNames.size() > 1) {
            f.positions.reserve(node.childrenNames.size());
            for (qsizetype j = 1; j < node.childrenNames.size(); ++j)
                f.positions[node.childrenNames.at(j)].append(j);
        }
        stack.push_back(std::move(f));
    };
    enter(*this, level);
    int depth = level; // the level of the frame on top
    while (!stack.empty()) {
        Frame& f = stack.back();
        auto line = [&](const QString& text) { return sink(f.ind + text); };
        if (f.closeDue) {
            f.closeDue = false;
            if (!line(QStringLiteral("</") + f.containerType + QStringLiteral(">")))
                return false;
        }
        if (f.next < f.pending.size()) {
            const qsizetype j = f.pending.at(f.next++);
            const plistDict* c = f.node->children[size_t(j)].get();
            if (!c)
                continue;
            if (c->count() > 0) {
                if (!line(QStringLiteral("<") + f.containerType + QStringLiteral(">")))
                    return false;
                f.closeDue = true;
                enter(*c, ++depth); // f is not used after this
            } else if (!line(QStringLiteral("<") + f.containerType + QStringLiteral("/>"))) {
                return false;
            }
            continue;
        }
        const plistDict& node = *f.node;
        if (f.pos > node.types.size() - 1) {
            stack.pop_back();
            --depth;
            continue;
        }
        const QString key = node.types.keyAt(f.pos++);
        const QString typeName = node.types.value(key);
        QString value;
        if (!isContainerType(typeName))
            value = escaped(node.values.value(key), typeName == QLatin1String("data"));
        if (!node.isArray) {
            if (!line(QStringLiteral("<key>") + (dump ? key : escaped(key)) + QStringLiteral("</key>")))
                return false;
            if (dump
                && !line(node.searched.contains(key) ? QStringLiteral("<search/>") : QStringLiteral("<nosearch/>")))
                return false;
        }
        bool going = true;
        if (typeName == QLatin1String("data")) {
            going = line(QStringLiteral("<data>")) && line(value) && line(QStringLiteral("</data>"));
        } else if (isContainerType(typeName)) {
            f.containerType = typeName;
            f.pending = f.positions.value(key);
            f.next = 0;
        } else if (typeName == QLatin1String("boolean")) {
            going = line(value == QLatin1String("true") ? QStringLiteral("<true/>") : QStringLiteral("<false/>"));
        } else {
            going = line(QStringLiteral("<") + typeName + QStringLiteral(">") + value + QStringLiteral("</") + typeName
                         + QStringLiteral(">"));
        }
        if (!going)
            return false;
    }
    return true;
}

void plistDict::Dump(int level)
{
    const auto& outside = rb::outside();
    if (!outside.clipboardText || !outside.setClipboardText)
        return; // no clipboard
    QString text;
    dumpLines(text, level, MaxDumpLength);
    outside.setClipboardText(outside.clipboardText() + text);
}
