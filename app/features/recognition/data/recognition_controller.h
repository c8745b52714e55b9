#pragma once

#include "features/recognition/data/recognition_client.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tervix {

class AppDatabase;
class SecretStore;

// The recognition's state as the settings and the mail panel show it.
struct RecognitionStatus {
    // A recognition service is configured.
    bool available = false;
    // The user has switched recognition off.
    bool switchedOff = false;
    // A run is in progress.
    bool running = false;
    // The message of the last failed run.
    std::optional<QString> error;

    // Runs happen only while this holds.
    bool active() const { return available && !switchedOff; }
    // The same availability and switch, the given running flag, and the error cleared, replaced
    // by the given one, or kept.
    RecognitionStatus copyWith(bool running, std::optional<QString> error = std::nullopt,
                               bool clearError = false) const;

    bool operator==(const RecognitionStatus&) const = default;
};

// What a recognition run works on: the stored mails (the mail analyzer).
class PendingMails {
public:
    virtual ~PendingMails() = default;
    // One run: reads the drawings of open mails, then sends every waiting mail; gives the number
    // of mails stored as evaluated. A RecognitionException that passes ends the run.
    virtual QFuture<int> analyzePending(const ServerRecognizer& recognizer) = 0;
    // Puts one mail back into the waiting state.
    virtual QFuture<void> analyzeAgain(const QString& mailId) = 0;
};

// Runs the recognition one run at a time and keeps its status and the user's on/off switch
// (meta key "recognition_off"). Calls of analyze() during a run collapse into one further run.
class RecognitionController : public QObject {
    Q_OBJECT
public:
    // The recognizer of one run for the configured address and the installation token.
    using RecognizerFactory =
        std::function<ServerRecognizer(const QString& serverUrl, const QString& token)>;

    RecognitionController(std::shared_ptr<AppDatabase> database, std::optional<QString> serverUrl,
                          std::shared_ptr<SecretStore> secrets, std::shared_ptr<PendingMails> mails,
                          RecognizerFactory recognizer, QObject* parent = nullptr);

    // None until the first build has read the switch.
    const std::optional<RecognitionStatus>& status() const { return _status; }

    // Completes when the run (and a run asked for during it) has ended; never fails.
    QFuture<void> analyze();
    QFuture<void> analyzeAgain(const QString& mailId);
    QFuture<void> setSwitchedOff(bool off);

    // The credential that holds this installation's token for the service (UTF-8 text).
    static constexpr const char* kTokenCredential = "account-token";
    static constexpr const char* kSwitchedOffKey = "recognition_off";

Q_SIGNALS:
    void statusChanged();

private:
    // Reads the switch and sets the status anew; then runs the waiting callbacks.
    void build();
    // Runs then now when the status is there, else after the first build.
    void whenBuilt(std::function<void()> then);
    QFuture<void> run();
    void update(const std::function<RecognitionStatus(const RecognitionStatus&)>& change);
    void setStatus(std::optional<RecognitionStatus> status);
    QString token();

    std::shared_ptr<AppDatabase> _database;
    std::optional<QString> _serverUrl;
    std::shared_ptr<SecretStore> _secrets;
    std::shared_ptr<PendingMails> _mails;
    RecognizerFactory _recognizer;
    std::optional<RecognitionStatus> _status;
    std::vector<std::function<void()>> _waiting;
    bool _pendingRerun = false;
};

} // namespace tervix
