#pragma once

#include <QWidget>

class QPropertyAnimation;

namespace tervix {

// A banner above the shell's pages: it takes no height while it has nothing to tell, and
// appearing, disappearing and changing its height animate over 200 ms. Subclasses put their
// content into inner()'s layout, say with setShowing() whether there is something to show, and
// then call slideToContent().
class SlidingBanner : public QWidget {
    Q_OBJECT
public:
    explicit SlidingBanner(QWidget* parent = nullptr);

    // True while the banner has something to show (it may still be animating).
    bool isShowing() const { return _showing; }

protected:
    QWidget* inner() const { return _inner; }
    void setShowing(bool showing) { _showing = showing; }
    // The height the banner's content needs at the present width, padding included.
    int targetHeight() const;
    // Moves to targetHeight(): at once the first time (no animation at start-up), animated after.
    void slideToContent();
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* _inner;
    QPropertyAnimation* _animation;
    bool _showing = false;
    bool _first = true;
};

} // namespace tervix
