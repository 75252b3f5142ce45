#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

class LocalDbService;
class Navigator;

// Behaviour of the onboarding screen: the current page and finishing (store the flag
// "onboarding_seen", then go home while the screen is still shown).
class OnboardingScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's screen factory")
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(int pageCount READ pageCount CONSTANT)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY currentIndexChanged)
public:
    OnboardingScreenState(LocalDbService &db, Navigator &navigator, QObject *parent = nullptr);

    int currentIndex() const { return m_index; }
    void setCurrentIndex(int index);
    int pageCount() const { return 3; }
    QString buttonText() const;
    bool isLastPage() const { return m_index == pageCount() - 1; }

    Q_INVOKABLE void finish();

Q_SIGNALS:
    void currentIndexChanged();

private:
    LocalDbService *m_db = nullptr;
    QPointer<Navigator> m_navigator;
    int m_index = 0;
};

} // namespace orvanta
