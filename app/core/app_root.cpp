/*
 * Keeps the product info, preferences, database path and secret store for as long as the widget
 * lives, and shows the product name.
 */
#include "core/app_root.h"

#include "core/preferences.h"
#include "core/secrets/secret_store.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tervix {

AppRoot::AppRoot(ProductInfo productInfo, std::shared_ptr<Preferences> preferences,
                 QString databaseFile, std::shared_ptr<SecretStore> secretStore, QWidget* parent)
    : QWidget(parent), _productInfo(std::move(productInfo)), _preferences(std::move(preferences)),
      _databaseFile(std::move(databaseFile)), _secretStore(std::move(secretStore)) {
    auto* layout = new QVBoxLayout(this);
    // Reads the member, because the parameter was already moved from in the initialiser list.
    auto* label = new QLabel(_productInfo.name, this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

AppRoot::~AppRoot() = default;

} // namespace tervix
