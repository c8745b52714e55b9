#pragma once

// The settings group "Auftragserkennung": the on/off switch of the order recognition, the
// button for the mails still waiting, and what is sent to the recognition service.

#include <QWidget>
#include <memory>

class QVBoxLayout;

namespace tervix {

class AppButton;
class AppSwitch;
class Notice;
class RecognitionController;
class SettingsTile;

class RecognitionSettings : public QWidget {
    Q_OBJECT
public:
    explicit RecognitionSettings(std::shared_ptr<RecognitionController> controller,
                                 QWidget* parent = nullptr);
    ~RecognitionSettings() override;

    AppSwitch* switchControl() const { return _switch; }
    AppButton* analyzeButton() const { return _analyze; }
    SettingsTile* switchTile() const { return _switchTile; }
    SettingsTile* waitingTile() const { return _waitingTile; }
    Notice* errorNotice() const { return _error; }

private:
    void refresh();

    std::shared_ptr<RecognitionController> _controller;
    QVBoxLayout* _column = nullptr;
    SettingsTile* _switchTile = nullptr;
    AppSwitch* _switch = nullptr;
    Notice* _error = nullptr;
    SettingsTile* _waitingTile = nullptr;
    AppButton* _analyze = nullptr;
    QWidget* _content = nullptr;
};

} // namespace tervix
