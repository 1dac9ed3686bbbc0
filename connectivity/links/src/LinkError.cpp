/*
 * Maps every handled link failure to one localized sentence with a hint on what to check next.
 */
#include "connectivity/links/LinkError.hpp"

#include "protocol/XText.hpp"

namespace brimlock::connectivity {

std::string errorDescription(LinkError error) {
  using protocol::XText;
  switch (error) {
    case LinkError::closed: return XText::text("连接已结束。请检查两端的本地网络授权，或在 Mac 上重新发起共享。");
    case LinkError::invalid: return XText::text("收到无效的连接信息。");
    case LinkError::timeout:
      return XText::text("等待会话应答或桌面首帧超时。请检查 Mac 是否在线，以及所选网络路径和主机授权。");
    case LinkError::incompatible: return XText::text("无法建立兼容的视频会话。");
    case LinkError::noRoute: return XText::text("当前网络没有可用路径。请检查 iCloud 或两端的 Tailscale 设置。");
    case LinkError::dropped: return XText::text("已连上 Mac，但连接随即被断开。Mac 主机面板上会显示它那边的原因。");
  }
  // The switch has no default, so a value without a case ends up here and yields an empty string.
  return {};
}

}  // namespace brimlock::connectivity
