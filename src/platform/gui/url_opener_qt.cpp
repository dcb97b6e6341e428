#include "platform/gui/url_opener.h"

#include <QDesktopServices>

namespace {

// ShellExecute on Windows, xdg-open (or the desktop portal) on Linux.
class QtUrlOpener : public UrlOpener
{
public:
    bool openUrl(const QUrl &url) override { return url.isValid() && QDesktopServices::openUrl(url); }
};

} // namespace

std::unique_ptr<UrlOpener> createSystemUrlOpener() { return std::make_unique<QtUrlOpener>(); }
