#pragma once

// The 21 colour roles of the program and the palette of one theme. Screens never name a colour
// value: they take a role of the current palette (AppColors::current()) or its soft tint.

#include <QColor>
#include <QString>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

class QWidget;

namespace tervix {

// Declaration order matters: interpolation walks the roles in it.
enum class AppColorRole {
    background,
    surface,
    surfaceRaised,
    surfaceSunken,
    border,
    borderStrong,
    textPrimary,
    textSecondary,
    textMuted,
    accent,
    onAccent,
    success,
    warning,
    danger,
    info,
    statusInquiry,
    statusQuote,
    statusInProgress,
    statusDone,
    statusDelivered,
    statusInvoiced,
};

inline constexpr int kAppColorRoleCount = 21;

// All roles in declaration order.
const std::array<AppColorRole, kAppColorRoleCount>& allAppColorRoles();
// The German label that names a role ("Hintergrund", "Akzent", …).
QString appColorRoleLabel(AppColorRole role);

// The palette of one theme: one opaque colour per role, never changed after construction.
// The colour between a (t = 0) and b (t = 1), channel by channel including alpha.
QColor lerpColor(const QColor& a, const QColor& b, double t);

class AppColors {
public:
    // Each role's 0xRRGGBB value, made opaque. Every role must be given.
    static AppColors fromRgb(std::initializer_list<std::pair<AppColorRole, std::uint32_t>> rgb);

    QColor operator[](AppColorRole role) const { return _colors[std::size_t(role)]; }

    QColor background() const { return (*this)[AppColorRole::background]; }
    QColor surface() const { return (*this)[AppColorRole::surface]; }
    QColor surfaceRaised() const { return (*this)[AppColorRole::surfaceRaised]; }
    QColor surfaceSunken() const { return (*this)[AppColorRole::surfaceSunken]; }
    QColor border() const { return (*this)[AppColorRole::border]; }
    QColor borderStrong() const { return (*this)[AppColorRole::borderStrong]; }
    QColor textPrimary() const { return (*this)[AppColorRole::textPrimary]; }
    QColor textSecondary() const { return (*this)[AppColorRole::textSecondary]; }
    QColor textMuted() const { return (*this)[AppColorRole::textMuted]; }
    QColor accent() const { return (*this)[AppColorRole::accent]; }
    QColor onAccent() const { return (*this)[AppColorRole::onAccent]; }
    QColor success() const { return (*this)[AppColorRole::success]; }
    QColor warning() const { return (*this)[AppColorRole::warning]; }
    QColor danger() const { return (*this)[AppColorRole::danger]; }
    QColor info() const { return (*this)[AppColorRole::info]; }
    QColor statusInquiry() const { return (*this)[AppColorRole::statusInquiry]; }
    QColor statusQuote() const { return (*this)[AppColorRole::statusQuote]; }
    QColor statusInProgress() const { return (*this)[AppColorRole::statusInProgress]; }
    QColor statusDone() const { return (*this)[AppColorRole::statusDone]; }
    QColor statusDelivered() const { return (*this)[AppColorRole::statusDelivered]; }
    QColor statusInvoiced() const { return (*this)[AppColorRole::statusInvoiced]; }

    // A light, opaque tint of the colour for backgrounds of badges, notices and selected rows:
    // the colour at 14 % over this palette's surface.
    QColor soft(const QColor& color) const;
    QColor soft(AppColorRole role) const { return soft((*this)[role]); }

    // The palette between this one (t = 0) and other (t = 1), role by role.
    AppColors lerp(const AppColors* other, double t) const;
    AppColors lerp(const AppColors& other, double t) const { return lerp(&other, t); }

    bool operator==(const AppColors& other) const;

    // The palette of the theme on screen right now (during a change of preset, the
    // interpolated one). Every widget paints with it.
    static const AppColors& current();
    // The palette that a widget paints with (today the application's current palette; the
    // widget argument keeps call sites ready for per-window themes).
    static const AppColors& of(const QWidget* widget);

private:
    AppColors() = default;
    std::array<QColor, kAppColorRoleCount> _colors{};
};

} // namespace tervix
