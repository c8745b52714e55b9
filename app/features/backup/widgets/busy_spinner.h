#pragma once

// A small turning arc in a colour role, for work in progress inside buttons and dialogs.

#include "design/app_colors.h"

#include <QWidget>

class QVariantAnimation;

namespace tervix {

class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(int size = 18, AppColorRole color = AppColorRole::accent,
                         QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    AppColorRole _color;
    QVariantAnimation* _turn;
    double _angle = 0;
};

} // namespace tervix
