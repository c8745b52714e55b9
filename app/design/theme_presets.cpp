/*
 * Supplies the ten built-in colour themes and finds one by its id. buildPresets spells out the
 * list, standardThemes builds it on first use and keeps it until the program ends, and themeById
 * searches that same list. The references handed out therefore point into shared storage that does
 * not change, and ThemeController relies on this when it keeps a preset's address. The order
 * matters too: the first entry is the fallback for an unknown id.
 */
#include "design/theme_presets.h"

namespace tervix {

namespace {

using R = AppColorRole;

// Every preset below sets the same 21 roles, so a role added to one belongs in all ten. In each of
// them statusQuote repeats info and statusDone repeats success as separate literals; to keep a
// pair equal, both have to be edited. The id is what the preferences store, so renaming one sends
// everyone who had chosen it back to the fallback.
std::vector<ThemePreset> buildPresets() {
    std::vector<ThemePreset> presets;
    // Room for the ten entries below, so the vector does not reallocate while it grows. An
    // eleventh would still work, at the cost of one reallocation.
    presets.reserve(10);
    // Must stay first, because themeById falls back to the front of the list. As in the other
    // light presets, surface and surfaceRaised are the same colour, so a raised area stands out by
    // its border or shadow and not by its fill.
    presets.push_back(
        ThemePreset{QStringLiteral("klar"), QStringLiteral("Klar"),
                    QStringLiteral("Neutrales Hell mit blauem Akzent"), ThemeBrightness::light,
                    AppColors::fromRgb({
                        {R::background, 0xF3F5F8},     {R::surface, 0xFFFFFF},
                        {R::surfaceRaised, 0xFFFFFF},  {R::surfaceSunken, 0xEBEEF3},
                        {R::border, 0xDCE1E8},         {R::borderStrong, 0xB9C1CD},
                        {R::textPrimary, 0x141820},    {R::textSecondary, 0x434C5B},
                        {R::textMuted, 0x5C6575},      {R::accent, 0x2356D4},
                        {R::onAccent, 0xFFFFFF},       {R::success, 0x17703E},
                        {R::warning, 0x8F4E00},        {R::danger, 0xBE1E1E},
                        {R::info, 0x1D62A8},           {R::statusInquiry, 0x6347C4},
                        {R::statusQuote, 0x1D62A8},    {R::statusInProgress, 0x8F5300},
                        {R::statusDone, 0x17703E},     {R::statusDelivered, 0x0B6E72},
                        {R::statusInvoiced, 0x555E6C},
                    }),
                    false});
    // statusDelivered repeats the accent, 0x0D6B64, so a new accent needs the same edit there if
    // the two are to stay alike. statusInProgress is close to warning but not equal: 0x8F5300
    // against 0x8F4F00.
    presets.push_back(
        ThemePreset{QStringLiteral("papier"), QStringLiteral("Papier"),
                    QStringLiteral("Warmes Cremeweiß mit Petrol"), ThemeBrightness::light,
                    AppColors::fromRgb({
                        {R::background, 0xF4F0E9},     {R::surface, 0xFFFDF8},
                        {R::surfaceRaised, 0xFFFDF8},  {R::surfaceSunken, 0xEDE7DD},
                        {R::border, 0xDFD7CA},         {R::borderStrong, 0xC4B9A7},
                        {R::textPrimary, 0x1E1A15},    {R::textSecondary, 0x4F473D},
                        {R::textMuted, 0x685F53},      {R::accent, 0x0D6B64},
                        {R::onAccent, 0xFFFFFF},       {R::success, 0x2A6E2D},
                        {R::warning, 0x8F4F00},        {R::danger, 0xAE2219},
                        {R::info, 0x245F9C},           {R::statusInquiry, 0x6B47B5},
                        {R::statusQuote, 0x245F9C},    {R::statusInProgress, 0x8F5300},
                        {R::statusDone, 0x2A6E2D},     {R::statusDelivered, 0x0D6B64},
                        {R::statusInvoiced, 0x5F574D},
                    }),
                    false});
    // Accent and success are both dark greens, 0x26704A and 0x1D6B37, so colour alone hardly tells
    // a selected item from a successful one. statusDelivered is kept apart from them by its higher
    // blue part, 0x6A.
    presets.push_back(
        ThemePreset{QStringLiteral("salbei"), QStringLiteral("Salbei"),
                    QStringLiteral("Ruhiges Hellgrün, augenschonend"), ThemeBrightness::light,
                    AppColors::fromRgb({
                        {R::background, 0xEFF4F0},     {R::surface, 0xFFFFFF},
                        {R::surfaceRaised, 0xFFFFFF},  {R::surfaceSunken, 0xE4ECE6},
                        {R::border, 0xD1DDD4},         {R::borderStrong, 0xB0C2B5},
                        {R::textPrimary, 0x13201A},    {R::textSecondary, 0x3F4F45},
                        {R::textMuted, 0x5A6A60},      {R::accent, 0x26704A},
                        {R::onAccent, 0xFFFFFF},       {R::success, 0x1D6B37},
                        {R::warning, 0x8A4F00},        {R::danger, 0xB01F16},
                        {R::info, 0x1F6196},           {R::statusInquiry, 0x65489E},
                        {R::statusQuote, 0x1F6196},    {R::statusInProgress, 0x8A5200},
                        {R::statusDone, 0x1D6B37},     {R::statusDelivered, 0x0E6A6A},
                        {R::statusInvoiced, 0x56625A},
                    }),
                    false});
    // The accent 0xA84A06 and the warning 0x8C4A00 share their green part and differ mainly in
    // red, 0xA8 against 0x8C. Moving either towards the other would make buttons look like
    // warnings.
    presets.push_back(
        ThemePreset{QStringLiteral("sand"), QStringLiteral("Sand"),
                    QStringLiteral("Helles Beige mit Kupfer-Orange"), ThemeBrightness::light,
                    AppColors::fromRgb({
                        {R::background, 0xF6F0E6},     {R::surface, 0xFFFBF4},
                        {R::surfaceRaised, 0xFFFBF4},  {R::surfaceSunken, 0xEEE5D6},
                        {R::border, 0xE1D5C1},         {R::borderStrong, 0xC8B699},
                        {R::textPrimary, 0x211A11},    {R::textSecondary, 0x55493A},
                        {R::textMuted, 0x6D6050},      {R::accent, 0xA84A06},
                        {R::onAccent, 0xFFFFFF},       {R::success, 0x2F6B24},
                        {R::warning, 0x8C4A00},        {R::danger, 0xAD1F1F},
                        {R::info, 0x2A5D99},           {R::statusInquiry, 0x6E45A8},
                        {R::statusQuote, 0x2A5D99},    {R::statusInProgress, 0x8C4F00},
                        {R::statusDone, 0x2F6B24},     {R::statusDelivered, 0x166868},
                        {R::statusInvoiced, 0x63584A},
                    }),
                    false});
    // The accent 0x4840D6 lies near the violet of statusInquiry, 0x7340BF: the green parts are
    // equal, and the red part, 0x48 against 0x73, does most of the work of separating them.
    presets.push_back(
        ThemePreset{QStringLiteral("gletscher"), QStringLiteral("Gletscher"),
                    QStringLiteral("Kühles Hellblau-Grau mit Indigo"), ThemeBrightness::light,
                    AppColors::fromRgb({
                        {R::background, 0xECF1F7},     {R::surface, 0xFFFFFF},
                        {R::surfaceRaised, 0xFFFFFF},  {R::surfaceSunken, 0xE1E8F1},
                        {R::border, 0xCED8E5},         {R::borderStrong, 0xAFBDD0},
                        {R::textPrimary, 0x111726},    {R::textSecondary, 0x3E4A60},
                        {R::textMuted, 0x56637A},      {R::accent, 0x4840D6},
                        {R::onAccent, 0xFFFFFF},       {R::success, 0x13703A},
                        {R::warning, 0x8F4800},        {R::danger, 0xBA1C1C},
                        {R::info, 0x0B5F92},           {R::statusInquiry, 0x7340BF},
                        {R::statusQuote, 0x0B5F92},    {R::statusInProgress, 0x8F5000},
                        {R::statusDone, 0x13703A},     {R::statusDelivered, 0x0A6B6E},
                        {R::statusInvoiced, 0x525D70},
                    }),
                    false});
    // The first dark preset. Here, as in the four after it, the fills grow lighter with height:
    // sunken 0x121417, background 0x16181C, surface 0x1E2126, raised 0x262A30. Text on the accent
    // is nearly black instead of white, because the accents are light. statusInProgress equals
    // warning in all five, unlike in the light presets, where the two differ slightly.
    presets.push_back(
        ThemePreset{QStringLiteral("graphit"), QStringLiteral("Graphit"),
                    QStringLiteral("Neutrales Dunkelgrau mit Blau"), ThemeBrightness::dark,
                    AppColors::fromRgb({
                        {R::background, 0x16181C},     {R::surface, 0x1E2126},
                        {R::surfaceRaised, 0x262A30},  {R::surfaceSunken, 0x121417},
                        {R::border, 0x32363D},         {R::borderStrong, 0x4A505A},
                        {R::textPrimary, 0xECEEF1},    {R::textSecondary, 0xB6BCC6},
                        {R::textMuted, 0x989FAA},      {R::accent, 0x6B98F2},
                        {R::onAccent, 0x0B1220},       {R::success, 0x55C68F},
                        {R::warning, 0xE6A951},        {R::danger, 0xF07A7A},
                        {R::info, 0x63ACEB},           {R::statusInquiry, 0xAF9BF5},
                        {R::statusQuote, 0x63ACEB},    {R::statusInProgress, 0xE6A951},
                        {R::statusDone, 0x55C68F},     {R::statusDelivered, 0x4FC5C2},
                        {R::statusInvoiced, 0xA4ABB6},
                    }),
                    false});
    // statusDelivered repeats the accent 0x3FC8E2, so a delivered mark and an accented control
    // have the same colour. info, 0x76ABFF, is bluer and stays distinct from both.
    presets.push_back(
        ThemePreset{QStringLiteral("nacht"), QStringLiteral("Nacht"),
                    QStringLiteral("Tiefes Nachtblau mit Cyan"), ThemeBrightness::dark,
                    AppColors::fromRgb({
                        {R::background, 0x0D131F},     {R::surface, 0x141B29},
                        {R::surfaceRaised, 0x1B2435},  {R::surfaceSunken, 0x0A0F18},
                        {R::border, 0x253045},         {R::borderStrong, 0x36435C},
                        {R::textPrimary, 0xE8EDF5},    {R::textSecondary, 0xAAB6C8},
                        {R::textMuted, 0x8695AB},      {R::accent, 0x3FC8E2},
                        {R::onAccent, 0x04202A},       {R::success, 0x4ECD8E},
                        {R::warning, 0xF0B65C},        {R::danger, 0xF47F7F},
                        {R::info, 0x76ABFF},           {R::statusInquiry, 0xB39DFA},
                        {R::statusQuote, 0x76ABFF},    {R::statusInProgress, 0xF0B65C},
                        {R::statusDone, 0x4ECD8E},     {R::statusDelivered, 0x3FC8E2},
                        {R::statusInvoiced, 0x9BA7BA},
                    }),
                    false});
    // Three roles share the green part 0xD4 and are told apart by the rest: accent 0x62D4A2,
    // success 0x8FD47F with more red, and statusDelivered 0x62D4C4 with more blue. Change them
    // together, or two of them may merge.
    presets.push_back(
        ThemePreset{QStringLiteral("wald"), QStringLiteral("Wald"),
                    QStringLiteral("Dunkles Tannengrün mit Mint"), ThemeBrightness::dark,
                    AppColors::fromRgb({
                        {R::background, 0x101915},     {R::surface, 0x16221D},
                        {R::surfaceRaised, 0x1D2C25},  {R::surfaceSunken, 0x0B120F},
                        {R::border, 0x293A32},         {R::borderStrong, 0x3B5046},
                        {R::textPrimary, 0xE5F0EA},    {R::textSecondary, 0xA9BDB2},
                        {R::textMuted, 0x8BA095},      {R::accent, 0x62D4A2},
                        {R::onAccent, 0x052017},       {R::success, 0x8FD47F},
                        {R::warning, 0xE9B65E},        {R::danger, 0xF28585},
                        {R::info, 0x70BBE8},           {R::statusInquiry, 0xB7A3F0},
                        {R::statusQuote, 0x70BBE8},    {R::statusInProgress, 0xE9B65E},
                        {R::statusDone, 0x8FD47F},     {R::statusDelivered, 0x62D4C4},
                        {R::statusInvoiced, 0xA2B3AA},
                    }),
                    false});
    // One of the two presets whose last value is true. Its greys are neutral, with equal red,
    // green and blue parts, and statusInvoiced repeats textMuted, 0xC2C2C2. The accent 0xFFD400
    // and the warning 0xFFB52E both have full red, so the green part has to keep them apart.
    presets.push_back(
        ThemePreset{QStringLiteral("werkstatt"), QStringLiteral("Werkstatt"),
                    QStringLiteral("Tiefschwarz mit Signalgelb"), ThemeBrightness::dark,
                    AppColors::fromRgb({
                        {R::background, 0x0A0A0A},     {R::surface, 0x141414},
                        {R::surfaceRaised, 0x1C1C1C},  {R::surfaceSunken, 0x050505},
                        {R::border, 0x3D3D3D},         {R::borderStrong, 0x6B6B6B},
                        {R::textPrimary, 0xFFFFFF},    {R::textSecondary, 0xE3E3E3},
                        {R::textMuted, 0xC2C2C2},      {R::accent, 0xFFD400},
                        {R::onAccent, 0x000000},       {R::success, 0x45E08C},
                        {R::warning, 0xFFB52E},        {R::danger, 0xFF7A7A},
                        {R::info, 0x6CCFFF},           {R::statusInquiry, 0xC9B6FF},
                        {R::statusQuote, 0x6CCFFF},    {R::statusInProgress, 0xFFB52E},
                        {R::statusDone, 0x45E08C},     {R::statusDelivered, 0x3FE0D0},
                        {R::statusInvoiced, 0xC2C2C2},
                    }),
                    true});
    // The accent is the orange here, 0xFF8C1F, so warning moves towards yellow, 0xFFCC40, to
    // remain distinct from it. As in the preset before, the last value is true, text on the accent
    // is pure black and statusInvoiced repeats textMuted.
    presets.push_back(
        ThemePreset{QStringLiteral("signal"), QStringLiteral("Signal"),
                    QStringLiteral("Stahlgrau mit Warnorange"), ThemeBrightness::dark,
                    AppColors::fromRgb({
                        {R::background, 0x0F1317},     {R::surface, 0x161B20},
                        {R::surfaceRaised, 0x1E252B},  {R::surfaceSunken, 0x090C0F},
                        {R::border, 0x3A4550},         {R::borderStrong, 0x5E6B78},
                        {R::textPrimary, 0xFFFFFF},    {R::textSecondary, 0xDDE4EB},
                        {R::textMuted, 0xB9C4CF},      {R::accent, 0xFF8C1F},
                        {R::onAccent, 0x000000},       {R::success, 0x4AE394},
                        {R::warning, 0xFFCC40},        {R::danger, 0xFF7D7D},
                        {R::info, 0x70C8FF},           {R::statusInquiry, 0xC6B3FF},
                        {R::statusQuote, 0x70C8FF},    {R::statusInProgress, 0xFFCC40},
                        {R::statusDone, 0x4AE394},     {R::statusDelivered, 0x45DED0},
                        {R::statusInvoiced, 0xB9C4CF},
                    }),
                    true});
    return presets;
}

} // namespace

// The local static is built once, on the first call, and C++ makes that initialisation safe when
// several threads arrive together. The vector is const afterwards, so it cannot reallocate and
// references to its elements stay valid until static objects are destroyed at exit.
const std::vector<ThemePreset>& standardThemes() {
    static const std::vector<ThemePreset> presets = buildPresets();
    return presets;
}

// Compares ids exactly, including case: "nacht" finds its preset, while "Nacht", its name, does
// not and yields the fallback. The first match wins, so a second preset with the same id could not
// be reached from here. Callers get no sign that the fallback was used; one that needs to know
// must compare the returned id with its own.
const ThemePreset& themeById(const QString& id) {
    const auto& presets = standardThemes();
    for (const ThemePreset& preset : presets) {
        if (preset.id == id)
            return preset;
    }
    // front() needs a list that is not empty, which holds because buildPresets adds its entries
    // unconditionally.
    return presets.front(); // "klar"
}

} // namespace tervix
