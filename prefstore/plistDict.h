#pragma once
// One node of a property-list tree: a dictionary or an array. Every scalar entry is kept as
// text with a type name beside it; every dictionary or array entry has a child node. A node
// never raises: failures are recorded in the document that owns the tree (see plist.h).
#include "core/Color.h"
#include "core/Date.h"
#include "prefstore/PlistMap.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class plist;
class PlistInputStream;
class PlistOutputStream;

namespace rb {
class Control;
class Window;
class Listbox;
class PopupMenu;
class TextField;
class StaticText;
class CheckBox;
class RadioButton;
}

class plistDict {
public:
    // Constructor: empty maps, indexOf -1, no name, no parent, no document.
    plistDict();
    virtual ~plistDict();
    plistDict(const plistDict&) = delete;
    plistDict& operator=(const plistDict&) = delete;

    // --- Reading and writing property-list text -------------------------------------------
    // Binds the node (name, array flag, parent, owner) and, when read is true, fills it from
    // the stream up to its own closing tag.
    virtual void Load(PlistInputStream* stream, const QString& name, bool isArray, plistDict* parent,
                      plist* owner, bool read);
    // Writes the node's entries as property-list lines, indented by level TABs.
    virtual void Write(PlistOutputStream& stream, int level) const;

    // --- Navigation and lookup -------------------------------------------------------------
    // The child listed under name; a missing one is created as a dictionary. None when the name
    // is held by a scalar ("Child exists: ..." is then recorded).
    virtual std::shared_ptr<plistDict> child(const QString& name);
    // The child listed under the decimal text of i, or none; creates nothing.
    virtual std::shared_ptr<plistDict> index(int i) const;
    virtual QString GetValue(const QString& key, const QString& defaultValue);
    virtual QString GetValue(const QString& key);
    virtual QString GetType(const QString& key) const;
    virtual QString GetString(const QString& key, const QString& defaultValue);
    virtual QString GetString(const QString& key);
    virtual bool Exists(const QString& key) const;
    virtual int count() const;

    // --- Typed values ----------------------------------------------------------------------
    virtual void SetString(const QString& key, const QString& value);
    virtual void SetInteger(const QString& key, double value);
    virtual void SetDouble(const QString& key, double value);
    virtual void SetReal(const QString& key, double value);
    virtual void SetBoolean(const QString& key, bool value);
    virtual void SetData(const QString& key, const QString& value);
    virtual int GetInteger(const QString& key, int defaultValue);
    virtual int GetInteger(const QString& key);
    virtual double GetDouble(const QString& key, double defaultValue);
    virtual double GetDouble(const QString& key);
    virtual double GetReal(const QString& key, double defaultValue);
    virtual double GetReal(const QString& key);
    virtual bool GetBoolean(const QString& key, bool defaultValue);
    virtual bool GetBoolean(const QString& key);
    virtual QString GetData(const QString& key, const QString& defaultValue);
    virtual QString GetData(const QString& key);

    // --- Building the tree -----------------------------------------------------------------
    virtual void AddChild(const QString& key);
    virtual bool AddArray(const QString& key);
    virtual void AppendInteger(int value);
    virtual void AppendDict();
    virtual void AppendArray();
    virtual void AppendBoolean(bool value);
    virtual void AppendDouble(double value);
    virtual void AppendString(const QString& value);
    virtual void AppendData(const QString& value);
    virtual bool CheckArray();
    // On an array, a text that reads as a number removes the element at that position; any
    // other text, and every text on a dictionary, removes the key of that name.
    virtual void Remove(const QString& key);
    virtual void Remove(int elementNumber);

    // --- The key cursor ----------------------------------------------------------------------
    virtual void MoveNext();
    virtual void MoveFirst();
    virtual void MoveLast();
    virtual QString CurrentKey();

    // --- Escaping and errors -----------------------------------------------------------------
    static QString BracketsToCode(const QString& text);
    static QString CodeToBrackets(const QString& text);
    virtual void SetError(bool isError, const QString& message);
    // Appends the node's lines, as the writer writes them plus one search-mark line after each
    // key line, each ended by a CR, to the text on the clipboard. At most MaxDumpLength
    // characters: a longer dump ends with a comment line saying where it stopped.
    virtual void Dump(int level);

    // The node's path from the root: ":root", then ":" and the name of each node below it.
    virtual QString AbsolutePath();

    // --- Dates (plistDictDate.cpp) -------------------------------------------------------------
    // A date is stored as the text YYYY-MM-DDTHH:MM:SSZ of its moment in UTC, as other readers of
    // property lists take it. GetDate reads such a text (also without the "Z", also from a
    // "string" key; a day without a time is local midnight) and gives no date for a text it
    // cannot read; a missing key is first stored from the default (the current time in the
    // one-argument form). A moment whose year leaves 1 to 9999, in UTC or in local time, is
    // neither stored nor read: "Could not create date object from <key>(<text>)" is recorded.
    // A local time that the clock skips at the start of summer time is moved forward (rb::Date).
    // A date of a binary file may hold a fraction of a second ("...T05:05:05.5Z"), which the
    // text keeps and GetDate drops.
    virtual void SetDate(const QString& key, const rb::Date& date);
    virtual void AppendDate(const rb::Date& date);
    virtual std::optional<rb::Date> GetDate(const QString& key, const rb::Date& defaultDate);
    virtual std::optional<rb::Date> GetDate(const QString& key);
    // The stored text of a date, and the reading of one; false for a text that names no date.
    QString DateText(const rb::Date& date) const;
    static bool ReadDateText(const QString& text, rb::Date* result);

    // --- Moving, copying and renaming (plistDictMove.cpp) --------------------------------------
    // Copy carries the entry under key, with its type and text unchanged and containers deep,
    // into destination: appended when destination is an array, else under the same key (a
    // dictionary merges into a dictionary already there, an array's elements are appended to an
    // array already there). Move does the same and then removes the source, but only when
    // everything under it arrived. Rename moves a key to a new key of the same node; in an array
    // the element goes to the end instead. A merge that would write into the source itself (a
    // destination in the source, or above it where the merge leads back down into it) is refused
    // with "Cannot copy <key> into itself". Any depth is walked without recursion.
    virtual void Move(const QString& key, plistDict* destination);
    virtual void Copy(const QString& key, plistDict* destination);
    virtual void Rename(const QString& oldKey, const QString& newKey);

    // --- Colours (plistDictColor.cpp) ----------------------------------------------------------
    // A colour is stored as a "string" of six hexadecimal digits, red, green, blue.
    virtual void SetColor(const QString& key, const rb::Color& color);
    virtual rb::Color GetColor(const QString& key);
    virtual rb::Color GetColor(const QString& key, const rb::Color& defaultColor);
    virtual void AppendColor(const rb::Color& color);
    static QString ColorText(const rb::Color& color);
    static bool ReadColorText(const QString& text, rb::Color* result);

    // --- Window records (plistDictWindow.cpp, library lumbrel_plist_ui) -------------------------
    // A dictionary with "windowName" (the title) and "WindowPos" ("left", "top", "width" and
    // "height" of the content area). Not virtual: the node's own library needs no widgets, and
    // only code that links lumbrel_plist_ui calls these. GetWindow keeps the window's present
    // size for a missing or non-positive width or height (and stores it), and moves a frame that
    // lies off every screen onto the main screen's usable area.
    void SetWindow(const QString& key, rb::Window& window);
    void GetWindow(const QString& key, rb::Window& window);
    void AppendWindow(rb::Window& window);

    // --- Control states (plistDictControls.cpp, library lumbrel_plist_ui) -----------------------
    // A list box or pop-up menu is kept under "Name.Index" ("Name.-1" for one of no control set;
    // a record under the bare name, as earlier versions kept it, is taken over), any other control
    // under its name, a member of a control set under "Name.Index". A list record is a
    // dictionary: "default" (the selected row's text) and "elements" (one string per row; for a
    // list box of several columns one array of cell texts per row; a pop-up's separator is an
    // empty dictionary). A getter whose key is missing stores the control's present
    // state and leaves the control as it is; a getter whose key holds another type records the
    // clash and leaves the control as it is. Not virtual, like the window records.
    void SetListbox(rb::Listbox& list);
    void SetPopup(rb::PopupMenu& menu);
    void GetListbox(rb::Listbox& list, bool reselect);
    void GetPopup(rb::PopupMenu& menu, bool reselect);
    void AppendListbox(rb::Listbox& list);
    void AppendPopup(rb::PopupMenu& menu);
    // A list of strings under key: strings(first..last), the range held to the strings there.
    void SetList(const QString& key, const QStringList& strings, int first, int last);
    // The stored strings, from index 0 (base 0) or from index 1 after an empty one (any other
    // base). A missing key gives no strings and stores nothing.
    void GetList(const QString& key, QStringList& strings, int base);
    void AppendList(const QStringList& strings, int first, int last);
    void SetEditField(rb::TextField& field);
    void GetEditField(rb::TextField& field);
    void GetCheckbox(rb::CheckBox& box);
    void SetCheckbox(rb::CheckBox& box);
    void SetStaticText(rb::StaticText& label);
    void GetStaticText(rb::StaticText& label);
    void SetRadio(rb::RadioButton& button);
    void GetRadio(rb::RadioButton& button);

    // --- Fields ------------------------------------------------------------------------------
    PlistMap<QString> values;
    PlistMap<QString> types;
    QString name;
    int indexOf = -1;
    bool isArray = false;
    plistDict* parent = nullptr; // back reference, owns nothing
    int currentIndex = 0;
    bool eof = false;
    PlistMap<bool> searched;

    // The document that receives this node's errors; none for a node outside a document.
    plist* RootClass() const { return rootClass; }
    // The children in creation order, from position 1 (position 0 is an empty placeholder).
    const std::vector<std::shared_ptr<plistDict>>& Children() const { return children; }
    const QStringList& ChildrenNames() const { return childrenNames; }

    // Nesting depth beyond which the reader skips a container's content.
    static constexpr int MaxReadDepth = 256;
    // The most characters a dump adds to the clipboard (as many as the largest file a document
    // reads). The indentation alone of a tree thousands of levels deep would take gigabytes.
    static constexpr qsizetype MaxDumpLength = 16 * 1024 * 1024;

    // Number texts, shared with the reader and the tests.
    static QString IntegerText(double value);
    static QString RealText(double value);
    // Strict decimal number (fraction and exponent allowed); false for anything else.
    static bool ParseNumber(const QString& text, double* result);
    // Infinity or NaN as other tools write a real: "inf", "infinity", "nan", in any letter case,
    // with or without a sign; false for anything else.
    static bool ParseNonFinite(const QString& text, double* result);
    static int SaturateToInt32(double value);

protected:
    virtual QString StripAll(const QString& line) const;
    virtual bool TypeOK(const QString& key);
    virtual int CheckType(const QString& key, const QString& typeName);
    virtual QString MakeTwo(int value) const;

    std::vector<std::shared_ptr<plistDict>> children;
    QStringList childrenNames;
    plist* rootClass = nullptr;

private:
    friend class plist;
    friend class PlistReader;

    void clearError() { SetError(false, QString()); }
    // Stores a scalar value of a type under key; setScalar does so only when CheckType allows it
    // (a key of another type keeps its value, with the error set).
    void storeScalar(const QString& key, const QString& typeName, const QString& text);
    void setScalar(const QString& key, const QString& typeName, const QString& text);
    // The number a key holds, for GetInteger and GetDouble: 0 for a key of another type or a
    // text that is no number, -1 for a date (with the error set).
    double numberValue(const QString& key);
    // Adds a container child under key with the given array flag.
    std::shared_ptr<plistDict> listChild(const QString& key, bool array);
    // Removes every child listed under key; cuts the removed subtrees loose.
    void dropChildren(const QString& key);
    // After a read in which keys came more than once: the last entry under each of them wins.
    // Earlier children under such a key go (all of them when it now holds a scalar), and so
    // does the value of one that now holds a container. One pass over the node, however many
    // keys came again.
    void settleRepeatedKeys(const QSet<QString>& repeated);
    // The key for the next appended element: count(), or the next free number.
    QString nextElementKey();
    void appendScalar(const QString& typeName, const QString& value);
    void appendContainer(bool array);
    void removeElement(int i);
    // Binds this node and every node below it to a document (none cuts it loose).
    void bindTree(plist* owner);
    // False when the stream ended (or reading stopped) before the node's closing tag.
    bool readContent(PlistInputStream& stream, int depth);
    // Appends the dump's lines to out, each ended by CR; with a limit, out grows by at most about
    // that many characters: the lines that would pass it are left out, and a last line says so.
    // False when lines were left out.
    bool dumpLines(QString& out, int level, qsizetype limit = -1) const;
    // Hands the node's lines to sink one by one, without recursion; stops, giving false, as
    // soon as sink gives false. lineBreaksAsReferences: LF and CR inside values and keys are
    // written as character references (see PlistOutputStream).
    bool emitLines(const std::function<bool(const QString&)>& sink, int level, bool dump,
                   bool lineBreaksAsReferences = false) const;

    // The private Move: copies key into destination under newName (empty: the key), and removes
    // the source when remove is true and everything arrived.
    void Move(const QString& key, plistDict* destination, bool remove, const QString& newName);
    // Copies one entry of this node into destination under target; true when all of it arrived.
    // Walks the source without recursion, in time linear in its size. When something did not
    // arrive, the first reason stays recorded.
    bool copyEntry(const QString& key, plistDict& destination, const QString& target);
    // True when merging the container source (of typeName) into destination under target would
    // write into source itself (the target is source, or an ancestor whose merge leads back down
    // into it).
    static bool mergeReaches(const plistDict& source, const QString& typeName, const plistDict& destination,
                             const QString& target);
    // One scalar of this node into destination (appended to an array); false with the reason on
    // a type clash, which is recorded in the destination's document.
    bool copyScalar(const QString& key, plistDict& destination, const QString& target, QString* failure) const;
    // The node that receives a container of typeName copied under target: a new element of this
    // array, or the container under target (made when missing). None, with the clash recorded and
    // its reason, when target holds something else.
    plistDict* containerTarget(const QString& target, const QString& typeName, QString* failure);
    // The child listed under key, or none; creates nothing.
    std::shared_ptr<plistDict> childNamed(const QString& key) const;
    // True when node is this node or lies below it.
    bool holds(const plistDict* node) const;
    // True when key is absent or names a dictionary; otherwise records
    // "Type Mismatch: <key> is a <type>".
    bool recordKeyOK(const QString& key);
    // Stores a window's title and frame into a record.
    void writeWindow(rb::Window& window);
    // Where the first child listed under a name stands in children; -1 when none. Constant time:
    // a table of positions remembers where each name was seen, checked against the listing at
    // every use and built again whenever the listing changed behind its back.
    qsizetype childPosition(const QString& childName) const;
    void rebuildChildPositions() const;
    // True when a list record may be stored or read under key: absent, or a dictionary whose
    // "elements" is absent or an array. Otherwise the clash is recorded.
    bool listRecordOK(const QString& key);
    // The rows of the list record under key, with the text of its selected row in *selected;
    // null when there are none to restore. A missing key first has storeFirst() keep the
    // control's present rows there.
    std::shared_ptr<plistDict> storedRows(const QString& key, const std::function<void()>& storeFirst,
                                          QString* selected);
    // True when key is absent or holds typeName; otherwise records the clash.
    bool keyTypeOK(const QString& key, const QString& typeName);
    // Check boxes and radio buttons alike: the on/off value under the control's key.
    template <typename Button> void setOnOff(Button& button);
    template <typename Button> void getOnOff(Button& button);
    // Moves a list record kept under a lone control's bare name to the control's key.
    void adoptOldListRecord(const rb::Control& control);
    // Fills a new, empty record with a list's or a menu's rows.
    void writeListbox(rb::Listbox& list);
    void writePopup(rb::PopupMenu& menu);
    // Replaces the list record under key with what write() stores into it.
    void replaceRecord(const QString& key, const std::function<void(plistDict&)>& write);
    // Appends to this array node a new record (a list's, a menu's, a window's) that write() fills.
    void appendRecord(const std::function<void(plistDict&)>& write);
    // Appends strings(first..last) to this array node.
    void appendStrings(const QStringList& strings, int first, int last);

    QString path;
    mutable QHash<QString, qsizetype> childPositions_;
    mutable qsizetype childPositionsSize_ = -1; // the listing's size when the table was right
};
