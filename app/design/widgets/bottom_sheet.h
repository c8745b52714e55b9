#pragma once

// A modal bottom sheet: slides up from the bottom edge over a barrier; closes through the same
// rule as every route.

#include "design/widgets/overlay_route.h"

namespace tervix {

class BottomSheetRoute : public OverlayRoute {
    Q_OBJECT
public:
    BottomSheetRoute(QWidget* window, QWidget* content);

protected:
    void placeSheet(double progress) override;
};

// Opens content as a bottom sheet over the window of context.
BottomSheetRoute* showBottomSheet(QWidget* context, QWidget* content);

} // namespace tervix
