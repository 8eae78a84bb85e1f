#pragma once
// A small map from text keys to values that remembers the order in which its keys were first
// inserted and gives the key at a position. The property-list node keeps its keys in one of
// these, so that array elements, accounts and alert rules keep their order through a save.
#include <QHash>
#include <QString>
#include <QStringList>

template <typename V>
class PlistMap {
public:
    bool contains(const QString& key) const { return map_.contains(key); }
    int size() const { return int(keys_.size()); }
    bool isEmpty() const { return keys_.isEmpty(); }

    // The value under key, or a default-made value when there is none.
    V value(const QString& key, const V& fallback = V()) const { return map_.value(key, fallback); }

    // Inserts or replaces; a new key goes after every key already held.
    void insert(const QString& key, const V& value)
    {
        auto it = map_.find(key);
        if (it == map_.end()) {
            map_.insert(key, value);
            keys_.append(key);
        } else {
            it.value() = value;
        }
    }

    void remove(const QString& key)
    {
        if (map_.remove(key) > 0)
            keys_.removeOne(key);
    }

    void clear()
    {
        map_.clear();
        keys_.clear();
    }

    // The key at a position from 0 to size() - 1; the empty text outside that range.
    QString keyAt(int position) const
    {
        if (position < 0 || position >= keys_.size())
            return QString();
        return keys_.at(position);
    }

    const QStringList& keys() const { return keys_; }

private:
    QHash<QString, V> map_;
    QStringList keys_;
};
