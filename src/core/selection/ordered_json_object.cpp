/*
 * Builds JSON text by appending encoded "key":value pairs to one byte array in the order of the
 * calls. Nested objects and arrays go in as already encoded text. A repeated key is appended
 * again, not replaced.
 */
#include "selection/ordered_json_object.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// QJsonDocument encodes only arrays and objects; a one-element array carries a lone value.
QByteArray encode(const QJsonValue &value)
{
    // Wrapping and then stripping the brackets: the string a"b encodes as ["a\"b"] and leaves
    // "a\"b"; 3 gives [3] and leaves 3.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

OrderedJsonObject &OrderedJsonObject::insert(const QString &key, const QJsonValue &value)
{
    return _insertEncoded(key, encode(value));
}

OrderedJsonObject &OrderedJsonObject::insert(const QString &key, const OrderedJsonObject &value)
{
    return _insertEncoded(key, value.toJson());
}

OrderedJsonObject &OrderedJsonObject::insert(const QString &key, const QList<OrderedJsonObject> &values)
{
    return _insertEncoded(key, arrayToJson(values));
}

OrderedJsonObject &OrderedJsonObject::_insertEncoded(const QString &key, const QByteArray &encoded)
{
    if (!_members.isEmpty())
        _members += ',';
    // The key goes through encode too, so its quoting and escapes come from QJsonDocument.
    _members += encode(key) + ':' + encoded;
    return *this;
}

QByteArray OrderedJsonObject::toJson() const { return '{' + _members + '}'; }

QByteArray OrderedJsonObject::arrayToJson(const QList<OrderedJsonObject> &values)
{
    // An empty list gives "[]".
    QByteArray out = "[";
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i)
            out += ',';
        out += values[i].toJson();
    }
    out += ']';
    return out;
}
