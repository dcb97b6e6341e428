#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

// A JSON object that keeps its keys in the order they were inserted, where QJsonObject sorts
// them. Keys and values are encoded by QJsonDocument; this class only joins them.
class OrderedJsonObject
{
public:
    OrderedJsonObject &insert(const QString &key, const QJsonValue &value);
    OrderedJsonObject &insert(const QString &key, const OrderedJsonObject &value);
    OrderedJsonObject &insert(const QString &key, const QList<OrderedJsonObject> &values);

    // Compact UTF-8 JSON.
    QByteArray toJson() const;
    static QByteArray arrayToJson(const QList<OrderedJsonObject> &values);

private:
    OrderedJsonObject &_insertEncoded(const QString &key, const QByteArray &encoded);

    QByteArray _members; // "key":value pairs joined by commas
};
