#pragma once

#include <QUrl>

#include <memory>

// Opens an address in the application the system chooses for it (the default browser for web
// addresses).
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;

    // False when the system found nothing to open it with.
    virtual bool openUrl(const QUrl &url) = 0;
};

std::unique_ptr<UrlOpener> createSystemUrlOpener();
