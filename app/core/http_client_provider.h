#pragma once

// The application's one HTTP client. Every feature that talks to a web service (the accounting
// services, the recognition service, the update server) sends its requests through it.
// Header kept light on purpose: it names the client type without including QtNetwork.

#include "core/scope.h"

#include <memory>

class QNetworkAccessManager;

namespace tervix {

// Created on first read with the platform's defaults (no proxy, time-out or header settings of
// its own); when the scope ends, its open requests are aborted and it is deleted once the last
// holder lets go. Lives on the UI thread. Requests that carry a key must set
// QNetworkRequest::ManualRedirectPolicy themselves, so a redirect never takes the key along.
extern const Provider<std::shared_ptr<QNetworkAccessManager>> httpClientProvider;

} // namespace tervix
