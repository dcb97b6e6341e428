#pragma once

#include <QWidget>

// What the router shows for a location that matches no route: what went wrong and one button
// that goes to "/".
class ErrorPage : public QWidget
{
    Q_OBJECT
public:
    explicit ErrorPage(const QString &location, QWidget *parent = nullptr);
};
