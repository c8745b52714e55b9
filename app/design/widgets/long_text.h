#pragma once

// A plain text of any length to read and copy, such as a mail's body or a licence. It selects and
// copies like a selectable AppText, but it is laid out once per width and paints only the lines
// that are seen: a label lays its whole text out and draws all of it for every frame, so that
// scrolling past a text of many pages, or unfolding one, stalled the window. It is as tall as its
// whole text; the page around it scrolls.

#include "design/app_colors.h"
#include "design/text_styles.h"

#include <QTextDocument>
#include <QTextEdit>
#include <optional>
#include <utility>
#include <vector>

namespace tervix {

class LongText : public QTextEdit {
    Q_OBJECT
public:
    explicit LongText(const QString& text, TextStyle style = TextStyle::bodyMedium,
                      QWidget* parent = nullptr);

    QString text() const { return _text; }
    // The colour role; none takes the style's own.
    void setColorRole(std::optional<AppColorRole> role);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    void applyColor();

    QString _text;
    TextStyle _style;
    std::optional<AppColorRole> _role;
    // The same text, laid out at the widths the layouts ask for, apart from the one shown.
    mutable QTextDocument _measure;
    mutable std::vector<std::pair<int, int>> _heights; // width, height; the latest last
};

} // namespace tervix
