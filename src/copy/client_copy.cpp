/*
 * Holds every user-visible text as one static table of key and text pairs, and answers lookups
 * through a hash index built from that table on first use. entries builds the table once and
 * returns the same object on every call. indexByKey maps each key, held as a view into that table,
 * to its row, so a lookup costs one hash probe instead of a scan. text(key) throws
 * InvalidArgumentError for a key without a row, and text(key, params) fills placeholders one
 * parameter at a time, turning each value into text with valueText. Both the table and its index
 * are function-local statics, so the language guarantees each is built only once, even when the
 * first calls are concurrent.
 */
#include "copy/client_copy.h"

#include "common/failures.h"

#include <QHash>

namespace brimlo {

const QList<QPair<QString, QString>> &ClientCopy::entries() {
    // Built on the first call and kept until the process exits, which the index of views below
    // relies on. Row order is the order entries reports. Keys must be unique, because the index
    // keeps only one row per key. Placeholders such as {version}, {count} or {node} are filled
    // only by the params overload; the plain overload returns them as written.
    static const QList<QPair<QString, QString>> table = {
        // Common
        {QStringLiteral("common_close"), QStringLiteral("关闭")},
        {QStringLiteral("common_cancel"), QStringLiteral("取消")},
        {QStringLiteral("common_clear"), QStringLiteral("清除")},
        {QStringLiteral("common_retry"), QStringLiteral("重试")},
        {QStringLiteral("common_recheck"), QStringLiteral("重新检测")},
        // Theme
        {QStringLiteral("theme_appearance"), QStringLiteral("外观")},
        {QStringLiteral("theme_system"), QStringLiteral("跟随系统")},
        {QStringLiteral("theme_light"), QStringLiteral("浅色")},
        {QStringLiteral("theme_dark"), QStringLiteral("深色")},
        // Start-up
        {QStringLiteral("startup_metadata"), QStringLiteral("正在读取本机配置…")},
        {QStringLiteral("startup_runtime"), QStringLiteral("正在启动网络服务…")},
        // Update
        {QStringLiteral("update_required_title"), QStringLiteral("需要更新")},
        {QStringLiteral("update_required_body"), QStringLiteral("当前版本已停止支持，更新到 {version} 后即可继续使用。")},
        {QStringLiteral("update_current_version"), QStringLiteral("当前版本")},
        {QStringLiteral("update_latest_version"), QStringLiteral("最新版本")},
        {QStringLiteral("update_release_notes"), QStringLiteral("更新内容")},
        {QStringLiteral("update_download"), QStringLiteral("立即更新")},
        {QStringLiteral("update_recheck"), QStringLiteral("重新检查")},
        {QStringLiteral("update_checking"), QStringLiteral("正在检查…")},
        {QStringLiteral("update_available_title"), QStringLiteral("发现新版本")},
        {QStringLiteral("update_available_body"), QStringLiteral("{version} 已发布，包含最新改进。暂不更新也可以继续使用当前版本。")},
        {QStringLiteral("update_available_action"), QStringLiteral("立即更新")},
        {QStringLiteral("update_available_continue"), QStringLiteral("暂不更新")},
        {QStringLiteral("update_url_error"), QStringLiteral("无法打开更新页面")},
        {QStringLiteral("update_url_error_recovery"), QStringLiteral("这台设备没有可用的浏览器，更新尚未开始。请稍后重试或在其他设备上打开更新地址。")},
        {QStringLiteral("update_none"), QStringLiteral("当前没有可用更新")},
        {QStringLiteral("update_none_recovery"), QStringLiteral("暂时没有需要安装的新版本，可以继续使用当前版本。")},
        {QStringLiteral("update_tv_scan"), QStringLiteral("使用手机扫码打开更新页面")},
        {QStringLiteral("update_qr_a11y"), QStringLiteral("更新页面二维码")},
        // Connection
        {QStringLiteral("connection_connecting"), QStringLiteral("正在连接")},
        {QStringLiteral("connection_disconnecting"), QStringLiteral("正在断开")},
        {QStringLiteral("connection_status_disconnected"), QStringLiteral("未连接")},
        {QStringLiteral("connection_status_connected"), QStringLiteral("已连接")},
        {QStringLiteral("connection_status_unconfirmed"), QStringLiteral("断开未确认")},
        {QStringLiteral("connection_hint_idle"), QStringLiteral("轻点按钮，加密你的网络")},
        {QStringLiteral("connection_duration"), QStringLiteral("已保护 {duration}")},
        {QStringLiteral("button_connect"), QStringLiteral("连接")},
        {QStringLiteral("button_disconnect"), QStringLiteral("断开")},
        {QStringLiteral("button_vpn_a11y"), QStringLiteral("{action} VPN")},
        // Route
        {QStringLiteral("route_select_title"), QStringLiteral("选择线路")},
        {QStringLiteral("route_apply"), QStringLiteral("应用线路")},
        {QStringLiteral("route_no_changes"), QStringLiteral("线路没有变化。")},
        {QStringLiteral("entry_node_title"), QStringLiteral("入口节点")},
        {QStringLiteral("entry_node_empty"), QStringLiteral("当前没有可用的入口节点")},
        {QStringLiteral("entry_node_rtt_testing"), QStringLiteral("测试中")},
        {QStringLiteral("entry_node_rtt_failed"), QStringLiteral("测试失败")},
        {QStringLiteral("entry_node_rtt_value"), QStringLiteral("{milliseconds} ms")},
        {QStringLiteral("route_entry_rtt_testing"), QStringLiteral("入口 测试中")},
        {QStringLiteral("route_entry_rtt_failed"), QStringLiteral("入口 失败")},
        {QStringLiteral("route_entry_rtt_value"), QStringLiteral("入口 {milliseconds} ms")},
        {QStringLiteral("route_entry_rtt_none"), QStringLiteral("入口 暂无节点")},
        {QStringLiteral("landing_node_title"), QStringLiteral("落地节点")},
        {QStringLiteral("landing_node_empty"), QStringLiteral("当前没有可用的落地节点")},
        {QStringLiteral("landing_node_offline"), QStringLiteral("当前不可用")},
        {QStringLiteral("landing_node_load"), QStringLiteral("地区负载")},
        {QStringLiteral("route_entry_missing"), QStringLiteral("所选入口节点已不在列表中")},
        {QStringLiteral("route_entry_missing_recovery"), QStringLiteral("请重新选择入口节点后再试。")},
        {QStringLiteral("route_host_missing"), QStringLiteral("所选落地节点已不在列表中")},
        {QStringLiteral("route_host_missing_recovery"), QStringLiteral("请重新选择落地节点后再试。")},
        {QStringLiteral("route_host_offline"), QStringLiteral("所选落地节点当前不可用")},
        {QStringLiteral("route_host_offline_recovery"), QStringLiteral("请选择其他在线的落地节点，或稍后再试。")},
        {QStringLiteral("route_current_a11y"), QStringLiteral("入口节点 {entry_node}，落地节点 {landing_node}，{load}。")},
        // Traffic
        {QStringLiteral("traffic_title"), QStringLiteral("本期流量")},
        {QStringLiteral("traffic_download"), QStringLiteral("下载")},
        {QStringLiteral("traffic_upload"), QStringLiteral("上传")},
        {QStringLiteral("traffic_limit"), QStringLiteral("当前限速")},
        {QStringLiteral("kernel_title"), QStringLiteral("实时网速")},
        {QStringLiteral("kernel_chart_a11y"), QStringLiteral("最近一分钟的实时网速图")},
        // Modes
        {QStringLiteral("routing_title"), QStringLiteral("流量模式")},
        {QStringLiteral("routing_smart"), QStringLiteral("智能分流")},
        {QStringLiteral("routing_global"), QStringLiteral("全局代理")},
        {QStringLiteral("capture_title"), QStringLiteral("流量接管方式")},
        {QStringLiteral("capture_system_proxy"), QStringLiteral("系统代理")},
        {QStringLiteral("capture_tun"), QStringLiteral("TUN 模式")},
        // LAN sharing
        {QStringLiteral("lan_share_title"), QStringLiteral("局域网共享")},
        {QStringLiteral("lan_share_enabled"), QStringLiteral("已开启（SOCKS5 / HTTP）")},
        {QStringLiteral("lan_share_connection_info"), QStringLiteral("连接信息")},
        {QStringLiteral("lan_share_dialog_title"), QStringLiteral("局域网共享")},
        {QStringLiteral("lan_share_dialog_intro"), QStringLiteral("复制完整代理地址，在其他设备的代理客户端中导入或填写即可。")},
        {QStringLiteral("lan_share_same_network"), QStringLiteral("其他设备需要与本机连接同一个网络，例如同一个 Wi-Fi。")},
        {QStringLiteral("lan_share_firewall"), QStringLiteral("连不上时，请在系统防火墙中允许 Brimlo 接受传入连接，不要直接关闭防火墙。")},
        {QStringLiteral("lan_share_address_change"), QStringLiteral("切换网络后地址可能变化，请重新打开本页面获取最新地址。")},
        {QStringLiteral("lan_share_copy"), QStringLiteral("复制完整地址")},
        {QStringLiteral("lan_share_copied"), QStringLiteral("已复制完整地址")},
        {QStringLiteral("lan_share_address_unavailable"), QStringLiteral("尚未获取到本机的局域网地址")},
        {QStringLiteral("lan_share_retry"), QStringLiteral("重新获取")},
        {QStringLiteral("lan_share_done"), QStringLiteral("完成")},
        // Per-app proxy
        {QStringLiteral("android_proxy_title"), QStringLiteral("代理模式")},
        {QStringLiteral("android_proxy_done"), QStringLiteral("完成")},
        {QStringLiteral("android_proxy_saving"), QStringLiteral("正在保存…")},
        {QStringLiteral("android_proxy_mode_global"), QStringLiteral("全局")},
        {QStringLiteral("android_proxy_mode_whitelist"), QStringLiteral("白名单")},
        {QStringLiteral("android_proxy_mode_blacklist"), QStringLiteral("黑名单")},
        {QStringLiteral("android_proxy_desc_global"), QStringLiteral("所有应用都走代理")},
        {QStringLiteral("android_proxy_desc_whitelist"), QStringLiteral("只有白名单中的应用走代理")},
        {QStringLiteral("android_proxy_desc_blacklist"), QStringLiteral("黑名单中的应用不走代理")},
        {QStringLiteral("android_proxy_summary_whitelist"), QStringLiteral("白名单：{count} 个应用")},
        {QStringLiteral("android_proxy_summary_blacklist"), QStringLiteral("黑名单：{count} 个应用")},
        {QStringLiteral("per_app_search"), QStringLiteral("搜索应用")},
        {QStringLiteral("per_app_show_system_apps"), QStringLiteral("显示系统组件")},
        {QStringLiteral("per_app_hide_system_apps"), QStringLiteral("隐藏系统组件")},
        {QStringLiteral("per_app_system_apps"), QStringLiteral("系统组件")},
        {QStringLiteral("per_app_system_apps_hidden"), QStringLiteral("系统组件已隐藏")},
        {QStringLiteral("per_app_selected"), QStringLiteral("已选 {count} 个")},
        {QStringLiteral("per_app_loading"), QStringLiteral("正在读取应用列表…")},
        {QStringLiteral("per_app_empty"), QStringLiteral("这台设备上没有可设置的应用")},
        {QStringLiteral("per_app_whitelist_empty"), QStringLiteral("至少选择一个应用，才能使用白名单模式。")},
        {QStringLiteral("per_app_no_match"), QStringLiteral("没有匹配的应用")},
        // Operation
        {QStringLiteral("operation_in_progress"), QStringLiteral("上一个操作尚未完成")},
        {QStringLiteral("operation_in_progress_recovery"), QStringLiteral("请等待当前操作结束后再试。")},
        // Quit
        {QStringLiteral("quit_failure_title"), QStringLiteral("还不能退出 Brimlo")},
        {QStringLiteral("quit_failure_body"), QStringLiteral("系统网络尚未恢复")},
        {QStringLiteral("quit_failure_recovery"), QStringLiteral("Brimlo 仍可能保留 VPN 或系统代理设置。请重试退出，或选择“继续使用”返回客户端。")},
        {QStringLiteral("quit_platform_failure_body"), QStringLiteral("客户端窗口没有关闭")},
        {QStringLiteral("quit_platform_failure_recovery"), QStringLiteral("系统网络已经恢复。可以继续使用 Brimlo，或重试退出。")},
        {QStringLiteral("quit_failure_continue"), QStringLiteral("继续使用")},
        {QStringLiteral("quit_failure_retry"), QStringLiteral("重试退出")},
        // Access
        {QStringLiteral("access_title"), QStringLiteral("设备验证")},
        {QStringLiteral("access_qr_body"), QStringLiteral("使用手机扫描二维码完成验证，成功后自动继续。")},
        {QStringLiteral("access_browser_body"), QStringLiteral("在打开的浏览器页面中完成验证，成功后自动继续。")},
        {QStringLiteral("access_open"), QStringLiteral("打开浏览器")},
        {QStringLiteral("access_opening"), QStringLiteral("正在打开…")},
        {QStringLiteral("access_waiting"), QStringLiteral("等待验证结果…")},
        {QStringLiteral("access_copied"), QStringLiteral("链接已复制")},
        {QStringLiteral("access_qr_a11y"), QStringLiteral("扫码验证，继续使用 Brimlo")},
        {QStringLiteral("access_preparing"), QStringLiteral("正在生成…")},
        {QStringLiteral("access_copy"), QStringLiteral("复制链接")},
        {QStringLiteral("access_open_device"), QStringLiteral("在这台设备上打开")},
        {QStringLiteral("access_refresh"), QStringLiteral("获取新链接")},
        // Errors
        {QStringLiteral("error_network"), QStringLiteral("网络连接失败")},
        {QStringLiteral("error_network_recovery"), QStringLiteral("请检查网络连接后重试。")},
        {QStringLiteral("error_environment"), QStringLiteral("设备环境不兼容")},
        {QStringLiteral("error_environment_recovery"), QStringLiteral("请检查系统权限和网络设置后重试。")},
        {QStringLiteral("error_service"), QStringLiteral("服务响应异常")},
        {QStringLiteral("error_service_recovery"), QStringLiteral("请稍后重试。")},
        {QStringLiteral("error_unknown"), QStringLiteral("操作未完成")},
        {QStringLiteral("error_unknown_recovery"), QStringLiteral("请重试。")},
        // Environment failures of TUN mode that the user can act on
        {QStringLiteral("error_tun_consent_declined"), QStringLiteral("已取消管理员授权")},
        {QStringLiteral("error_tun_consent_declined_recovery"),
         QStringLiteral("TUN 模式需要管理员授权。请重新连接并在系统提示中确认，或改用系统代理模式。")},
        {QStringLiteral("error_tun_elevation_unavailable"), QStringLiteral("无法请求管理员授权")},
        {QStringLiteral("error_tun_elevation_unavailable_recovery"),
         QStringLiteral("未找到 pkexec 或系统的授权程序。请安装 polkit 并登录桌面会话后重试，或改用系统代理模式。")},
        {QStringLiteral("error_tun_device_missing"), QStringLiteral("系统不支持 TUN 设备")},
        {QStringLiteral("error_tun_device_missing_recovery"),
         QStringLiteral("未找到 /dev/net/tun。请加载 tun 内核模块后重试，或改用系统代理模式。")},
        {QStringLiteral("error_tun_firewall"), QStringLiteral("防火墙拦截了 TUN 流量")},
        {QStringLiteral("error_tun_firewall_recovery"),
         QStringLiteral("请在防火墙中允许 Brimlo 网卡（brimlo*）的入站流量后重试，或改用系统代理模式。")},
        // Tray
        {QStringLiteral("tray_status_disconnected"), QStringLiteral("未连接")},
        {QStringLiteral("tray_status_connecting"), QStringLiteral("正在连接{node}")},
        {QStringLiteral("tray_status_connected"), QStringLiteral("已连接{node}")},
        {QStringLiteral("tray_status_disconnecting"), QStringLiteral("正在断开{node}")},
        {QStringLiteral("tray_action_connect"), QStringLiteral("连接")},
        {QStringLiteral("tray_action_disconnect"), QStringLiteral("断开")},
        {QStringLiteral("tray_update_available"), QStringLiteral("更新到 Brimlo {version}")},
        {QStringLiteral("tray_update_required"), QStringLiteral("需要更新到 Brimlo {version}")},
        {QStringLiteral("tray_tooltip_update_required"), QStringLiteral("Brimlo · 需要更新后才能继续使用")},
        {QStringLiteral("tray_show"), QStringLiteral("打开主界面")},
        {QStringLiteral("tray_quit"), QStringLiteral("退出")},
    };
    // The reference stays valid for the rest of the process, so callers may keep it.
    return table;
}

namespace {

// Views point into the static table above, which lives as long as the process.
const QHash<QStringView, qsizetype> &indexByKey() {
    // Built by an immediately invoked lambda so the index is complete before anyone can read it;
    // static initialization runs the lambda once.
    static const QHash<QStringView, qsizetype> index = [] {
        QHash<QStringView, qsizetype> built;
        const auto &table = ClientCopy::entries();
        // Reserving the table size up front avoids rehashing while the rows are inserted.
        built.reserve(table.size());
        // Rows go in in table order; QHash::insert replaces the value of a key already present, so
        // a repeated key would resolve to its last row.
        for (qsizetype i = 0; i < table.size(); ++i)
            built.insert(QStringView(table[i].first), i);
        return built;
    }();
    return index;
}

} // namespace

QString ClientCopy::text(QStringView key) {
    // Every lookup, including the first, goes through the shared index, which is built on demand.
    const auto &index = indexByKey();
    // Matching is exact and case-sensitive, so a key that differs only in case, or an empty view,
    // is not found.
    const auto found = index.constFind(key);
    // An unknown key throws instead of returning an empty text, so a misspelt key surfaces at the
    // call site; the error carries the argument name and the key itself.
    if (found == index.constEnd())
        throw InvalidArgumentError(QStringLiteral("key"), QStringLiteral("unknown client copy key"),
                                   key.toString());
    // The stored row number indexes back into entries; the returned QString shares its data with
    // the table row.
    return entries()[*found].second;
}

QString ClientCopy::text(QStringView key, const CopyParams &params) {
    // The plain text is looked up first, so an unknown key throws here before any parameter is
    // read.
    QString result = text(key);
    // Parameters are applied in list order, each to the text as left by the earlier ones, so a
    // value that contains a later parameter's placeholder is filled in turn. For key
    // entry_node_rtt_value with params {milliseconds: 42}, {milliseconds} becomes 42, giving "42
    // ms".
    for (const auto &[name, value] : params) {
        // The placeholder is the name wrapped in braces and must match exactly; a name whose
        // braced form is not in the text matches nothing.
        const QString placeholder = QLatin1Char('{') + name + QLatin1Char('}');
        // The contains check skips valueText for an absent placeholder; replace then swaps every
        // occurrence, not just the first. Placeholders without a parameter stay in the result as
        // written.
        if (result.contains(placeholder))
            result.replace(placeholder, valueText(value));
    }
    return result;
}

QString ClientCopy::valueText(const QVariant &value) {
    // typeId is the QMetaType id of the stored value. An invalid QVariant has UnknownType and
    // falls to the default branch, whose toString gives an empty string.
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    // Signed integers all widen to qlonglong, so QString::number writes them in decimal with a
    // minus sign when negative; for example, Int -5 gives "-5".
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
        return QString::number(value.toLongLong());
    // Unsigned types widen to qulonglong, so values above the qlonglong range, such as ULongLong
    // 18446744073709551615, are written in full instead of turning negative.
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        return QString::number(value.toULongLong());
    // Anything else, such as bool or double, goes through QVariant::toString; for example, a bool
    // gives "true" or "false", and a type it cannot convert gives an empty string.
    default:
        return value.toString();
    }
}

} // namespace brimlo
