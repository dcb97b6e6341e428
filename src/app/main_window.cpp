/*
 * Builds the application window around the router and keeps its language in line with the locale
 * store. Each change resolves a locale, installs the app's texts, Qt's own translations, the
 * layout direction and the matching style sheet, and then sends a LanguageChange event so every
 * page retranslates.
 */
#include "app/main_window.h"

#include "app/app_container.h"
#include "l10n/app_localizations.h"
#include "l10n/language_resolution.h"
#include "routing/app_router.h"
#include "theme/theme_data.h"

#include <QApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QTranslator>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

MainWindow::MainWindow(AppContainer &container, AppRouter *router, QWidget *parent)
    : QWidget(parent)
    , _container(container)
    , _router(router)
{
    setObjectName(u"appRoot"_s);
    setAttribute(Qt::WA_StyledBackground);
    setMinimumSize(360, 480);
    resize(900, 700);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router);

    // Runs before router->start(), so the first page is built with its texts already installed.
    _applyLocale();
    connect(&container.locale(), &LocaleNotifier::changed, this, &MainWindow::_applyLocale);
    router->start();
}

MainWindow::~MainWindow()
{
    if (_qtTexts)
        QCoreApplication::removeTranslator(_qtTexts.get());
}

void MainWindow::_applyLocale()
{
    // A stored choice wins; with none, the system locale is the candidate handed to the resolver.
    const std::optional<AppLocale> candidate =
        _container.locale().state() ? _container.locale().state() : systemLocaleCandidate();
    _resolved = resolveAppLocale(candidate);
    const AppLocalizations &texts = lookupAppLocalizations(_resolved);
    AppLocalizations::install(this, &texts);

    const QLocale qtLocale = _resolved.toQLocale();
    QLocale::setDefault(qtLocale);
    setLocale(qtLocale);
    QGuiApplication::setLayoutDirection(_resolved.textDirection());
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        const QString sheet = AppTheme::light().styleSheetFor(_resolved.languageCode);
        // Comparing first avoids restyling every widget when the sheet for this language is
        // unchanged.
        if (app->styleSheet() != sheet)
            app->setStyleSheet(sheet);
    }
    setWindowTitle(texts.appTitle());

    // Qt's own texts (standard dialogs, context menus) in the same language, where installed.
    if (_qtTexts) {
        // The old translator is removed before a new one is tried, so a language without Qt
        // translations shows Qt's untranslated texts rather than the previous language's.
        QCoreApplication::removeTranslator(_qtTexts.get());
        _qtTexts.reset();
    }
    auto qtTexts = std::make_unique<QTranslator>();
    if (qtTexts->load(qtLocale, u"qtbase"_s, u"_"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        _qtTexts = std::move(qtTexts);
        QCoreApplication::installTranslator(_qtTexts.get());
    }

    // Every page at once, now rather than on a later turn of the loop.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(this, &change);
}
