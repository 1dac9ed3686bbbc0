/*
 * Gives QML the language titles, the index of the selected one and a map from source text to
 * translation. One refresh rebuilds all three, directly at construction and later through refresh_
 * when the language preference gives notice. Choosing a language only writes the preference; the
 * new index and texts come back by that same path.
 */
#include "LanguageView.hpp"

#include <array>
#include <string_view>

#include "protocol/LanguagePreference.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

namespace {
// The application texts the views show.
constexpr std::array<std::string_view, 131> viewTexts = {
    "Tovik 官网",
    "在线隐私政策",
    "联系邮箱",
    "语言",
    // the pairing button and the pairing code view
    "添加手机配对",
    "取消配对",
    "用 iPhone 扫码配对",
    "在 Tovik 中点右上角的 ＋，选择「扫描二维码」。",
    "找不到 Mac？检查本地网络",
    "二维码已过期",
    "取消后可重新发起配对。",
    "用 Tovik 扫码，或选中这台 Mac 输入配对码",
    "在 iPhone 上选中这台 Mac，输入配对码",
    "配对码每 30 秒或每次输入后更新。使用配对码还需输入 Mac 登录密码。",
    "配对二维码",
    "配对码 ",
    // the handset illustration
    "查看正面",
    "查看背面",
    "点按翻转设备",
    // the permission pages
    "已允许",
    "登录时打开 Tovik",
    "防止 Mac 自动睡眠",
    "可先配对。完成设置前不会共享屏幕或接受控制。",
    "稍后设置，先进入主界面",
    "先配对和管理设备，暂不启用远程桌面",
    "完成",
    // the guide beside System Settings
    "返回",
    "返回 Tovik 的权限设置",
    "按住此处，将 Tovik 拖入系统设置的应用列表",
    "拖动我",
    "Tovik，拖入系统设置的应用列表",
    "列表里没有 Tovik？",
    "把左侧图标拖入列表。",
    "在访达中显示",
    "在访达中显示 Tovik",
    // the panel: its status pill, rows, session card, tabs, chips and screens
    "启动中",
    "远控待设置",
    "等待连接",
    "连接中",
    "等你确认",
    "共享中",
    "收起",
    "展开",
    "核对码",
    "应与手机上显示的一致",
    "以后自动允许，不再询问",
    "随时可在「设备」里把这台手机改回「每次询问」",
    "拒绝",
    "结束",
    "正在建立连接…",
    "取消",
    "连接",
    "设备",
    "设置",
    "连接概览",
    "我的设备",
    "连接方式",
    "继续设置",
    "查看并完成远控权限设置",
    "请先取消配对",
    "辅助功能",
    "屏幕录制",
    "本地网络",
    "系统录音",
    "通知",
    "待开启",
    "待重新打开",
    "打开主窗口",
    "退出 Tovik",
    "退出此版本",
    "重试",
    "Tovik 自用版正在运行",
    "Tovik 正式版正在运行",
    "为保留现有连接，此版本尚未启动服务。如需切换，请先退出正在运行的版本，再点重试。",
    "钥匙串访问已暂停。请确认当前版本并解锁登录钥匙串，然后重试。",
    "设置权限",
    // the devices tab
    "配对新设备",
    "还没有配对的设备",
    "点「添加手机配对」，用 Tovik 扫码或输入配对码。",
    "选择「每次询问」后，每次连接都需要你在这台 Mac 上确认。",
    "已配对的手机",
    "还没有配对的手机",
    "点右上角「添加手机配对」，在 iPhone 上的 Tovik 里输入显示的六位数字，或扫二维码。",
    "「每次询问」的手机连接时，要在这里点允许；其他两种会直接进入。",
    "正在使用",
    "连接权限",
    "的连接权限",
    "更多",
    "重命名…",
    "撤销配对…",
    "撤销配对",
    " · 连按两下改名",
    "连按两下改名",
    // the settings tab
    "系统权限",
    "远程访问与通知",
    "辅助功能、屏幕录制、本地网络、系统录音与通知",
    "画面",
    "控制时自动适配手机窗口",
    "选中的窗口移到一块手机尺寸的临时屏幕上，断开后还原；手机上选过看的方式时，以手机为准",
    "手机解锁 Mac 时遮住屏幕",
    "Mac 原本锁着、由手机解锁时才遮，旁人看不到操作；手机看整个屏幕时，正在看的那块不遮",
    "共享的显示器",
    "多块屏幕时，选择手机看到哪一块",
    "通用",
    "开机后不用手动打开，手机随时能连上",
    "睡着的 Mac 无法异地连接；接着电源时建议打开",
    "联系与支持",
    // the connections tab
    "局域网",
    "前往设置",
    "复制其他地址",
    "复制其他 IP 地址",
    "复制本地主机名",
    "iCloud 异地连接",
    "同一 Apple ID 免配对",
    "手机优先使用局域网，异地连接时依次尝试已启用的 iCloud 和 Tailscale。",
    // the overlay row's controls
    "打开授权页",
    "在浏览器中打开 Tailscale 授权页",
    "取消连接",
    "取消登录",
    "在浏览器中完成授权后，返回 Tovik。",
    "重新连接",
    "退出节点…",
    "登录 Tailscale",
    "首次使用或升级后，先在局域网连接一次。两端请登录同一 Tailscale 网络，Tovik 会注册为独立设备，无需开启系统 VPN。",
    "Auth Key 与自建控制服务器",
    "控制服务器（留空使用 Tailscale）",
    "请填写 https:// 开头的地址。",
    "用 Auth Key 登录",
    "网页登录也会使用此控制服务器。Auth Key 仅发送给控制服务器，Tovik 不会保存。",
    "退出 Tovik 的 Tailscale 节点并断开对应会话？",
    "退出节点",
};
}  // namespace

// The first refresh runs at once, so the properties are filled before any notice. language_ is the
// last member declared and thus the first destroyed, which ends the subscription while the
// refresh_ its callback uses still exists.
LanguageView::LanguageView(ViewEngine&) : refresh_(*this, [this] { refresh(); }) {
  refresh();
  language_ = protocol::LanguagePreference::shared().registrar().subscribe([this] { refresh_.schedule(); });
}

LanguageView::~LanguageView() = default;

// Titles follow the order of allCases, the same order the index search and select use, so a row in
// the list and an index always mean the same language.
void LanguageView::refresh() {
  QStringList titles;
  for (auto language : protocol::AppLanguage::allCases)
    titles << QString::fromStdString(protocol::AppLanguage(language).title());
  assign(titles_, std::move(titles), this, &LanguageView::titlesChanged);

  const auto current = protocol::LanguagePreference::shared().language();
  const auto& all = protocol::AppLanguage::allCases;
  // Stays 0, the first language, when the current one is not among the cases; a current language
  // in third place gives 2.
  int index = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i] == current) index = static_cast<int>(i);
  assign(index_, index, this, &LanguageView::indexChanged);

  QVariantMap texts;
  // Only texts listed in viewTexts get an entry, and the keys match exactly: "配对码 " keeps its
  // trailing space, and "连按两下改名" has one entry with the leading dot and one without. When adding a
  // text, keep the array's declared size in step: too many entries do not compile, too few leave
  // empty keys at the end.
  for (auto key : viewTexts)
    texts.insert(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                 QString::fromStdString(protocol::XText::text(key)));
  // The map is built aside and handed over whole, so a binding does not meet a mix of two
  // languages.
  assign(texts_, std::move(texts), this, &LanguageView::textsChanged);
}

void LanguageView::select(int index) {
  const auto& all = protocol::AppLanguage::allCases;
  // The negative check comes first, since the cast to size_t below would turn -1 into a huge
  // index.
  if (index < 0 || index >= static_cast<int>(all.size())) return;
  // index_ is left alone here; refresh sets it from the preference.
  protocol::LanguagePreference::shared().select(all[static_cast<std::size_t>(index)]);
}

}  // namespace brimlock::host
