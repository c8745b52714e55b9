#pragma once

// The QR code of a pairing offer: error correction M, the smallest version that holds the text,
// black modules on a white square with a quiet zone of three modules on each side.

#include <QImage>
#include <QString>
#include <QWidget>
#include <vector>

namespace tervix {

// The modules of a QR code, row by row; empty when the text cannot be encoded.
struct QrModules {
    int side = 0;
    std::vector<bool> dark; // side × side, row-major

    bool isDark(int row, int column) const { return dark[std::size_t(row * side + column)]; }
    static QrModules encode(const QString& text);
};

class QrView : public QWidget {
    Q_OBJECT
public:
    explicit QrView(const QString& data = QString(), int size = 280, QWidget* parent = nullptr);

    // Encodes anew only when the text changes.
    void setData(const QString& data);
    QString data() const { return _data; }
    const QrModules& modules() const { return _modules; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _data;
    int _size;
    QrModules _modules;
};

} // namespace tervix
