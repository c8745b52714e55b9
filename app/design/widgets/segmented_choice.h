#pragma once

// A segmented single choice: segments side by side in one outline, exactly one chosen (no check
// mark). It scrolls sideways when it is narrower than its segments.

#include <QList>
#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QScrollArea;

namespace tervix {

class SegmentedChoice : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedChoice(const QStringList& labels, int selected = 0,
                             QWidget* parent = nullptr);
    int selected() const { return _selected; }
    void setSelected(int index);
    void setLabel(int index, const QString& label);
    QAbstractButton* segment(int index) const;
    int count() const { return int(_buttons.size()); }

Q_SIGNALS:
    void chosen(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QScrollArea* _scroll;
    QWidget* _row;
    QList<QAbstractButton*> _buttons;
    int _selected;
};

} // namespace tervix
