/*
 * Passes each choice to the settings store and waits for the write, so a failed write reaches the
 * caller as an exception.
 */
#include "controller/preference_writer.h"

namespace brimlo {

QCoro::Task<void> SettingsPreferenceWriter::storePreferences(ClientPreferences preferences) {
    // The store takes an optional, and this wrapper always fills it.
    std::optional<ClientPreferences> stored = std::move(preferences);
    auto write = m_store->storePreferences(std::move(stored));
    co_await write;
}

QCoro::Task<void> SettingsPreferenceWriter::storeCaptureMode(CaptureMode mode) {
    auto write = m_store->storeCaptureMode(mode);
    co_await write;
}

} // namespace brimlo
