#pragma once

#include <QObject>
#include <QString>

#include <utility>

namespace orvanta {

// An observable value that follows a service's channel or a store box. It is loading until
// its first value, then holds the latest value (or a failure). Observers connect to changed().
class FeedBase : public QObject {
    Q_OBJECT
public:
    enum class State { Loading, Value, Failed };

    State state() const { return m_state; }
    bool isLoading() const { return m_state == State::Loading; }
    QString error() const { return m_error; }

    void fail(const QString &error)
    {
        m_state = State::Failed;
        m_error = error;
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

protected:
    State m_state = State::Loading;
    QString m_error;
};

template<typename T>
class Feed : public FeedBase {
public:
    // The latest value; a default-constructed one (an empty list) while loading or failed.
    const T &value() const { return m_value; }

    void publish(T value)
    {
        m_value = std::move(value);
        m_state = State::Value;
        m_error.clear();
        Q_EMIT changed();
    }

private:
    T m_value{};
};

} // namespace orvanta
