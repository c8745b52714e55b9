#pragma once

// Side panels: detail work slides in from the right edge over the page. showSidePanel opens a
// panel as a modal route; SidePanelFrame gives every panel the same header, scrolling body and
// footer.

#include "design/widgets/overlay_route.h"

#include <QWidget>
#include <optional>

class QVBoxLayout;
class QScrollArea;

namespace tervix {

class AppText;
class AppButton;

class SidePanelRoute : public OverlayRoute {
    Q_OBJECT
public:
    SidePanelRoute(QWidget* window, QWidget* panel);

protected:
    void placeSheet(double progress) override;
    void paintEvent(QPaintEvent* event) override;
};

// Opens the panel over the top-level window of context. The future yields the value the panel
// closes with (closeSidePanel), or nothing when the user dismissed it. The guard, when given,
// decides about every polite close (close button, "Abbrechen", Esc, barrier, notification).
QFuture<QVariant> showSidePanel(QWidget* context, QWidget* panel,
                                OverlayRoute::CloseGuard guard = {});
// The polite close for a widget inside a panel (close button, "Abbrechen").
QFuture<bool> requestCloseSidePanel(QWidget* inside);
// Closes the panel of the widget with a value, without asking (after saving, for example).
void closeSidePanel(QWidget* inside, const QVariant& value = QVariant());

class SidePanelFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 500;

    SidePanelFrame(const QString& title, const std::optional<QString>& subtitle,
                   const QList<QWidget*>& children, QWidget* footer, QWidget* parent = nullptr);

    void addChild(QWidget* child);
    // Panels that follow their data change their title and subtitle in place.
    void setTitle(const QString& title);
    void setSubtitle(const std::optional<QString>& subtitle);
    QString title() const;
    AppButton* closeButton() const { return _closeButton; }
    QScrollArea* body() const { return _scroll; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppText* _title;
    AppText* _subtitle;
    AppButton* _closeButton;
    QScrollArea* _scroll;
    QVBoxLayout* _column;
};

} // namespace tervix
