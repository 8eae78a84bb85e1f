#pragma once
// A small map from text keys to values that remembers the order in which its keys were first
// inserted and gives the key at a position. The property-list node keeps its keys in one of
// these, so that array elements, accounts and alert rules keep their order through a save.
//
// Most nodes hold a handful of keys, and a file may hold hundreds of thousands of nodes: keys and
// values live in two plain lists, searched in place while the map is small; a hash from key to
// position is made only once the map holds more than kIndexFrom keys.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

template <typename V>
class PlistMap {
public:
    PlistMap() = default;
    PlistMap(const PlistMap& other)
        : keys_(other.keys_)
        , values_(other.values_)
    {
        if (other.index_)
            index_ = std::make_unique<QHash<QString, qsizetype>>(*other.index_);
    }
    PlistMap& operator=(const PlistMap& other)
    {
        if (this != &other) {
            keys_ = other.keys_;
            values_ = other.values_;
            index_ = other.index_ ? std::make_unique<QHash<QString, qsizetype>>(*other.index_) : nullptr;
        }
        return *this;
    }
    PlistMap(PlistMap&&) noexcept = default;
    PlistMap& operator=(PlistMap&&) noexcept = default;

    bool contains(const QString& key) const { return find(key) >= 0; }
    int size() const { return int(keys_.size()); }
    bool isEmpty() const { return keys_.isEmpty(); }

    // The value under key, or a default-made value when there is none.
    V value(const QString& key, const V& fallback = V()) const
    {
        const qsizetype at = find(key);
        return at >= 0 ? values_.at(at) : fallback;
    }

    // Inserts or replaces; a new key goes after every key already held.
    void insert(const QString& key, const V& value)
    {
        const qsizetype at = find(key);
        if (at >= 0) {
            values_[at] = value;
            return;
        }
        keys_.append(key);
        values_.append(value);
        if (index_)
            index_->insert(key, keys_.size() - 1);
        else if (keys_.size() > kIndexFrom)
            buildIndex();
    }

    void remove(const QString& key)
    {
        const qsizetype at = find(key);
        if (at < 0)
            return;
        keys_.removeAt(at);
        values_.removeAt(at);
        if (index_) {
            if (keys_.size() > kIndexFrom)
                buildIndex(); // positions after it moved
            else
                index_.reset();
        }
    }

    // Removes every key for which gone(key) holds, in one pass; the others keep their order.
    template <typename Pred>
    void removeIf(Pred gone)
    {
        QStringList keys;
        QList<V> values;
        for (qsizetype i = 0; i < keys_.size(); ++i) {
            if (gone(keys_.at(i)))
                continue;
            keys.append(keys_.at(i));
            values.append(values_.at(i));
        }
        if (keys.size() == keys_.size())
            return;
        keys_ = std::move(keys);
        values_ = std::move(values);
        if (keys_.size() > kIndexFrom)
            buildIndex();
        else
            index_.reset();
    }

    void clear()
    {
        keys_.clear();
        values_.clear();
        index_.reset();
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
    static constexpr qsizetype kIndexFrom = 8;

    qsizetype find(const QString& key) const
    {
        if (index_)
            return index_->value(key, -1);
        for (qsizetype i = 0; i < keys_.size(); ++i)
            if (keys_.at(i) == key)
                return i;
        return -1;
    }

    void buildIndex()
    {
        index_ = std::make_unique<QHash<QString, qsizetype>>();
        index_->reserve(keys_.size());
        for (qsizetype i = 0; i < keys_.size(); ++i)
            index_->insert(keys_.at(i), i);
    }

    QStringList keys_;
    QList<V> values_;
    std::unique_ptr<QHash<QString, qsizetype>> index_;
};
