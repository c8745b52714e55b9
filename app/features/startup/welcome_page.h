#pragma once

// The page of a first start with an empty database: start empty, start with sample data, or
// restore a backup.

#include "features/startup/startup_hooks.h"

#include <QWidget>
#include <functional>

class QBoxLayout;

namespace tervix {

class AppButton;
class Notice;
class Scope;

class WelcomePage : public QWidget {
    Q_OBJECT
public:
    // The buttons run the hooks of startupHooksProvider.
    WelcomePage(Scope& scope, std::function<void()> onDone, QWidget* parent = nullptr);

    bool isBusy() const { return _busy; }
    AppButton* emptyButton() const { return _empty; }
    AppButton* sampleButton() const { return _sample; }
    AppButton* restoreButton() const { return _restore; }
    // True when the two choice cards stand side by side.
    bool cardsSideBySide() const;
    // The failure shown after a start that did not work, if any.
    QString failureText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void start(bool withSampleData);
    void setBusy(bool busy);
    void placeCards();

    Scope& _scope;
    std::function<void()> _onDone;
    const StartupHooks _hooks;
    bool _busy = false;
    AppButton* _empty;
    AppButton* _sample;
    AppButton* _restore;
    QWidget* _cards;
    QBoxLayout* _cardsLayout;
    QBoxLayout* _restoreRow = nullptr;
    QBoxLayout* _margins = nullptr;
    Notice* _failure = nullptr;
    QWidget* _column;
};

} // namespace tervix
