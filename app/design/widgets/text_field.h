#pragma once

// A labelled text field: the label above, the field, and a helper or error text below it (the
// error in the danger colour, with the field's border in danger too). Single-line, or several
// lines that grow between a minimum and a maximum number of lines.

#include <QWidget>
#include <optional>

class QLineEdit;
class QPlainTextEdit;

namespace tervix {

class AppText;

class TextField : public QWidget {
    Q_OBJECT
public:
    TextField(const QString& label, const QString& hint = QString(), QWidget* parent = nullptr);
    // A field of several lines, between minLines and maxLines high.
    TextField(const QString& label, const QString& hint, int minLines, int maxLines,
              QWidget* parent = nullptr);

    // The single-line field (none for a multi-line field) and the multi-line field.
    QLineEdit* lineEdit() const { return _line; }
    QPlainTextEdit* textEdit() const { return _multi; }
    // The editing widget, whichever it is.
    QWidget* editor() const;

    QString text() const;
    void setText(const QString& text);
    void setHelperText(const std::optional<QString>& text);
    void setErrorText(const std::optional<QString>& text);
    std::optional<QString> errorText() const { return _error; }

Q_SIGNALS:
    void textChanged(const QString& text);
    // Enter in a single-line field.
    void submitted();

private:
    void buildColumn(const QString& label);
    void refreshBelow();

    QLineEdit* _line = nullptr;
    QPlainTextEdit* _multi = nullptr;
    AppText* _label = nullptr;
    AppText* _below = nullptr;
    std::optional<QString> _helper;
    std::optional<QString> _error;
};

} // namespace tervix
