#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class QLineEdit;

namespace tervix {

class AppText;

// A labelled single-line field of the order editor with an optional suffix and a helper or
// error text below, laid out like the suggest fields beside it.
class EditorTextField : public QWidget {
public:
    EditorTextField(const QString& label, const QString& suffix = QString(),
                    QWidget* parent = nullptr);

    QLineEdit* edit() const { return _edit; }
    void setHelper(const std::optional<QString>& helper);
    // An error replaces the helper and gives the field the danger border.
    void setError(const std::optional<QString>& error);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshBelow();

    QLineEdit* _edit;
    AppText* _below;
    AppText* _suffix = nullptr;
    std::optional<QString> _helper;
    std::optional<QString> _error;
};

} // namespace tervix
