#include "LanguageView.hpp"

#include <array>
#include <string_view>

#include "protocol/LanguagePreference.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

namespace {
// The application texts the views show.
constexpr std::array<std::string_view, 76> viewTexts = {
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
};
}  // namespace

LanguageView::LanguageView(ViewEngine&) : refresh_(*this, [this] { refresh(); }) {
  refresh();
  language_ = protocol::LanguagePreference::shared().registrar().subscribe([this] { refresh_.schedule(); });
}

LanguageView::~LanguageView() = default;

void LanguageView::refresh() {
  QStringList titles;
  for (auto language : protocol::AppLanguage::allCases)
    titles << QString::fromStdString(protocol::AppLanguage(language).title());
  assign(titles_, std::move(titles), this, &LanguageView::titlesChanged);

  const auto current = protocol::LanguagePreference::shared().language();
  const auto& all = protocol::AppLanguage::allCases;
  int index = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i] == current) index = static_cast<int>(i);
  assign(index_, index, this, &LanguageView::indexChanged);

  QVariantMap texts;
  for (auto key : viewTexts)
    texts.insert(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                 QString::fromStdString(protocol::XText::text(key)));
  assign(texts_, std::move(texts), this, &LanguageView::textsChanged);
}

void LanguageView::select(int index) {
  const auto& all = protocol::AppLanguage::allCases;
  if (index < 0 || index >= static_cast<int>(all.size())) return;
  protocol::LanguagePreference::shared().select(all[static_cast<std::size_t>(index)]);
}

}  // namespace brimlock::host
