#include "core/http_client_provider.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace tervix {

const Provider<std::shared_ptr<QNetworkAccessManager>>
    httpClientProvider(QStringLiteral("httpClientProvider"), [](Ref& ref) {
        // deleteLater: the last holder may let go inside one of the client's own signals.
        std::shared_ptr<QNetworkAccessManager> client(
            new QNetworkAccessManager(), [](QNetworkAccessManager* m) { m->deleteLater(); });
        std::weak_ptr<QNetworkAccessManager> weak = client;
        ref.onDispose([weak] {
            if (const auto open = weak.lock()) {
                for (QNetworkReply* reply : open->findChildren<QNetworkReply*>())
                    reply->abort();
                open->clearConnectionCache();
            }
        });
        return client;
    });

} // namespace tervix
