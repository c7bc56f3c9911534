// The Windows host: the machine GUID and BIOS vendor from the registry, directories under
// %LOCALAPPDATA%, and the dark window frame through DWM.

#include "platform/shell_host.h"

#include <QDir>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QWindow>

#include <windows.h>

namespace brimlo {

namespace {

QString registryText(const QString &key, const QString &name) {
    // Registry64Format reads the 64-bit registry view. A missing value or a value that is not a
    // string gives an empty string.
    const QSettings registry(key, QSettings::Registry64Format);
    const QVariant value = registry.value(name);
    return value.typeId() == QMetaType::QString ? value.toString().trimmed() : QString();
}

QString localAppData() {
    // Falls back to Qt's generic data location when the variable is unset. The result is cleaned
    // and given backslashes.
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir::toNativeSeparators(QDir::cleanPath(base));
}

// DWMWA_USE_IMMERSIVE_DARK_MODE is 20 since Windows 10 20H1 and was 19 before.
constexpr DWORD darkModeAttribute = 20;
constexpr DWORD darkModeAttributeBefore20H1 = 19;

using SetWindowAttribute = HRESULT(WINAPI *)(HWND, DWORD, LPCVOID, DWORD);

SetWindowAttribute dwmSetWindowAttribute() {
    // The function is looked up once, on the first call, and cached. It is null when dwmapi.dll or
    // its export cannot be found, which setWindowBrightness reports as false.
    static const SetWindowAttribute function = []() -> SetWindowAttribute {
        const HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
        if (!dwm)
            return nullptr;
        return reinterpret_cast<SetWindowAttribute>(GetProcAddress(dwm, "DwmSetWindowAttribute"));
    }();
    return function;
}

class WindowsShellHost final : public ShellHost {
public:
    QCoro::Task<QVariantMap> clientEnvironment() override {
        // Both directories come from one base, "<LOCALAPPDATA>\Brimlo" and
        // "<LOCALAPPDATA>\Brimlo\runtime". machine_id and device_manufacturer are empty strings
        // when their registry values are missing.
        const QString data = localAppData() + QStringLiteral("\\Brimlo");
        QVariantMap answer;
        answer.insert(QStringLiteral("machine_id"),
                      registryText(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography"),
                                   QStringLiteral("MachineGuid")));
        answer.insert(QStringLiteral("data_directory"), data);
        answer.insert(QStringLiteral("runtime_cache_directory"), data + QStringLiteral("\\runtime"));
        answer.insert(QStringLiteral("device_manufacturer"),
                      registryText(QStringLiteral("HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\BIOS"),
                                   QStringLiteral("SystemManufacturer")));
        co_return answer;
    }

    QCoro::Task<bool> setWindowBrightness(bool dark) override {
        const SetWindowAttribute setAttribute = dwmSetWindowAttribute();
        // With no window attached, a destroyed window, or no DWM function, this gives false
        // without touching anything.
        if (!m_window || !setAttribute)
            co_return false;
        const HWND window = reinterpret_cast<HWND>(m_window->winId());
        const BOOL value = dark ? TRUE : FALSE;
        // The current attribute number is tried first. If it fails, the pre-20H1 number is tried
        // and its result decides the answer.
        if (SUCCEEDED(setAttribute(window, darkModeAttribute, &value, sizeof(value))))
            co_return true;
        co_return SUCCEEDED(setAttribute(window, darkModeAttributeBefore20H1, &value, sizeof(value)));
    }

    void attachWindow(QWindow *window) override { m_window = window; }

private:
    // QPointer turns null when the window is destroyed, so a destroyed window counts as detached.
    QPointer<QWindow> m_window;
};

} // namespace

std::unique_ptr<ShellHost> createPlatformShellHost() { return std::make_unique<WindowsShellHost>(); }

} // namespace brimlo
