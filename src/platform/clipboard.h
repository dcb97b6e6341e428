#pragma once

#include <QString>

#include <memory>

// The system clipboard, for copied links.
class Clipboard
{
public:
    virtual ~Clipboard() = default;

    virtual void setText(const QString &text) = 0;
    virtual QString text() const = 0;
};

std::unique_ptr<Clipboard> createSystemClipboard();
