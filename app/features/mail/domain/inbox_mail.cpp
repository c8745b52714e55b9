/*
 * Translates the states of a mail to their stored names and back, and chooses the texts a list
 * shows for it. Reading an unknown name gives nothing instead of a default, so the caller decides
 * what that means.
 */
#include "features/mail/domain/inbox_mail.h"

namespace tervix {

QString mailStateName(MailState state) {
    return state == MailState::done ? QStringLiteral("done") : QStringLiteral("open");
}

std::optional<MailState> mailStateFromName(const QString& name) {
    if (name == QLatin1String("open"))
        return MailState::open;
    if (name == QLatin1String("done"))
        return MailState::done;
    return std::nullopt;
}

QString mailStateLabel(MailState state) {
    return state == MailState::done ? QStringLiteral("Erledigt") : QStringLiteral("Offen");
}

QString analysisStateName(AnalysisState state) {
    switch (state) {
    case AnalysisState::pending:
        break;
    case AnalysisState::done:
        return QStringLiteral("done");
    case AnalysisState::failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("pending");
}

// Compares with the output of analysisStateName, so both directions share one set of names. A new
// state must also be added to this list to be readable.
std::optional<AnalysisState> analysisStateFromName(const QString& name) {
    for (const AnalysisState state :
         {AnalysisState::pending, AnalysisState::done, AnalysisState::failed}) {
        if (analysisStateName(state) == name)
            return state;
    }
    return std::nullopt;
}

QString InboxMail::sender() const {
    if (fromName && !fromName->trimmed().isEmpty())
        return *fromName;
    return fromAddress;
}

QString InboxMail::preview() const {
    // A preview that is set wins even when it is empty; the body is not consulted then.
    return previewText ? *previewText : mailPreview(body);
}

QString mailPreview(const QString& body) {
    constexpr qsizetype limit = 160;
    const QString line = body.simplified();
    if (line.size() <= limit)
        return line;
    qsizetype cut = limit;
    // If a pair sits at indices 159 and 160, the cut moves to 159 and drops it whole. Reading
    // line[cut] is in range because the line is longer than the limit here.
    if (line[cut - 1].isHighSurrogate() && line[cut].isLowSurrogate())
        --cut;
    return line.left(cut) + QStringLiteral(" …");
}

} // namespace tervix
