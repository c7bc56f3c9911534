#include "look/theme_controller.h"

namespace brimlo {

namespace {

QCoro::Task<void> persistIgnoringFailure(ThemeController::Persist persist, ThemeMode mode) {
    try {
        QCoro::Task<void> writing = persist(mode);
        co_await std::move(writing);
    } catch (...) {
        // The look has already changed; a mode that was not stored only comes back as before.
    }
}

} // namespace

ThemeController::ThemeController(ThemeMode mode, Persist persist, QObject *parent)
    : QObject(parent), m_mode(mode), m_persist(std::move(persist)) {}

void ThemeController::set(ThemeMode mode) {
    if (mode == m_mode)
        return;
    m_mode = mode;
    Q_EMIT modeChanged();
    if (m_persist)
        persistIgnoringFailure(m_persist, mode);
}

void ThemeController::setMode(const QString &name) {
    if (const std::optional<ThemeMode> mode = themeModeFromName(name))
        set(*mode);
}

} // namespace brimlo

#include "moc_theme_controller.cpp"
