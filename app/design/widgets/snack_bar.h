#pragma once

// Messages after an action: one snack bar at a time per window, floating above the bottom of
// the content. A new one first hides the one on screen. One without an action disappears after
// a few seconds; one with an action ("Rückgängig") stays until acted on, dismissed or replaced.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QTimer;

namespace tervix {

class AppText;

struct SnackAction {
    QString label;
    std::function<void()> onPressed;
};

class SnackBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kVisibleMs = 4000;

    // Shows the message over the window of context, replacing the one on screen.
    static SnackBar* show(QWidget* context, const QString& text,
                          std::optional<SnackAction> action = std::nullopt);
    // The snack bar on screen in the window, if any.
    static SnackBar* current(const QWidget* context);

    QString text() const;
    bool hasAction() const { return _action.has_value(); }
    // Runs the action once and hides the bar.
    void trigger();
    void dismiss();

    // Space kept free below the bar (the shell sets it above its bottom navigation).
    static void setBottomInset(QWidget* window, int inset);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SnackBar(QWidget* window, const QString& text, std::optional<SnackAction> action);
    void place();

    QPointer<QWidget> _window;
    AppText* _text;
    std::optional<SnackAction> _action;
    QTimer* _timer;
};

} // namespace tervix
