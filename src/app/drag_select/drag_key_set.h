#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// A set of item keys that remembers the order in which they were added (the drag selection's keys).
class DragKeySet
{
public:
    DragKeySet() = default;
    explicit DragKeySet(const QStringList &keys)
    {
        for (const QString &key : keys)
            insert(key);
    }

    bool contains(const QString &key) const { return _index.contains(key); }
    // Appends `key` when it is new; true when it was added.
    bool insert(const QString &key)
    {
        if (_index.contains(key))
            return false;
        _index.insert(key);
        _order.append(key);
        return true;
    }
    // True when `key` was there.
    bool remove(const QString &key)
    {
        if (!_index.remove(key))
            return false;
        _order.removeOne(key);
        return true;
    }
    void clear()
    {
        _index.clear();
        _order.clear();
    }
    qsizetype size() const { return _order.size(); }
    bool isEmpty() const { return _order.isEmpty(); }
    // The keys in the order they were added.
    const QStringList &keys() const { return _order; }
    QStringList::const_iterator begin() const { return _order.cbegin(); }
    QStringList::const_iterator end() const { return _order.cend(); }
    // The same keys, whatever their order.
    bool sameKeys(const DragKeySet &other) const { return _index == other._index; }
    // The same keys in the same order.
    friend bool operator==(const DragKeySet &a, const DragKeySet &b) { return a._order == b._order; }
    friend bool operator!=(const DragKeySet &a, const DragKeySet &b) { return !(a == b); }

private:
    QStringList _order;
    QSet<QString> _index;
};
