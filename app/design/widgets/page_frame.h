#pragma once

// The page title block and the scrolling page frame every page of the shell is made of.

#include <QScrollArea>
#include <QWidget>
#include <optional>

class QVBoxLayout;
class QBoxLayout;

namespace tervix {

class AppText;
class FlowLayout;
enum class ScreenSize;

class PageHeader : public QWidget {
    Q_OBJECT
public:
    PageHeader(const QString& title, const std::optional<QString>& subtitle = std::nullopt,
               const QList<QWidget*>& actions = {}, QWidget* parent = nullptr);

    AppText* titleLabel() const { return _title; }
    AppText* subtitleLabel() const { return _subtitle; }
    void setSubtitle(const std::optional<QString>& subtitle);
    bool isCompactLayout() const { return _compact; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void relayout(bool force = false);

    AppText* _title;
    AppText* _subtitle;
    QWidget* _titleBlock;
    QList<QWidget*> _actions;
    QVBoxLayout* _root;
    QWidget* _actionArea = nullptr;
    bool _compact = false;
    bool _laidOut = false;
};

// A vertically scrolling page: pagePadding around a PageHeader, a gap of 24, then the children.
class PageFrame : public QScrollArea {
    Q_OBJECT
public:
    PageFrame(const QString& title, const std::optional<QString>& subtitle = std::nullopt,
              const QList<QWidget*>& actions = {}, QWidget* parent = nullptr);

    PageHeader* header() const { return _header; }
    void addChild(QWidget* child);
    QWidget* content() const { return widget(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    PageHeader* _header;
    QVBoxLayout* _column;
};

} // namespace tervix
