#pragma once
// One property-list document bound to one file: the tree under a root dictionary, the lines
// ahead of the root kept as read, and the error state that the document and its nodes record
// instead of raising. A binary file goes through the converter program lumbrel-plutil, which
// turns a working copy (the file's name followed by " temp") into text and back.
#include "prefstore/plistDict.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class plist {
public:
    // Load with the same two files.
    plist(const QString& firstFile, const QString& secondFile);
    // Load with the one file as both the first and the second file.
    explicit plist(const QString& file);
    virtual ~plist();
    plist(const plist&) = delete;
    plist& operator=(const plist&) = delete;

    virtual void Save(bool cleanup);
    virtual void Load(const QString& firstFile, const QString& secondFile);
    // Debugging aid: puts the document's text on the clipboard, in the layout Save writes but
    // with CR line ends and a "<search/>" or "<nosearch/>" line after each key line of a
    // dictionary. Replaces what the clipboard held; nothing without a GUI application.
    virtual void Dump();
    virtual void Cleanup();
    virtual void Save();

    // Value search. Find starts a new search for a text and reports the first scalar value
    // that contains it (depth first, keys in order); FindNext reports the next value not yet
    // reported, or starts over when the text is not the current search text. A match is
    // reported in foundDict, foundKey, foundValue and foundType; a call that finds nothing
    // gives false and leaves them as they were (Find clears them first). Keys are never
    // matched, and the empty text matches nothing.
    virtual bool Find(const QString& searchText);
    virtual bool FindNext(const QString& searchText);
    // Marks every scalar key of node and of the nodes below it as not reported.
    virtual void ClearSearch(const std::shared_ptr<plistDict>& node);

    std::shared_ptr<plistDict> root;
    bool error = false;
    QString errorMessage;
    bool isBinary = false;
    QString org; // the binary file that was read
    bool debug = false;
    // Told, when a save has put its new file in place, where the file it replaced now lies (a
    // hidden name beside it, or the working copy's name): exactly what stood at the path at that
    // moment, so the owner can tell whether something else changed it meanwhile. The callee
    // takes the file (keeps it aside or deletes it). Not set: the save deletes it.
    std::function<void(const QString& replaced)> replacedFile;
    // What the file held when the preference file's reading made this document (see
    // prefsfile::FileFingerprint), so that a later write can tell whether something else changed
    // the file meanwhile. Empty when not taken.
    QByteArray readFingerprint;

    // The last match of Find or FindNext: the node that holds it, its key, value and type.
    std::shared_ptr<plistDict> foundDict;
    QString foundKey;
    QString foundValue;
    QString foundType;

    // The lines ahead of the root's content, from position 1 (position 0 is a placeholder).
    const QStringList& Headers() const { return headers; }
    // The file that Save writes as text.
    QString SavePath() const { return savePath; }
    // The last Save put a new file in the user's file's place (also when it then reported an
    // error: a binary file that could not be converted back is saved as text).
    bool FileReplaced() const { return fileReplaced; }
    // True when the load failed because of what the file holds (not a property list, a binary
    // file the converter refuses): such a document is never saved over the file it came from.
    bool LoadFailed() const { return loadFailed; }
    // True when the file could not be read now for a reason that may pass and says nothing
    // about the file (no room or a read-only folder for the working copy, a converter that was
    // killed, did not start or took too long, a read error): the file stays as it is, and such
    // a document is never saved over it either. errorMessage says why.
    bool LoadFailedForNow() const { return loadFailedForNow; }

    // The tree of an earlier reading of the same file that a program still holds, kept here by
    // the preference file when this document's own load failed while the program ran, so that
    // a later write keeps its other keys; and what the file held at that reading (see
    // readFingerprint). Empty when there was no earlier reading.
    std::shared_ptr<plistDict> heldRoot;
    QByteArray heldFingerprint;
    // Makes tree this document's root (the old root is cut loose): its nodes record their
    // errors here from now on.
    void AdoptRoot(const std::shared_ptr<plistDict>& tree);

    // The working copy of a file: the same folder, the name followed by " temp".
    static QString WorkingCopyOf(const QString& file);

    // The converter program: lumbrel-plutil beside the running program, or in a test the one
    // rb::outside().converterPath names. A conversion that takes longer than rb::outside().converterTimeoutMs (30 s when
    // not set) is stopped and counted as failed; so is one during which a termination signal
    // comes (the program's quit is asked for then, and a save leaves the file as it was).
    static QString ConverterPath();

    // The file that a save of path replaces: for a symbolic link the file it finally points to,
    // so that a link the user made (say into a folder of dotfiles) stays a link, a link to
    // another file system saves there, and a dangling link gets its file. The path is made
    // absolute without tidying its text (".." after a linked folder goes up from where the link
    // leads). Empty when the links go round.
    static QString FinalTargetOf(const QString& path);

    // The largest file a document reads (and the largest text a converted binary file may give):
    // far above any real preference file. Anything at the path other than a regular file of at
    // most this size is a failed load.
    static constexpr qint64 MaxFileSize = 16 * 1024 * 1024;

    // The four header lines of a new document.
    static QStringList DefaultHeaders();

protected:
    QString savePath;
    QStringList headers;

private:
    // What a converter run came to: converted, refused the file (what it holds), failed for a
    // reason that may pass, or stopped because the program is ending (a termination signal).
    enum class Conversion { Done, Refused, FailedForNow, Stopped };
    Conversion runConverter(const QString& format, const QString& file, QString* failure);
    // Why a load of the text that a save would write must fail: more elements or deeper
    // nesting than the reader takes; for the binary form (binary) also a value it cannot hold.
    // Empty when it would load. Walks the tree without recursion.
    static QString beyondReadLimits(const plistDict& root, bool binary);
    // The walk of Find and FindNext: true when it reported a match below node.
    bool ReadStructure(const std::shared_ptr<plistDict>& node, const QString& searchText, const QString& mode);
    bool loadFailed = false;
    bool loadFailedForNow = false;
    bool fileReplaced = false;
    QString lastSearch; // the current search text
};
