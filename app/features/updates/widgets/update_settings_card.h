#pragma once

// The update card of the settings page: the running version and the state of the search with
// "Jetzt suchen", the update mode and the switch for metered connections.

#include <QWidget>
#include <memory>

namespace tervix {

class Scope;
class UpdateController;
class UpdateSettings;

class UpdateSettingsCard : public QWidget {
    Q_OBJECT
public:
    explicit UpdateSettingsCard(Scope& scope, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    // Below this width the tiles' controls stand under their texts.
    static constexpr int kNarrowWidth = 600;

    Scope& _scope;
    std::shared_ptr<UpdateController> _controller;
    std::shared_ptr<UpdateSettings> _settings;
    QWidget* _content = nullptr;
    bool _narrow = false;
};

} // namespace tervix
