#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

// A text as a QR code: its UTF-8 bytes in byte mode at error correction level M (never raised),
// in the smallest version that holds them. Drawn black on white in a 180 by 180 square that
// keeps a 10-pixel white margin, each module a whole number of device pixels so the code stays
// sharp on any screen scale.
class QrView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int side = 180;
    static constexpr int margin = 10;

    // The module matrix of one code, row by row; true is a dark module.
    struct Matrix
    {
        int version = 0;
        int size = 0;
        std::vector<bool> modules;

        bool dark(int x, int y) const { return modules[std::size_t(y) * std::size_t(size) + std::size_t(x)]; }
    };

    // None when the text is too long for any QR version at level M.
    static std::optional<Matrix> encode(const QString &text);

    explicit QrView(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return _text; }
    // The code now drawn; none when the text does not fit (the square then shows an error mark).
    const std::optional<Matrix> &matrix() const { return _matrix; }
    // Device pixels per module at the widget's current scale (0 without a code).
    int modulePixels() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage _render(qreal devicePixelRatio) const;

    QString _text;
    bool _encoded = false;
    std::optional<Matrix> _matrix;
    QImage _cache;
};
