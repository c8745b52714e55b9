#pragma once

// The controls the list pages share in their header and while they load.

#include <QString>

class QLineEdit;
class QWidget;

namespace tervix {

// A search field with the search symbol in front and a clear button.
QLineEdit* makeSearchField(const QString& hint);

// A thin running progress line, centred.
QWidget* makeProgress();

} // namespace tervix
