#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

class QtClipboard : public Clipboard
{
public:
    void setText(const QString &text) override { QGuiApplication::clipboard()->setText(text); }
    QString text() const override { return QGuiApplication::clipboard()->text(); }
};

} // namespace

std::unique_ptr<Clipboard> createSystemClipboard() { return std::make_unique<QtClipboard>(); }
