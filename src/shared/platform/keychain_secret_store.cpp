#include "shared/platform/keychain_secret_store.h"

#include "shared/services/errors.h"

#include <QCoroSignal>
#include <QPointer>
#include <qt6keychain/keychain.h>

namespace orvanta {

namespace {

// Starts `job` and waits for its finished signal at most `limit`. A job that runs past the
// limit is left to finish on its own and deletes itself then.
QCoro::Task<QKeychain::Error> finish(QKeychain::Job *job, std::chrono::milliseconds limit, QString *errorText)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->start();
    const auto done = co_await qCoro(job, &QKeychain::Job::finished, limit);
    if (!done)
        throw TimeoutError(QStringLiteral("secure storage did not answer within %1 ms").arg(limit.count()));
    *errorText = job->errorString();
    co_return job->error();
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service, std::chrono::milliseconds limit)
    : m_service(std::move(service)), m_limit(limit)
{
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString entry)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(entry);
    QPointer<QKeychain::ReadPasswordJob> guard(job);
    QString errorText;
    const QKeychain::Error error = co_await finish(job, m_limit, &errorText);
    if (error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (error != QKeychain::NoError)
        throw Error(errorText);
    // The job deletes itself once its finished signal is back in the event loop.
    if (!guard)
        throw Error(QStringLiteral("secure storage answer was lost"));
    co_return guard->textData();
}

QCoro::Task<void> KeychainSecretStore::write(QString entry, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(entry);
    job->setTextData(value);
    QString errorText;
    const QKeychain::Error error = co_await finish(job, m_limit, &errorText);
    if (error != QKeychain::NoError)
        throw Error(errorText);
}

} // namespace orvanta
