#pragma once

// A notes field that saves on its own: when it loses the keyboard focus (and then says
// "Gespeichert") and when it goes away, never on each keystroke. A text that differs from the
// last saved one only by white space at its ends is not saved again.

#include <QWidget>
#include <functional>

class QPlainTextEdit;

namespace tervix {

class AppText;
class TextField;

class NotesField : public QWidget {
    Q_OBJECT
public:
    using Save = std::function<void(const QString& text)>;

    NotesField(const QString& label, const QString& hint, const QString& initial, Save save,
               QWidget* parent = nullptr);
    ~NotesField() override;

    QPlainTextEdit* editor() const;
    QString statusText() const;
    bool isConfirmed() const { return _confirmed; }
    // Saves when the trimmed text differs from the trimmed last saved text.
    void save(bool showConfirmation = true);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshStatus();

    TextField* _field;
    AppText* _status;
    Save _save;
    QString _saved;
    bool _confirmed = false;
};

} // namespace tervix
