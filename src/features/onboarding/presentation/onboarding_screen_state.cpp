/*
 * Keeps the onboarding pager's index within its three pages. Finishing stores the seen flag first
 * and routes home only if that write succeeded and both this state and the navigator still exist.
 */
#include "features/onboarding/presentation/onboarding_screen_state.h"
#include "shared/services/log.h"

#include "shared/services/async.h"
#include "shared/services/local_db_service.h"
#include "shared/services/setting_keys.h"
#include "core/routing/navigator.h"

namespace orvanta {

OnboardingScreenState::OnboardingScreenState(LocalDbService &db, Navigator &navigator, QObject *parent)
    : QObject(parent), m_db(&db), m_navigator(&navigator)
{
}

void OnboardingScreenState::setCurrentIndex(int index)
{
    // Out-of-range requests are pinned to the ends: -1 gives 0 and 5 gives 2.
    index = std::clamp(index, 0, pageCount() - 1);
    if (m_index == index)
        return;
    m_index = index;
    Q_EMIT currentIndexChanged();
}

QString OnboardingScreenState::buttonText() const
{
    return isLastPage() ? QStringLiteral("はじめる") : QStringLiteral("次へ");
}

void OnboardingScreenState::finish()
{
    if (!m_db)
        return;
    spawn([](QPointer<OnboardingScreenState> self, LocalDbService *db, QPointer<Navigator> navigator)
              -> QCoro::Task<void> {
        try {
            co_await db->setSetting(settings::kOnboardingSeen, true);
        } catch (const std::exception &e) {
            logFailure(lcUi(), "オンボーディング完了の保存に失敗しました: ", e);
            // A failed write leaves the user on onboarding instead of going home without the flag
            // stored.
            co_return;
        }
        if (self && navigator)
            navigator->go(QStringLiteral("/"));
    }(this, m_db, m_navigator));
}

} // namespace orvanta
