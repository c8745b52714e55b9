#pragma once

// Icons are glyphs of the Material Icons font (Debian: fonts-material-design-icons-iconfont),
// painted in a colour role. An "outlined" icon strokes the glyph's outline instead of filling
// it, which gives the outlined variant of a symbol that the font only has filled.

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace tervix {

struct AppIcon {
    char16_t code = 0;
    bool outlined = false;

    bool isNull() const { return code == 0; }
    bool operator==(const AppIcon&) const = default;
};

namespace icons {
inline constexpr AppIcon none{};
inline constexpr AppIcon orders{0xe14f};           // content_paste
inline constexpr AppIcon ordersSelected{0xe85d};   // assignment
inline constexpr AppIcon inbox{0xe0e1};            // mail_outline
inline constexpr AppIcon inboxSelected{0xe158};    // mail
inline constexpr AppIcon schedule{0xe616};         // event_note
inline constexpr AppIcon scheduleSelected{0xe878}; // event
inline constexpr AppIcon archive{0xe7fc};          // people_outline
inline constexpr AppIcon archiveSelected{0xe7fb};  // people
inline constexpr AppIcon nc{0xf049};               // precision_manufacturing
inline constexpr AppIcon settings{0xe8b8, true};   // settings, outlined
inline constexpr AppIcon settingsSelected{0xe8b8};
inline constexpr AppIcon more{0xe5d3};   // more_horiz
inline constexpr AppIcon rocket{0xeb9b}; // rocket_launch
inline constexpr AppIcon flask{0xea4b};  // science
inline constexpr AppIcon lock{0xe897};
inline constexpr AppIcon restore{0xe8b3};
inline constexpr AppIcon close{0xe5cd};
inline constexpr AppIcon expandMore{0xe5cf};
inline constexpr AppIcon chevronRight{0xe5cc};
inline constexpr AppIcon checkCircle{0xe86c};
inline constexpr AppIcon error{0xe000};
inline constexpr AppIcon errorOutline{0xe001};
inline constexpr AppIcon warning{0xe002};
inline constexpr AppIcon warningAmber{0xf083};
inline constexpr AppIcon info{0xe88e};
inline constexpr AppIcon infoOutline{0xe88f};
inline constexpr AppIcon search{0xe8b6};
inline constexpr AppIcon add{0xe145};
inline constexpr AppIcon undo{0xe166};
inline constexpr AppIcon check{0xe5ca};
inline constexpr AppIcon palette{0xe40a};
inline constexpr AppIcon contrast{0xeb37};
inline constexpr AppIcon notifications{0xe7f4};
inline constexpr AppIcon backup{0xe864};
inline constexpr AppIcon construction{0xea3c}; // construction
inline constexpr AppIcon folder{0xe2c7};
inline constexpr AppIcon person{0xe7ff};
inline constexpr AppIcon personAdd{0xe7fe};
inline constexpr AppIcon people{0xe7fb};
inline constexpr AppIcon edit{0xe3c9};
inline constexpr AppIcon tag{0xe9ef};
inline constexpr AppIcon place{0xe55f};
inline constexpr AppIcon phone{0xe0cd};
inline constexpr AppIcon smartphone{0xe32c};
inline constexpr AppIcon mail{0xe158};
inline constexpr AppIcon globe{0xe894}; // language
inline constexpr AppIcon receipt{0xe8b0};
inline constexpr AppIcon business{0xe0af};
inline constexpr AppIcon moreVert{0xe5d4};
inline constexpr AppIcon copy{0xe14d}; // content_copy
inline constexpr AppIcon replay{0xe042};
inline constexpr AppIcon code{0xe86f};
inline constexpr AppIcon openInNew{0xe89e};
inline constexpr AppIcon link{0xe157};
inline constexpr AppIcon help{0xe887};
inline constexpr AppIcon refresh{0xe5d5};
inline constexpr AppIcon folderOpen{0xe2c8};
} // namespace icons

// Paints the icon centred in rect at size × size pixels.
void paintIcon(QPainter& painter, const QRectF& rect, AppIcon icon, const QColor& color,
               double size);
// The icon as a QIcon in one colour (for Qt widgets that take a QIcon).
QIcon makeIcon(AppIcon icon, const QColor& color, int size);

} // namespace tervix
