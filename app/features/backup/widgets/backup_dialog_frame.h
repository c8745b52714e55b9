#pragma once

// The frame of the backup dialogs: at most 640 px wide on the raised surface, the title, an
// optional step line, the content of the current step (changes of its height are animated over
// 200 ms), a divider and a right-aligned row of buttons.

#include <QDialog>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;
class QVariantAnimation;

namespace tervix {

class AppText;

class BackupDialogFrame : public QDialog {
    Q_OBJECT
public:
    static constexpr int maximumWidth = 640;

    BackupDialogFrame(QWidget* parent, const QString& title);

    void setTitle(const QString& title);
    void setStepLine(const std::optional<QString>& line);
    // Shows the content and the buttons in place of the earlier ones (which are deleted).
    void setContent(QWidget* content, const QList<QWidget*>& buttons);
    QWidget* content() const { return _content; }
    // A widget that lives on across contents (a text field keeps its text and focus): it is
    // taken out of the old content before that is deleted.
    void keepAlive(QWidget* widget) { _kept.append(widget); }
    // While false, Esc and the window's close button do nothing.
    void setClosable(bool closable) { _closable = closable; }

    // Opens the dialog modally over the window of context; the dialog deletes itself on close.
    void present();

public Q_SLOTS:
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    int contentHeight() const;

    AppText* _title;
    AppText* _step;
    QWidget* _host;
    QWidget* _content = nullptr;
    QHBoxLayout* _buttons;
    QVariantAnimation* _grow;
    bool _closable = true;
    QList<QWidget*> _kept;
};

// The pieces the backup dialogs build their contents from: a column of widgets without margins
// (empty places in the list are left out) and a wrapped paragraph of body text.
QWidget* contentColumn(const QList<QWidget*>& children, int spacing = 16);
AppText* contentParagraph(const QString& text);

} // namespace tervix
