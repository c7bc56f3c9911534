/*
 * Saves, replaces and restores the current user's WinINet proxy values in the registry. values()
 * fixes the three value names and their kinds in one order; read captures each as optional text,
 * pointAt writes the settingsFor list against that order by index, and restore writes back the
 * saved entries that match a known name, in reverse order. Each operation opens the key through
 * SettingsKey for its own duration and ends by announcing the change.
 */
#ifdef _WIN32

#include "capture/windows_proxy_backend.h"

#include "capture/capture_errors.h"

#include <windows.h>
#include <wininet.h>

namespace brimlo::runtime_service {

namespace {

const wchar_t kSettingsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// DWORD values travel as decimal text, strings as they are.
const std::vector<std::pair<QString, bool>> &values() {
    // pointAt pairs this list with settingsFor by index, so both must keep the same order and the
    // same length.
    static const std::vector<std::pair<QString, bool>> list{{QStringLiteral("ProxyServer"), false},
                                                            {QStringLiteral("ProxyOverride"), false},
                                                            {QStringLiteral("ProxyEnable"), true}};
    return list;
}

// Opens the Internet Settings key for reading and writing, creating it if absent, and closes it
// when the scope ends; failing to open throws captureFailed.
class SettingsKey {
public:
    SettingsKey() {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &m_key,
                            nullptr)
            != ERROR_SUCCESS)
            throw captureFailed(QStringLiteral("RegCreateKeyExW"));
    }
    ~SettingsKey() { RegCloseKey(m_key); }
    HKEY handle() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

std::optional<QString> readValue(HKEY key, const QString &name, bool isDword) {
    const std::wstring wide = name.toStdWString();
    if (isDword) {
        DWORD data = 0;
        DWORD size = sizeof(data);
        DWORD type = 0;
        // A missing value, or one not stored as REG_DWORD, reads as nullopt; restore later turns
        // that into deleting the value.
        if (RegQueryValueExW(key, wide.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(&data), &size) != ERROR_SUCCESS
            || type != REG_DWORD)
            return std::nullopt;
        return QString::number(data);
    }
    // The first query only learns the byte size; the buffer gets one extra wchar_t, left zero, so
    // the text ends in a null even if the stored string does not.
    DWORD size = 0;
    DWORD type = 0;
    if (RegQueryValueExW(key, wide.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, wide.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(text.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    return QString::fromWCharArray(text.c_str());
}

void writeValue(HKEY key, const QString &name, bool isDword, const std::optional<QString> &value) {
    const std::wstring wide = name.toStdWString();
    LSTATUS status = ERROR_SUCCESS;
    // nullopt means the value was absent when read, so it is deleted; a value already absent
    // counts as success.
    if (!value) {
        status = RegDeleteValueW(key, wide.c_str());
        if (status == ERROR_FILE_NOT_FOUND)
            status = ERROR_SUCCESS;
    } else if (isDword) {
        // Text that does not parse as a number writes 0.
        const DWORD data = value->toULong();
        status = RegSetValueExW(key, wide.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&data), sizeof(data));
    } else {
        const std::wstring text = value->toStdWString();
        // The byte count includes the terminating null.
        status = RegSetValueExW(key, wide.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                                DWORD((text.size() + 1) * sizeof(wchar_t)));
    }
    if (status != ERROR_SUCCESS)
        throw captureFailed(QStringLiteral("RegSetValueExW ") + name);
}

void announce() {
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

} // namespace

std::vector<SavedSetting> WindowsProxyBackend::read() {
    SettingsKey key;
    std::vector<SavedSetting> saved;
    for (const auto &[name, isDword] : values())
        saved.push_back({name, readValue(key.handle(), name, isDword)});
    return saved;
}

std::vector<SavedSetting> WindowsProxyBackend::settingsFor(const LocalProxyPorts &ports) const {
    return {{QStringLiteral("ProxyServer"),
             QStringLiteral("http=127.0.0.1:%1;https=127.0.0.1:%1;socks=127.0.0.1:%2").arg(ports.http).arg(ports.socks)},
            {QStringLiteral("ProxyOverride"), QStringLiteral("localhost;127.*;<local>")},
            {QStringLiteral("ProxyEnable"), QStringLiteral("1")}};
}

void WindowsProxyBackend::pointAt(const LocalProxyPorts &ports) {
    SettingsKey key;
    const std::vector<SavedSetting> settings = settingsFor(ports);
    // A throw part-way leaves earlier values written and skips announce.
    for (std::size_t index = 0; index < values().size(); ++index)
        writeValue(key.handle(), values()[index].first, values()[index].second, settings[index].value);
    announce();
}

void WindowsProxyBackend::restore(const std::vector<SavedSetting> &saved) {
    SettingsKey key;
    // Walking backwards restores ProxyEnable before ProxyServer and ProxyOverride; saved entries
    // with unknown names are skipped, and a name saved twice is written twice, the later entry
    // last.
    for (auto value = values().rbegin(); value != values().rend(); ++value) {
        for (const SavedSetting &setting : saved) {
            if (setting.key == value->first)
                writeValue(key.handle(), value->first, value->second, setting.value);
        }
    }
    announce();
}

} // namespace brimlo::runtime_service

#endif
