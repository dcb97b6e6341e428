#include "selection/shared_file.h"

#include <QJsonArray>
#include <QJsonDocument>

QByteArray jsonQuote(const QString &text)
{
    // Let Qt do the escaping of one string, then strip the surrounding array.
    const QByteArray arr = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return arr.mid(1, arr.size() - 2);
}

QByteArray SharedFile::toJson() const
{
    QByteArray out;
    out.reserve(96 + name.size() + path.size() + (text ? text->size() : 0));
    out += "{\"id\":" + QByteArray::number(id);
    out += ",\"name\":" + jsonQuote(name);
    out += ",\"size\":" + QByteArray::number(size);
    out += ",\"path\":" + jsonQuote(path);
    out += ",\"kind\":" + jsonQuote(kind);
    out += ",\"text\":" + (text ? jsonQuote(*text) : QByteArray("null"));
    out += '}';
    return out;
}

QByteArray SharedFile::listToJson(const QList<SharedFile> &items)
{
    QByteArray out = "[";
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        out += items[i].toJson();
    }
    out += ']';
    return out;
}

const SharedFile &SharedFile::placeholder()
{
    static const SharedFile none;
    return none;
}

const SharedFile &SharedFile::find(const QList<SharedFile> &items, qint64 id)
{
    for (const SharedFile &f : items) {
        if (f.id == id)
            return f;
    }
    return placeholder();
}
