#pragma once

// An on/off switch for settings: a pill-shaped track with a round thumb that slides to the end
// when the switch is on. Keyboard, mouse and accessibility behave like a check box.

#include <QAbstractButton>

class QVariantAnimation;

namespace tervix {

class AppSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit AppSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Where the thumb is drawn: 0 at the off end, 1 at the on end (moves over 200 ms).
    double thumbPosition() const { return _position; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void slideTo(bool on);

    double _position = 0.0;
    bool _hovered = false;
    QVariantAnimation* _slide;
};

} // namespace tervix
