#pragma once

// The accounting card of the settings page: the accounting program (one chip per target), the
// API key of Lexware Office or sevdesk (entered, tested and removed here; kept only in the
// credential store), and the VAT treatment.

#include "core/scope.h"
#include "design/widgets/card.h"
#include "features/accounting/domain/accounting_settings.h"

#include <QWidget>
#include <optional>

class QAbstractButton;
class QAction;
class QHBoxLayout;
class QLineEdit;
class QVBoxLayout;

namespace tervix {

class AppButton;
class AppText;
class Notice;

class AccountingSettingsCard : public Card {
    Q_OBJECT
public:
    explicit AccountingSettingsCard(Scope& scope, QWidget* parent = nullptr);
    ~AccountingSettingsCard() override;

    // What the controls do.
    void chooseTarget(AccountingTarget target);
    void chooseTaxMode(TaxMode mode);
    // Stores the field's key (nothing for an empty field), empties the field, then tests.
    void saveKey();
    void testConnection();
    void removeKey();

    bool isTesting() const { return _testing; }
    bool keyVisible() const { return _keyVisible; }
    // The message under the key, with whether it is an error; none when there is none.
    const std::optional<std::pair<QString, bool>>& message() const { return _message; }

private:
    void refresh();
    void setMessage(std::optional<std::pair<QString, bool>> message);

    Scope& _scope;
    bool _keyVisible = false;
    bool _testing = false;
    std::optional<std::pair<QString, bool>> _message;

    QWidget* _content = nullptr;
    Notice* _loadFailure = nullptr;
    QList<QAbstractButton*> _chips;
    QWidget* _targetSection = nullptr;
    AppText* _explanation = nullptr;
    QWidget* _keyEntry = nullptr;
    AppText* _help = nullptr;
    AppText* _fieldLabel = nullptr;
    QLineEdit* _keyField = nullptr;
    QAction* _eye = nullptr;
    AppButton* _save = nullptr;
    QWidget* _keyStored = nullptr;
    AppButton* _test = nullptr;
    AppButton* _remove = nullptr;
    QVBoxLayout* _messageBox = nullptr;
    QList<QAbstractButton*> _segments;
};

// The subtitle of the card's row on the settings page: the chosen program's label, or "Noch keins
// gewählt" (also while the settings load or when they failed to load).
QString accountingSettingsSubtitle(const AsyncValue<AccountingSettings>& settings);

} // namespace tervix
