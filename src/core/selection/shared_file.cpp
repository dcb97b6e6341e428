/*
 * Writes items as JSON whose keys keep a fixed order, one at a time or as an array, and finds an
 * item by id, answering one shared default item when none matches.
 */
#include "selection/shared_file.h"

#include "selection/ordered_json_object.h"

OrderedJsonObject SharedFile::toJsonMap() const
{
    OrderedJsonObject map;
    // A missing text is written as JSON null, so every map carries all six keys.
    map.insert(QStringLiteral("id"), id)
        .insert(QStringLiteral("name"), name)
        .insert(QStringLiteral("size"), size)
        .insert(QStringLiteral("path"), path)
        .insert(QStringLiteral("kind"), kind)
        .insert(QStringLiteral("text"), text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null));
    return map;
}

QByteArray SharedFile::toJson() const { return toJsonMap().toJson(); }

QByteArray SharedFile::listToJson(const QList<SharedFile> &items)
{
    QList<OrderedJsonObject> maps;
    maps.reserve(items.size());
    for (const SharedFile &item : items)
        maps.append(item.toJsonMap());
    return OrderedJsonObject::arrayToJson(maps);
}

const SharedFile &SharedFile::placeholder()
{
    // Default-constructed, so its id of -1 makes isPlaceholder() true; being static, the reference
    // find returns stays valid.
    static const SharedFile none;
    return none;
}

const SharedFile &SharedFile::find(const QList<SharedFile> &items, qint64 id)
{
    // A linear scan where the first match wins when ids repeat.
    for (const SharedFile &f : items) {
        if (f.id == id)
            return f;
    }
    return placeholder();
}
