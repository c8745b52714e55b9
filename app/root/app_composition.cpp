#include "root/app_composition.h"

#include "core/database/database_errors.h"
#include "core/database/schema.h"
#include "core/object_continuation.h"
#include "core/platform/channels/network_channel_protocol.h"
#include "core/platform/channels/notify_channel_protocol.h"
#include "core/platform/channels/ocr_channel_protocol.h"
#include "core/platform/channels/printer_channel_protocol.h"
#include "core/secrets/secret_store.h"
#include "features/accounting/accounting_providers.h"
#include "features/accounting/widgets/accounting_order_hooks.h"
#include "features/accounting/widgets/accounting_settings_card.h"
#include "features/archive/archive_providers.h"
#include "features/archive/widgets/archive_page.h"
#include "features/backup/backup_providers.h"
#include "features/backup/domain/backup_errors.h"
#include "features/backup/widgets/backup_banner.h"
#include "features/backup/widgets/backup_settings_card.h"
#include "features/backup/widgets/restore_dialog.h"
#include "features/devices/device_providers.h"
#include "features/devices/widgets/device_settings.h"
#include "features/drawings/data/host_ocr.h"
#include "features/drawings/data/pdf_drawing_reader.h"
#include "features/legal/widgets/legal_settings.h"
#include "features/mail/mail_providers.h"
#include "features/mail/widgets/inbox_page.h"
#include "features/mail/widgets/mail_panel_section.h"
#include "features/mail/widgets/mail_settings_card.h"
#include "features/nc/nc_providers.h"
#include "features/nc/widgets/nc_folder_setup.h"
#include "features/nc/widgets/nc_page.h"
#include "features/notifications/notification_providers.h"
#include "features/notifications/notification_watcher_provider.h"
#include "features/notifications/widgets/notification_settings.h"
#include "features/orders/data/order_operations.h"
#include "features/orders/data/sample_data.h"
#include "features/orders/print/printer_platform.h"
#include "features/orders/widgets/order_editor.h"
#include "features/orders/widgets/orders_page.h"
#include "features/recognition/recognition_providers.h"
#include "features/recognition/widgets/recognition_settings.h"
#include "features/recognition/widgets/suggestion_section.h"
#include "features/schedule/data/reminder_providers.h"
#include "features/schedule/widgets/reminder_banner.h"
#include "features/schedule/widgets/schedule_page.h"
#include "features/settings/data/data_reset.h"
#include "features/settings/settings_registry.h"
#include "features/settings/widgets/appearance_settings.h"
#include "features/settings/widgets/settings_page.h"
#include "features/settings/widgets/system_settings.h"
#include "features/shell/app_shell.h"
#include "features/shell/shell_registry.h"
#include "features/startup/startup_hooks.h"
#include "features/updates/data/update_platform.h"
#include "features/updates/domain/update_manifest.h"
#include "features/updates/update_controller.h"
#include "features/updates/widgets/update_banner.h"
#include "features/updates/widgets/update_settings_card.h"

#include <QCoreApplication>
#include <QPointer>

namespace tervix {

namespace {

// A page of the shell that needs only the scope.
template <typename Page> ShellRegistry::PageFactory pageOf() {
    return [](const ShellContext& context) { return new Page(context.scope); };
}

// What the shell hosts, destination by destination. A feature's page, banner, badge or watcher
// is one line here; what is not named shows as a placeholder (pages) or not at all.
std::shared_ptr<const ShellRegistry> shell() {
    auto shell = std::make_shared<ShellRegistry>();

    // Orders: the board is the first destination.
    shell->setPage(Destination::orders, pageOf<OrdersPage>());

    // Schedule: its page, the reminder banner above every page (its button opens the schedule)
    // and the badge of the orders due.
    shell->setPage(Destination::schedule, pageOf<SchedulePage>());
    shell->setBanner(ShellBanner::reminder, [](const ShellContext& c) {
        return new ReminderBanner(c.scope, [select = c.select] { select(Destination::schedule); });
    });
    shell->setBadge(
        Destination::schedule,
        badgeFollowing(reminderSummaryProvider, [](const std::optional<ReminderSummary>& summary) {
            return summary ? scheduleBadge(summary->overdue, summary->dueSoon) : std::nullopt;
        }));

    // Notifications: the watchers that post them, and a click on one opens its page.
    shell->setWatcher(ShellWatcher::notificationWatcher, notificationWatcherProvider);
    shell->setNotificationSource([](const ShellContext& c, std::function<void(ShellTarget)> open) {
        QObject::connect(c.scope.read(notificationPlatformProvider).get(),
                         &NotificationPlatform::tapped, c.shell, [open](NotificationTarget target) {
                             switch (target) {
                             case NotificationTarget::inbox:
                                 return open(ShellTarget::inbox);
                             case NotificationTarget::schedule:
                                 return open(ShellTarget::schedule);
                             case NotificationTarget::settings:
                                 return open(ShellTarget::settings);
                             }
                         });
    });

    // Inbox: its page, the badge of the open mails and the periodic fetch.
    shell->setPage(Destination::inbox, pageOf<InboxPage>());
    shell->setBadge(Destination::inbox, badgeFollowing(openMailCountProvider,
                                                       [](int open) { return inboxBadge(open); }));
    shell->setWatcher(ShellWatcher::mailWatcher, mailWatcherProvider);

    // Backup: its banner above every page and the scheduler that runs a backup when one is due.
    shell->setBanner(ShellBanner::backup,
                     [](const ShellContext& c) { return new BackupBanner(c.scope); });
    shell->setWatcher(ShellWatcher::backupScheduler, backupSchedulerProvider);

    // Settings: the page; its cards come from settings() below.
    shell->setPage(Destination::settings, pageOf<SettingsPage>());

    // Recognition: runs when it is on and after every completed mail fetch.
    shell->setWatcher(ShellWatcher::recognitionWatcher, recognitionWatcherProvider);

    // Customers and parts: the archive page.
    shell->setPage(Destination::archive, pageOf<ArchivePage>());

    // NC programs: their page and the folder watcher.
    shell->setPage(Destination::nc, pageOf<NcPage>());
    shell->setWatcher(ShellWatcher::ncWatcher, ncWatcherProvider);

    // Phones and tablets: the server starts with the program once a phone is paired.
    shell->setWatcher(ShellWatcher::deviceWatcher, deviceWatcherProvider);

    // Updates: the banner above the backup's, and the checks from the first display on.
    shell->setBanner(ShellBanner::update,
                     [](const ShellContext& c) { return new UpdateBanner(c.scope); });
    shell->setWatcher(ShellWatcher::updateScheduler, updateSchedulerProvider);

    return shell;
}

// The cards of the settings page. A feature adds its card with one line,
//   settings->setCard(SettingsCard::<place>, settingsCardOf<TheCard>());
// and a card inside an expander (mailAccount, backup, accounting, nc) its row's subtitle with
//   settings->setSummary(SettingsCard::<place>, summaryFollowing(provider, toSubtitle));
// A place without a card shows a placeholder tile.
std::shared_ptr<const SettingsRegistry> settings() {
    auto settings = std::make_shared<SettingsRegistry>();
    settings->setCard(SettingsCard::legal, settingsCardOf<LegalSettings>());
    settings->setCard(SettingsCard::reminders, settingsCardOf<ReminderSettings>());
    settings->setCard(SettingsCard::notifications, settingsCardOf<NotificationSettings>());
    settings->setCard(SettingsCard::appearance, settingsCardOf<AppearanceSettings>());
    settings->setCard(SettingsCard::updates, settingsCardOf<UpdateSettingsCard>());
    settings->setCard(SettingsCard::dataStorage, settingsCardOf<DataStorageInfo>());
    settings->setCard(SettingsCard::sampleData, settingsCardOf<SampleDataSection>());
    settings->setCard(SettingsCard::about, settingsCardOf<AboutCard>());
    settings->setCard(SettingsCard::reset, settingsCardOf<ResetCard>());
    settings->setCard(SettingsCard::accounting, settingsCardOf<AccountingSettingsCard>());
    settings->setSummary(SettingsCard::accounting,
                         summaryFollowing(accountingSettingsProvider, accountingSettingsSubtitle));
    settings->setCard(SettingsCard::recognition, [](Scope& scope) -> QWidget* {
        return new RecognitionSettings(scope.read(recognitionControllerProvider));
    });
    // The mailbox: its card, and the row's subtitle following the mail controller's status.
    settings->setCard(SettingsCard::mailAccount, settingsCardOf<MailSettingsCard>());
    settings->setSummary(SettingsCard::mailAccount,
                         {[](Scope& scope) {
                              return mailCardSubtitle(scope.read(mailControllerProvider)->status());
                          },
                          [](Scope& scope) {
                              return mailCardOpensAtFirst(
                                  scope.read(mailControllerProvider)->status());
                          },
                          [](Scope& scope, QObject* context, std::function<void()> changed) {
                              QObject::connect(scope.read(mailControllerProvider).get(),
                                               &MailController::stateChanged, context, changed);
                          }});

    // NC programs: the watched folder, its row showing the folder.
    settings->setCard(SettingsCard::nc, settingsCardOf<NcSettingsCard>());
    settings->setSummary(SettingsCard::nc,
                         {ncFolderSummary, [](Scope&) { return true; }, followNcStatus});

    // Phones and tablets: pairing, the paired phones and their removal.
    settings->setCard(SettingsCard::devices, settingsCardOf<DeviceSettings>());

    // Backup: the card with its row's subtitle, and the backup the reset offers first.
    settings->setCard(SettingsCard::backup, settingsCardOf<BackupSettingsCard>());
    settings->setSummary(SettingsCard::backup, {currentBackupSummary, {}, followBackupState});
    settings->setBackupFirst({backupFolder, runBackupNow, followBackupState});
    return settings;
}

// The suggestion section of a mail panel; its editor opens over the panel.
MailPanelSection* suggestionSection(Scope& scope, const InboxMail& mail) {
    auto context = std::make_shared<QPointer<QWidget>>();
    auto* section = new SuggestionSection(
        mail, scope.read(recognitionControllerProvider), scope.read(mailAnalyzerProvider),
        [&scope, context](const OrderInput& input) {
            return onUi(OrderEditor::show(context->data(), scope, input))
                .then([](const std::optional<EditorResult>& result) -> std::optional<Order> {
                    if (result && std::holds_alternative<OrderCreated>(*result))
                        return std::get<OrderCreated>(*result).order;
                    return std::nullopt;
                });
        });
    *context = section;
    return section;
}

// The start-up error page tells a missing key and a missing cipher apart from other failures.
std::optional<StartupFailureKind> classifyOpeningFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseKeyMissingException&) {
        return StartupFailureKind::keyMissing;
    } catch (const EncryptionUnavailableException&) {
        return StartupFailureKind::encryptionUnavailable;
    } catch (const WipeUnfinishedException& e) {
        try {
            std::rethrow_exception(e.cause());
        } catch (const SecretStoreException& cause) {
            if (cause.fault() == SecretStoreFault::locked)
                return StartupFailureKind::wipeUnfinishedKeyringLocked;
            if (cause.fault() == SecretStoreFault::unavailable)
                return StartupFailureKind::wipeUnfinishedKeyringUnavailable;
        } catch (...) {
        }
        return StartupFailureKind::wipeUnfinished;
    } catch (const SecretStoreException& e) {
        // The two faults of the keyring the user can mend themselves.
        switch (e.fault()) {
        case SecretStoreFault::locked:
            // Storing fails only for a new key: there are no data yet.
            if (e.operation() == QLatin1String("Speichern"))
                return StartupFailureKind::keyringLockedNewKey;
            return StartupFailureKind::keyringLocked;
        case SecretStoreFault::unavailable:
            return StartupFailureKind::keyringUnavailable;
        case SecretStoreFault::failed:
            break;
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

// Before an update is installed: a backup when backups are set up, once their state is loaded.
// A state that cannot be read stops the installation: whether a backup is due is not known.
QFuture<void> backupBeforeUpdate(Scope& scope) {
    return onUi(backupBeforeInstall(scope)).onFailed([](const BackupStateException& e) {
        throw UpdateException(e.message() + QStringLiteral(" Das Update wurde nicht installiert."));
    });
}

StartupHooks startup() {
    StartupHooks hooks;
    // The welcome page starts through the sample data: with or without the sample orders, the
    // welcome is done afterwards.
    hooks.start = [](Scope& scope, bool withSampleData) {
        return scope.read(sampleDataProvider)->start(withSampleData);
    };
    hooks.classify = classifyOpeningFailure;
    // The restore buttons of the welcome and start-up error pages open the restore dialog.
    hooks.restore = [](QWidget* context) {
        if (Scope* scope = Scope::of(context))
            RestoreDialog::show(context, *scope);
    };
    return hooks;
}

} // namespace

std::vector<Override> appComposition(const QMap<QString, MethodChannel*>& hostChannels) {
    std::vector<Override> wiring{
        // The mail panel starts with the recognition's suggested orders.
        Override::value(mailPanelSectionProvider, MailPanelSectionFactory(suggestionSection)),
        Override::value(shellRegistryProvider, shell()),
        Override::value(settingsRegistryProvider, settings()),
        Override::value(startupHooksProvider, startup()),
        Override::value(updateBackupProvider, UpdateBackupHook(backupBeforeUpdate)),
        // An old database's orders are linked to the archive while it is upgraded.
        Override::value(unlinkedOrdersLinkerProvider,
                        UnlinkedOrdersLinker(orderSql::linkUnlinkedOrders)),
        // The board's invoice action and invoice marks come from the accounting.
        Override::value(orderDialogHooksProvider, accountingOrderHooks()),
        // The part panel shows the part's NC programs.
        Override::value(partProgramsSectionProvider,
                        PartProgramsSection([](Scope& scope, const QString& partId) -> QWidget* {
                            return new NcPartSection(scope, partId);
                        })),
    };

    // The clients of the host's channels; without a host (tools, tests) they stay unset.
    if (MethodChannel* notify = hostChannels.value(notifyChannel::kName))
        wiring.push_back(Override::value(notificationPlatformProvider,
                                         std::make_shared<NotificationPlatform>(notify)));
    if (MethodChannel* network = hostChannels.value(networkChannel::kName))
        wiring.push_back(Override::value(updatePlatformProvider,
                                         std::make_shared<const UpdatePlatform>(network)));
    if (MethodChannel* printer = hostChannels.value(printerChannel::kName))
        wiring.push_back(Override::value(printerPlatformProvider,
                                         std::make_shared<const PrinterPlatform>(printer)));
    if (MethodChannel* ocr = hostChannels.value(ocrChannel::kName))
        wiring.push_back(
            Override::value(textRecognizerProvider,
                            std::shared_ptr<TextRecognizer>(std::make_shared<HostOcr>(ocr))));

    return wiring;
}

} // namespace tervix
