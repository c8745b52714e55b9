/*
 * Holds the palette logic: one colour per role in an array indexed by the role's enum value. A
 * palette starts in fromRgb, which refuses an incomplete list, and lerp makes those in between by
 * mixing two palettes role by role. allAppColorRoles drives that walk, so the enum has to stay
 * numbered from 0 without gaps and kAppColorRoleCount has to match it.
 */
#include "design/app_colors.h"

#include <stdexcept>

namespace tervix {

const std::array<AppColorRole, kAppColorRoleCount>& allAppColorRoles() {
    // Built once, on the first call, and shared by reference afterwards.
    static const std::array<AppColorRole, kAppColorRoleCount> roles = [] {
        std::array<AppColorRole, kAppColorRoleCount> r{};
        for (int i = 0; i < kAppColorRoleCount; ++i)
            r[std::size_t(i)] = AppColorRole(i);
        return r;
    }();
    return roles;
}

QString appColorRoleLabel(AppColorRole role) {
    // Without a default case the compiler can warn when a new role has no label; the empty text is
    // left for values outside the enum.
    switch (role) {
    case AppColorRole::background:
        return QStringLiteral("Hintergrund");
    case AppColorRole::surface:
        return QStringLiteral("Fläche");
    case AppColorRole::surfaceRaised:
        return QStringLiteral("Fläche erhöht");
    case AppColorRole::surfaceSunken:
        return QStringLiteral("Fläche vertieft");
    case AppColorRole::border:
        return QStringLiteral("Rahmen");
    case AppColorRole::borderStrong:
        return QStringLiteral("Rahmen kräftig");
    case AppColorRole::textPrimary:
        return QStringLiteral("Text");
    case AppColorRole::textSecondary:
        return QStringLiteral("Text gedämpft");
    case AppColorRole::textMuted:
        return QStringLiteral("Text dezent");
    case AppColorRole::accent:
        return QStringLiteral("Akzent");
    case AppColorRole::onAccent:
        return QStringLiteral("Text auf Akzent");
    case AppColorRole::success:
        return QStringLiteral("Erfolg");
    case AppColorRole::warning:
        return QStringLiteral("Warnung");
    case AppColorRole::danger:
        return QStringLiteral("Gefahr / überfällig");
    case AppColorRole::info:
        return QStringLiteral("Hinweis");
    case AppColorRole::statusInquiry:
        return QStringLiteral("Status: Anfrage");
    case AppColorRole::statusQuote:
        return QStringLiteral("Status: Angebot");
    case AppColorRole::statusInProgress:
        return QStringLiteral("Status: in Arbeit");
    case AppColorRole::statusDone:
        return QStringLiteral("Status: fertig");
    case AppColorRole::statusDelivered:
        return QStringLiteral("Status: geliefert");
    case AppColorRole::statusInvoiced:
        return QStringLiteral("Status: berechnet");
    }
    return QString();
}

AppColors AppColors::fromRgb(std::initializer_list<std::pair<AppColorRole, std::uint32_t>> rgb) {
    AppColors colors;
    std::array<bool, kAppColorRoleCount> given{};
    for (const auto& [role, value] : rgb) {
        // The top byte of the value is dropped and replaced by full alpha: 0x336699 becomes
        // 0xFF336699. A role given twice keeps its last value.
        colors._colors[std::size_t(role)] =
            QColor::fromRgb(QRgb(0xFF000000u | (value & 0xFFFFFFu)));
        given[std::size_t(role)] = true;
    }
    for (bool g : given) {
        if (!g)
            throw std::logic_error("AppColors::fromRgb: every colour role needs a value");
    }
    return colors;
}

// Mixes instead of using alpha, so the tint stays opaque: a colour channel of 0.0 over a surface
// channel of 1.0 gives 0.14 * 0.0 + 0.86 * 1.0 = 0.86.
QColor AppColors::soft(const QColor& color) const {
    const QColor base = surface();
    constexpr double a = 0.14;
    return QColor::fromRgbF(float(a * color.redF() + (1 - a) * base.redF()),
                            float(a * color.greenF() + (1 - a) * base.greenF()),
                            float(a * color.blueF() + (1 - a) * base.blueF()), 1.0f);
}

// t is not clamped, so callers keep it within 0 to 1. A channel going from 0.2 to 0.6 is 0.4 at t
// = 0.5.
QColor lerpColor(const QColor& a, const QColor& b, double t) {
    auto mix = [t](float x, float y) { return float(x + (y - x) * t); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()),
                            mix(a.blueF(), b.blueF()), mix(a.alphaF(), b.alphaF()));
}

AppColors AppColors::lerp(const AppColors* other, double t) const {
    if (other == nullptr)
        return *this;
    AppColors result;
    for (AppColorRole role : allAppColorRoles())
        result._colors[std::size_t(role)] = lerpColor((*this)[role], (*other)[role], t);
    return result;
}

bool AppColors::operator==(const AppColors& other) const {
    for (std::size_t i = 0; i < _colors.size(); ++i) {
        // Compares at 8 bits per channel, so the finer differences that mixing can leave behind do
        // not make two palettes unequal.
        if (_colors[i].rgba() != other._colors[i].rgba())
            return false;
    }
    return true;
}

} // namespace tervix
