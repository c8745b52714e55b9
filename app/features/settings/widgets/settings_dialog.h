#pragma once

// The dialogs of the settings cards: a title in the large title style, a content column of a
// fixed width and a row of actions at the right, on the raised surface like every dialog of the
// program. Each action closes the dialog with its answer unless it is a plain button.

#include <QDialog>

class QHBoxLayout;
class QVBoxLayout;

namespace tervix {

class AppButton;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(QWidget* parent, const QString& title, int contentWidth);
    QVBoxLayout* content() const { return _content; }
    QHBoxLayout* actions() const { return _actions; }
    // An action that answers yes (accept) or no (reject).
    AppButton* addAnswer(AppButton* button, bool yes);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* _content;
    QHBoxLayout* _actions;
};

} // namespace tervix
