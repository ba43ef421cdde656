#include "app/core/prefs/keyring_protected_store.h"

#include <QPointer>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace zarn {

KeyringProtectedStore::KeyringProtectedStore(Backend backend, QString fallbackFolder, QString service,
                                             std::chrono::milliseconds keyringTimeout)
    : m_files(std::move(fallbackFolder), Sealer::plain()), m_service(std::move(service)),
      m_keyringTimeout(keyringTimeout), m_keyringUsable(backend == Backend::keyringWithFallback)
{}

KeyringProtectedStore::~KeyringProtectedStore()
{
    *m_alive = false;
}

QCoro::Task<KeyringProtectedStore::Answer> KeyringProtectedStore::runKeyringJob(Operation operation,
                                                                                QString key, QString value)
{
    QKeychain::Job *job = nullptr;
    switch (operation) {
    case Operation::read:
        job = new QKeychain::ReadPasswordJob(m_service);
        break;
    case Operation::write: {
        auto *writeJob = new QKeychain::WritePasswordJob(m_service);
        writeJob->setTextData(value);
        job = writeJob;
        break;
    }
    case Operation::remove:
        job = new QKeychain::DeletePasswordJob(m_service);
        break;
    }
    // Never the library's own plain-text fallback: the private files are ours to manage.
    job->setInsecureFallback(false);
    job->setAutoDelete(false);
    job->setKey(key);
    QPointer<QKeychain::Job> guard(job);
    job->start();

    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, m_keyringTimeout);
    Answer answer;
    if (!guard)
        co_return answer;
    if (!finished) {
        // No answer in time: as good as no keyring. The job may still end one day; it goes then.
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        co_return answer;
    }
    job->deleteLater();
    switch (job->error()) {
    case QKeychain::NoError:
        answer.outcome = Outcome::done;
        if (operation == Operation::read)
            answer.value = static_cast<QKeychain::ReadPasswordJob *>(job)->textData();
        break;
    case QKeychain::EntryNotFound:
        answer.outcome = Outcome::missing;
        break;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        // The keyring is there and said no: respect it rather than write the secret elsewhere.
        answer.outcome = Outcome::denied;
        break;
    default:
        answer.outcome = Outcome::unavailable;
        break;
    }
    co_return answer;
}

QCoro::Task<std::optional<QString>> KeyringProtectedStore::read(QString key)
{
    if (m_keyringUsable) {
        const std::shared_ptr<bool> alive = m_alive;
        const Answer answer = co_await runKeyringJob(Operation::read, key);
        if (!*alive)
            co_return std::nullopt;
        if (answer.outcome == Outcome::done)
            co_return answer.value;
        if (answer.outcome == Outcome::unavailable)
            m_keyringUsable = false;
    }
    // Also with a keyring: a value may have been kept in a file during a run without one.
    co_return m_files.readNow(key);
}

QCoro::Task<> KeyringProtectedStore::write(QString key, QString value)
{
    if (m_keyringUsable) {
        const std::shared_ptr<bool> alive = m_alive;
        const Answer answer = co_await runKeyringJob(Operation::write, key, value);
        if (!*alive)
            throw ProtectedStoreError("the store was closed");
        if (answer.outcome == Outcome::done) {
            // The keyring holds it now; an older file copy would only be a second, weaker one.
            m_files.removeNow(key);
            co_return;
        }
        if (answer.outcome == Outcome::denied)
            throw ProtectedStoreError("the keyring refused to store the value");
        m_keyringUsable = false;
    }
    m_files.writeNow(key, value);
}

QCoro::Task<> KeyringProtectedStore::remove(QString key)
{
    Outcome outcome = Outcome::missing;
    if (m_keyringUsable) {
        const std::shared_ptr<bool> alive = m_alive;
        outcome = (co_await runKeyringJob(Operation::remove, key)).outcome;
        if (!*alive)
            throw ProtectedStoreError("the store was closed");
        if (outcome == Outcome::unavailable)
            m_keyringUsable = false;
    }
    m_files.removeNow(key);
    if (outcome == Outcome::denied)
        throw ProtectedStoreError("the keyring refused to remove the value");
}

} // namespace zarn
