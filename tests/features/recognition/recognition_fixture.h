#pragma once

// What the recognition tests share: a real encrypted database, a credential store in memory and
// stored mails whose runs the test ends itself.

#include "features/recognition/data/recognition_controller.h"
#include "support/event_loop_wait.h"
#include "support/in_memory_secret_store.h"
#include "support/test_database.h"

#include <QNetworkAccessManager>
#include <QPromise>
#include <gtest/gtest.h>

namespace tervix {

using testing::await;
using testing::waitUntil;

// The stored mails as a run sees them: each run waits until the test ends it.
class ScriptedMails : public PendingMails {
public:
    QFuture<int> analyzePending(const ServerRecognizer&) override {
        auto promise = std::make_shared<QPromise<int>>();
        promise->start();
        runs.append(promise);
        return promise->future();
    }
    QFuture<void> analyzeAgain(const QString& mailId) override {
        again.append(mailId);
        QPromise<void> promise;
        promise.start();
        promise.finish();
        return promise.future();
    }

    void finishRun(qsizetype index, std::exception_ptr failure = nullptr) {
        if (failure)
            runs[index]->setException(failure);
        else
            runs[index]->addResult(1);
        runs[index]->finish();
    }

    QList<std::shared_ptr<QPromise<int>>> runs;
    QStringList again;
};

class RecognitionFixture : public ::testing::Test, public testing::TestDatabase {
protected:
    std::shared_ptr<RecognitionController> controller(std::optional<QString> serverUrl) {
        auto made = std::make_shared<RecognitionController>(
            db, serverUrl, secrets, mails, [this](const QString& url, const QString& token) {
                tokens.append(token);
                return ServerRecognizer(http, serverUri(url), token);
            });
        waitUntil([&] { return made->status().has_value(); });
        return made;
    }

    std::shared_ptr<testing::InMemorySecretStore> secrets =
        std::make_shared<testing::InMemorySecretStore>();
    std::shared_ptr<ScriptedMails> mails = std::make_shared<ScriptedMails>();
    std::shared_ptr<QNetworkAccessManager> http = std::make_shared<QNetworkAccessManager>();
    QStringList tokens;
    const QString url = QStringLiteral("https://erkennung.example/api");
};

} // namespace tervix
