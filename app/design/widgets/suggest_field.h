#pragma once

// A text field that offers completions below itself while the user types. The caller's
// function gives the suggestions for the current text; the field leaves out a suggestion equal
// to the text and applies no other filter or limit. The arrow keys move the highlight, Enter or
// a click takes a suggestion.

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QLineEdit;

namespace tervix {

class AppText;
class SuggestionList;

class SuggestField : public QWidget {
    Q_OBJECT
public:
    using Suggestions = std::function<QStringList(const QString& text)>;

    SuggestField(const QString& label, Suggestions suggestions, QWidget* parent = nullptr);
    ~SuggestField() override;

    // The text controller of the field.
    QLineEdit* lineEdit() const { return _edit; }
    QString text() const;
    void setText(const QString& text);
    void setErrorText(const std::optional<QString>& text);
    void setHelperText(const std::optional<QString>& text);
    void setAutofocus(bool autofocus);

    // The list on screen (empty when none shows) and its highlighted row.
    QStringList shownSuggestions() const;
    int highlightedRow() const;
    bool isListShowing() const;
    // Takes a suggestion as a click would.
    void take(const QString& suggestion);

Q_SIGNALS:
    void selected(const QString& text);
    void changed(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void hideList();
    void placeList();

    Suggestions _suggestions;
    AppText* _label;
    QLineEdit* _edit;
    AppText* _below;
    std::optional<QString> _helper;
    std::optional<QString> _error;
    QPointer<SuggestionList> _list;
    bool _autofocus = false;
    bool _taking = false;
};

} // namespace tervix
