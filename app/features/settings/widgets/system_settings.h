#pragma once

// The cards of the category "System": where and how the data are stored, the removal of the
// sample orders, the program's version with its licences, and the reset that wipes every local
// datum after offering a backup first and asking for a typed confirmation.

#include <QFuture>
#include <QWidget>

class QLineEdit;

namespace tervix {

class AppButton;
class Scope;

// The word the reset's confirmation requires.
inline const QString kResetWord = QStringLiteral("LÖSCHEN");
// True when the typed text, trimmed and in capitals, is the word.
bool resetConfirmed(const QString& typed);

class DataStorageInfo : public QWidget {
    Q_OBJECT
public:
    explicit DataStorageInfo(Scope& scope, QWidget* parent = nullptr);
};

// Nothing while no sample order is left; otherwise a tile with the button that removes them.
class SampleDataSection : public QWidget {
    Q_OBJECT
public:
    explicit SampleDataSection(Scope& scope, QWidget* parent = nullptr);
    int shownCount() const { return _count; }
    // Asks, removes and reports (the button's action).
    void remove();

private:
    void refresh();

    Scope& _scope;
    QWidget* _tile = nullptr;
    int _count = 0;
    int _generation = 0;
};

class AboutCard : public QWidget {
    Q_OBJECT
public:
    explicit AboutCard(Scope& scope, QWidget* parent = nullptr);
};

// The list of the open-source licences: one expandable entry per package.
void showLicenses(QWidget* parent, const QString& productName, const QString& version);

class ResetCard : public QWidget {
    Q_OBJECT
public:
    explicit ResetCard(Scope& scope, QWidget* parent = nullptr);
    // The reset sequence: backup dialog, confirmation, then the wipe through the restart hook.
    // Completes with true when the wipe was started.
    QFuture<bool> start();

private:
    Scope& _scope;
};

} // namespace tervix
