#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <functional>

namespace tervix {

// One page of the print dialog's preview: the paper at scale with its image (an hourglass while
// there is none yet) and a caption below.
class PreviewPage : public QWidget {
public:
    // image answers the picture as it is now, or none.
    PreviewPage(QSizeF boxSize, QString caption, std::function<const QImage*()> image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSizeF _box;
    QString _caption;
    std::function<const QImage*()> _image;
};

} // namespace tervix
