#pragma once

#include "features/orders/print/print_model.h"

#include <QFuture>
#include <QList>
#include <memory>

namespace tervix {

// The job card's geometry on A4 portrait, in points (millimetres × 72/25.4).
namespace sheet_geometry {
inline constexpr double kPageWidth = 595.2755905511812;
inline constexpr double kPageHeight = 841.8897637795277;
inline constexpr double kMargin = 39.68503937007874;
inline constexpr double kRight = 555.5905511811025;
inline constexpr double kContentWidth = 515.9055118110236;
inline constexpr double kBottom = 802.204724409449;
inline constexpr double kLabelWidth = 134.13543307086616;
inline constexpr double kColumnBorder = 173.8204724409449;
inline constexpr double kStepPitch = 266.9527559055118;
inline constexpr double kStepWidth = 248.95275590551182;
} // namespace sheet_geometry

// Paints the order sheet into one or more A4 pages. With drawingsFollow the drawing row names
// the page the drawings start on; when the sheet itself needs several pages it is painted a
// second time so that reference is right.
QList<std::shared_ptr<const SheetPicture>> paintOrderSheet(const OrderSheet& sheet,
                                                           bool drawingsFollow);

// Rasterises one sheet page onto white at dpi: round(595.28 × dpi/72) × round(841.89 × dpi/72)
// pixels as red, green, blue, alpha bytes. Runs on a worker thread.
QFuture<RasterImage> renderSheetPage(std::shared_ptr<const SheetPicture> picture, double dpi);
// The same, on the calling thread.
RasterImage renderSheetPageNow(const SheetPicture& picture, double dpi);

} // namespace tervix
