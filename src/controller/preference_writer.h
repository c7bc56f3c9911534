#pragma once
// Where the controller keeps the choices that must survive a restart.

#include "local/settings_store.h"
#include "platform/capture_mode.h"
#include "runtime/schemas/records.h"

#include <QCoroTask>

#include <memory>

namespace brimlo {

class PreferenceWriter {
public:
    virtual ~PreferenceWriter() = default;
    virtual QCoro::Task<void> storePreferences(ClientPreferences preferences) = 0;
    virtual QCoro::Task<void> storeCaptureMode(CaptureMode mode) = 0;
};

// Writes into settings.json through the settings store.
class SettingsPreferenceWriter final : public PreferenceWriter {
public:
    explicit SettingsPreferenceWriter(std::shared_ptr<SettingsStore> store) : m_store(std::move(store)) {}
    QCoro::Task<void> storePreferences(ClientPreferences preferences) override;
    QCoro::Task<void> storeCaptureMode(CaptureMode mode) override;

private:
    std::shared_ptr<SettingsStore> m_store;
};

} // namespace brimlo
