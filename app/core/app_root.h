#pragma once

#include "core/product_info.h"

#include <QWidget>

#include <memory>

namespace tervix {

class Preferences;
class SecretStore;

// The root of the application: owns the open database and the one dependency scope.
class AppRoot : public QWidget {
    Q_OBJECT
public:
    AppRoot(ProductInfo productInfo, std::shared_ptr<Preferences> preferences, QString databaseFile,
            std::shared_ptr<SecretStore> secretStore, QWidget* parent = nullptr);
    ~AppRoot() override;

private:
    ProductInfo _productInfo;
    std::shared_ptr<Preferences> _preferences;
    QString _databaseFile;
    std::shared_ptr<SecretStore> _secretStore;
};

} // namespace tervix
