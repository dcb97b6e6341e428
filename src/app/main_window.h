#pragma once

#include "l10n/app_locale.h"

#include <QWidget>

#include <memory>

class AppContainer;
class AppLocalizations;
class AppRouter;
class QTranslator;

// The application's window: the router's pages inside, the title, the language and its
// direction. It follows the language store: a new choice installs the matching texts for the
// whole window, lays it out right to left for Arabic and asks every page to retranslate
// (QEvent::LanguageChange); the pages on the stack stay as they are.
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    // Takes the router (and starts it once the texts are in place).
    MainWindow(AppContainer &container, AppRouter *router, QWidget *parent = nullptr);
    ~MainWindow() override;

    AppRouter *router() const { return _router; }
    const AppLocale &resolvedLocale() const { return _resolved; }

private:
    void _applyLocale();

    AppContainer &_container;
    AppRouter *_router;
    AppLocale _resolved;
    std::unique_ptr<QTranslator> _qtTexts;
};
